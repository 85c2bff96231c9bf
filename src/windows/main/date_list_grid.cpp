#include "windows/main/date_list_grid.h"

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionHeader>
#include <QTextLayout>
#include <QtMath>

#include "data/japanese_date.h"

namespace ondrel {

namespace {

const QColor kGridLine(128, 128, 128);
const QColor kGridHeaderBack(192, 192, 255);

// The date list's look (grey grid lines; light-blue header cells with a
// grey border). One style for every list: a style sheet per list cost a
// fifth of the window's construction.
class DateListStyle final : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Table_GridLineColor) return int(kGridLine.rgba());
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_HeaderSection) {
            painter->fillRect(option->rect, kGridHeaderBack);
            painter->setPen(kGridLine);
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

QStyle* SharedDateListStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new DateListStyle;
        style->setParent(qApp);
    }
    return style;
}

}  // namespace

// A cell as the style draws a one-line text item, the text laid out once
// where the style lays it out three times (to measure it, to elide it, to
// draw it): most of the list's paint at every patient switch. The places
// are the style's own, to the pixel; anything else the style draws itself.
void DateCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // Wrapping changes nothing of a line that fits, the only kind drawn here.
    const bool plain = opt.icon.isNull() &&
                       !(opt.features & QStyleOptionViewItem::HasCheckIndicator) &&
                       opt.direction == Qt::LeftToRight && !(opt.state & QStyle::State_Editing) &&
                       !opt.text.contains(u'\n') && !opt.text.contains(QChar::LineSeparator);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, widget) + 1;
    QTextLayout layout(opt.text, opt.font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    layout.setTextOption(textOption);
    qreal width = 0, advance = 0, height = 0;
    if (plain && !opt.text.isEmpty()) {
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1 << 20);
        layout.endLayout();
        width = line.naturalTextWidth();
        advance = line.horizontalAdvance();
        height = line.height();
    }
    // The style's text box, less its margins: the whole cell when the
    // selection covers it, else the text's size within the cell.
    const QSize size(qCeil(width) + 2 * margin, qCeil(height));
    const QRect box = (opt.showDecorationSelected
                           ? opt.rect
                           : QStyle::alignedRect(opt.direction, opt.displayAlignment,
                                                 size.boundedTo(opt.rect.size()), opt.rect))
                          .adjusted(margin, 0, -margin, 0);
    if (!plain || qCeil(width) > box.width()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    painter->setClipRect(opt.rect);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    if (!opt.text.isEmpty()) {
        QPalette::ColorGroup group =
            (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected
                                                     ? QPalette::HighlightedText
                                                     : QPalette::Text));
        // Where the style's line starts: the room its advance leaves, halved
        // in 1/64 pixels as the text engine does.
        qreal x = box.x();
        if (opt.displayAlignment & Qt::AlignHCenter)
            x += ((box.width() * 64 - qRound(advance * 64)) / 2) / 64.0;
        else if (opt.displayAlignment & Qt::AlignRight)
            x += (box.width() * 64 - qRound(advance * 64)) / 64.0;
        const int top = QStyle::alignedRect(Qt::LayoutDirectionAuto, opt.displayAlignment,
                                            QSize(box.width(), qCeil(height)), box)
                            .top();
        layout.draw(painter, QPointF(x, top));
    }
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(opt);
        focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &opt, widget);
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        const QPalette::ColorGroup group =
            (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        focus.backgroundColor = opt.palette.color(
            group, opt.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}

namespace {

// The window gives the header its height; measuring the section texts for a
// size hint nobody uses was most of a list's construction.
class FixedHeader final : public QHeaderView {
  public:
    using QHeaderView::QHeaderView;
    QSize sizeHint() const override { return {length(), minimumHeight()}; }
};

}  // namespace

int DateListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int DateListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant DateListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    const DateListRow& r = rows_[size_t(index.row())];
    // A confirmed memo or an amendment: the date fills the column, so the
    // mark is its colour, its tip and what a screen reader says after it.
    if (!r.mark.isEmpty() && index.column() == 0) {
        const bool confirmed = r.mark.contains(u'確'), amendment = r.mark.contains(u'追');
        const bool waiting = r.mark.contains(u'未');
        switch (role) {
            case Qt::ForegroundRole:
                return confirmed ? QColor(0, 0, 176)
                       : waiting ? QColor(176, 96, 0)
                                 : QColor(0, 112, 0);
            case Qt::FontRole: {
                if (!amendment) return {};
                QFont italic;
                italic.setItalic(true);
                return italic;
            }
            case Qt::ToolTipRole: {
                QStringList tip;
                if (amendment) tip << QStringLiteral("追記");
                if (confirmed) tip << QStringLiteral("確定済み");
                if (waiting) tip << QStringLiteral("未承認");
                return tip.join(u'・');
            }
            case Qt::AccessibleTextRole:
                return DateWithWeekday(r.date) + u' ' + r.mark;
            default:
                break;
        }
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    switch (index.column()) {
        case 0:
            return DateWithWeekday(r.date);
        case 1:
            return ShortDate(r.date);
        default:
            return QString::number(r.mainKey);
    }
}

QVariant DateListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 2 ? QStringLiteral("MainKey") : QStringLiteral("日付");
}

Qt::ItemFlags DateListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void DateListModel::Reset(std::vector<DateListRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void DateListModel::InsertTop(DateListRow row) {
    beginInsertRows({}, 0, 0);
    rows_.insert(rows_.begin(), std::move(row));
    endInsertRows();
}

void DateListModel::SetDate(int row, const QDate& date) {
    rows_[size_t(row)].date = date;
    emit dataChanged(index(row, 0), index(row, 1));
}

DateListGrid::DateListGrid(QWidget* parent) : QTableView(parent), model_(this) {
    setHorizontalHeader(new FixedHeader(Qt::Horizontal, this));
    setStyle(SharedDateListStyle());
    horizontalHeader()->setStyle(SharedDateListStyle());
    setModel(&model_);
    setItemDelegate(&cells_);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                emit CurrentRowChanged(current.isValid() ? current.row() : -1,
                                       previous.isValid() ? previous.row() : -1);
                // The light-red highlight follows the current row, also when
                // the handler put the row back (いいえ to a pick).
                if (currentIndex().isValid())
                    selectionModel()->select(currentIndex(), QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
                else
                    clearSelection();
            });
}

// Clicks and keys move the current row only; the highlight is set from it.
QItemSelectionModel::SelectionFlags DateListGrid::selectionCommand(const QModelIndex&,
                                                                   const QEvent*) const {
    return QItemSelectionModel::NoUpdate;
}

QString DateListGrid::Text(int row, int column) const {
    return model_.data(model_.index(row, column), Qt::DisplayRole).toString();
}

int DateListGrid::CurrentRow() const {
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

void DateListGrid::SetCurrentRow(int row) {
    if (row < 0 || row >= model_.rowCount()) {
        selectionModel()->clearCurrentIndex();
        clearSelection();
        return;
    }
    selectionModel()->setCurrentIndex(
        model_.index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace ondrel
