#include "windows/main/category_page.h"

#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include "core/clock.h"
#include "gui/controls.h"
#include "gui/twips.h"
#include "windows/main/date_list_grid.h"
#include "windows/main/history_panel.h"

namespace ondrel {

CategoryPage::CategoryPage(int category, const Clock& clock) : category_(category), clock_(clock) {
    const int i = category;
    picGroup = new QWidget(this);
    NameControl(picGroup, QStringLiteral("picGroup"), i);
    PlaceTwips(picGroup, 315, 765, 15270, 9015);
    picGroup->hide();

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { emit RecordsMenuRequested(mapToGlobal(at)); });
    // No layout until the box shows it: a layout with no box lays a
    // one-line text out at once, a character to a line.
    memoText_ = new QTextDocument(this);
    connect(memoText_, &QTextDocument::contentsChanged, this,
            [this] { emit TextChanged(memoText_->toRawText()); });
}

void CategoryPage::BuildBoxes() {
    if (txtLData) return;
    const int i = category_;
    lblDateTitle = TwipsLabel(picGroup, QStringLiteral("日付"), QStringLiteral("lblTitle"), i + 7,
                              {9180, 1125, 510, 240});
    dtpCreData = DatePicker(picGroup, QStringLiteral("dtpCreData"), i, QStringLiteral("日付"),
                            {9990, 1035, 1680, 375}, clock_);
    dtpCreData->setDate(date_);
    lblTitle = TwipsLabel(picGroup, title_, QStringLiteral("lblTitle"), i, {9180, 1710, 3660, 240});
    // Right of the date, over the box's right edge: the text of this
    // patient's previous memo of the category, into the box at its cursor.
    auto* cmdQuote = new QPushButton(QStringLiteral("前回を引用"), picGroup);
    NameControl(cmdQuote, QStringLiteral("cmdQuote"), i);
    PlaceTwips(cmdQuote, 13545, 1035, 1680, 375);
    cmdQuote->setToolTip(
        QStringLiteral("この患者のこの分類の、前回のメモの内容をカーソルの位置に入れます"));
    // Clicked, it leaves the focus and the cursor in the box the text goes
    // into; out of the Tab order, which stays date → memo.
    cmdQuote->setFocusPolicy(Qt::NoFocus);
    connect(cmdQuote, &QPushButton::clicked, this, &CategoryPage::QuoteRequested);
    quote_ = cmdQuote;

    txtLData = new QPlainTextEdit(picGroup);
    NameControl(txtLData, QStringLiteral("txtLData"), i);
    txtLData->setAccessibleName(QStringLiteral("内容"));
    PlaceTwips(txtLData, 9090, 2025, 6135, 6990);
    memoText_->setDocumentLayout(new QPlainTextDocumentLayout(memoText_));
    txtLData->setDocument(memoText_);
    // As the box does for its own document, and at every change of its font.
    memoText_->setDefaultFont(txtLData->font());
    txtLData->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // As a Windows multi-line box: Tab moves the focus on.
    txtLData->setTabChangesFocus(true);
    QPalette lp = txtLData->palette();
    lp.setColor(QPalette::Base, Qt::white);
    txtLData->setPalette(lp);
    SetWritable(writable_);
    connect(dtpCreData, &QDateEdit::dateChanged, this, &CategoryPage::DateChanged);

    // Made after the window, the boxes take the page's place in the Tab
    // order, not the window's end.
    picGroup->setFocusPolicy(Qt::TabFocus);
    setTabOrder(picGroup, dtpCreData);
    setTabOrder(dtpCreData, txtLData);
    picGroup->setFocusPolicy(Qt::NoFocus);
    // A child made in a shown parent is shown by hand.
    if (picGroup->isVisible()) {
        for (QWidget* w : picGroup->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->show();
    }
    emit MemoBoxBuilt(txtLData);
}

void CategoryPage::PlaceMemoPart(const QPoint& at) { picGroup->move(at); }
QDate CategoryPage::Date() const { return dtpCreData ? dtpCreData->date() : date_; }

void CategoryPage::SetDate(const QDate& date) {
    if (dtpCreData) {
        dtpCreData->setDate(date);
        return;
    }
    // As the date box would: an invalid date is no date, an unchanged one no change.
    if (!date.isValid() || date == date_) return;
    date_ = date;
    emit DateChanged(date);
}

void CategoryPage::SetText(const QString& text) {
    if (txtLData)
        txtLData->setPlainText(text);
    else
        memoText_->setPlainText(text);
}

QString CategoryPage::Text() const { return memoText_->toPlainText(); }
QString CategoryPage::RawText() const { return memoText_->toRawText(); }
QString CategoryPage::Title() const { return title_; }

void CategoryPage::SetTitle(const QString& name) {
    title_ = name;
    if (lblTitle) lblTitle->setText(name);
}

QPlainTextEdit& CategoryPage::MemoBox() {
    BuildBoxes();
    return *txtLData;
}

const QPlainTextEdit& CategoryPage::MemoBox() const {
    const_cast<CategoryPage*>(this)->BuildBoxes();
    return *txtLData;
}

bool CategoryPage::IsMemoBox(const QObject* w) const { return w && w == txtLData; }

void CategoryPage::SetWritable(bool writable) {
    writable_ = writable;
    if (!txtLData) return;
    txtLData->setReadOnly(!writable);
    dtpCreData->setEnabled(writable);
    quote_->setEnabled(writable);
}

DateListGrid& CategoryPage::Grid() {
    BuildLists();
    return *grdDateList;
}

HistoryPanel& CategoryPage::Past() {
    BuildLists();
    return *past;
}

void CategoryPage::BuildLists() {
    if (grdDateList) return;
    // The lists go before the boxes in the Tab order.
    BuildBoxes();
    const int c = category_;
    auto* grid = new DateListGrid(picGroup);
    grdDateList = grid;
    NameControl(grid, QStringLiteral("grdDateList"), c);
    grid->setAccessibleName(QStringLiteral("日付一覧"));
    PlaceTwips(grid, 0, 0, 2445, 9015);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setTabKeyNavigation(false);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setSectionsClickable(false);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Right click and the menu key: the memo's versions, the deleted memos;
    // also on the empty page, where a category's last memo was deleted.
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        emit RecordsMenuRequested(grdDateList->viewport()->mapToGlobal(at));
    });
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->horizontalHeader()->setHighlightSections(false);
    const int dpi = LogicalDpi(this);
    grid->horizontalHeader()->setFixedHeight(TwipsToPixels(567, dpi));
    grid->verticalHeader()->setDefaultSectionSize(TwipsToPixels(454, dpi));
    grid->verticalHeader()->setMinimumSectionSize(1);
    grid->setColumnWidth(0, TwipsToPixels(2130, dpi));
    grid->setColumnHidden(1, true);
    grid->setColumnHidden(2, true);
    // The current row stays light red also when the list has no focus.
    QPalette gp = grid->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        gp.setColor(group, QPalette::Highlight, QColor(255, 192, 192));
        gp.setColor(group, QPalette::HighlightedText, Qt::black);
    }
    grid->setPalette(gp);
    connect(grid, &DateListGrid::CurrentRowChanged, this, &CategoryPage::RowChanged);

    txtPast = new QPlainTextEdit(picGroup);
    NameControl(txtPast, QStringLiteral("txtPast"), c);
    txtPast->setAccessibleName(QStringLiteral("履歴"));
    PlaceTwips(txtPast, 2700, 0, 6135, 9015);
    txtPast->setTabChangesFocus(true);
    txtPast->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtPast->setAttribute(Qt::WA_InputMethodEnabled, false);
    past = new HistoryPanel(txtPast);
    QPalette pp = txtPast->palette();
    pp.setColor(QPalette::Base, QColor(224, 224, 224));
    txtPast->setPalette(pp);

    // Back in the order they were designed in: under the page's other
    // controls, and first in the Tab order of the page.
    grid->stackUnder(lblDateTitle);
    txtPast->stackUnder(lblDateTitle);
    QWidget* before = dtpCreData->previousInFocusChain();
    while (before != window() && !(before->focusPolicy() & Qt::TabFocus))
        before = before->previousInFocusChain();
    setTabOrder(before, grid);
    setTabOrder(grid, txtPast);
    // A child made in a shown parent is shown by hand.
    if (picGroup->isVisible()) {
        grid->show();
        txtPast->show();
    }
}

}  // namespace ondrel
