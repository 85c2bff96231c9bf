/*
 * Shows the given pending memos in a read-only table and records which one the user picks. The
 * constructor fills one grid row for each memo, in the order given, so grid row r always stands
 * for memos_[r]. The 開く button and a double click both call Choose with a row. Choose copies that
 * memo into chosen_ and accepts. 閉じる rejects and leaves chosen_ empty, so callers read Chosen()
 * only after the dialog has returned.
 */
#include "windows/main/frm_pending.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "data/japanese_date.h"
#include "data/patient_lookup.h"
#include "gui/twips.h"

namespace ondrel {

FrmPending::FrmPending(const QString& title, std::vector<PendingMemo> memos,
                       const std::array<QString, kCategoryCount>& categories, QWidget* parent)
    : QDialog(parent), memos_(std::move(memos)) {
    NameControl(this, QStringLiteral("frmPending"));
    setWindowTitle(title);
    auto* heading = new QLabel(
        QStringLiteral("承認待ちのメモ（%1 件）。開いて「承認」または「差し戻し」をして下さい。")
            .arg(memos_.size()),
        this);
    // The row count matches memos_ exactly and the table is never sorted, so Choose can index
    // memos_ directly with a grid row.
    grdPending = new QTableWidget(int(memos_.size()), 5, this);
    NameControl(grdPending, QStringLiteral("grdPending"));
    grdPending->setHorizontalHeaderLabels({QStringLiteral("患者"), QStringLiteral("日付"),
                                           QStringLiteral("分類"), QStringLiteral("入力者"),
                                           QStringLiteral("内容")});
    grdPending->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdPending->setSelectionMode(QAbstractItemView::SingleSelection);
    grdPending->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdPending->verticalHeader()->hide();
    grdPending->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < int(memos_.size()); ++r) {
        const PendingMemo& m = memos_[size_t(r)];
        // A formCode outside 0 to kCategoryCount-1, for example -1, gives an empty category cell
        // instead of reading past the array.
        const QString category = m.formCode >= 0 && m.formCode < kCategoryCount
                                     ? categories[size_t(m.formCode)]
                                     : QString();
        // Five cells in the order of the header labels: chart number and name, date with weekday,
        // category, writer and first line.
        const QStringList cells{FormatKarteNo(m.chart) + u' ' + m.patientName,
                                DateWithWeekday(m.date), category, m.writer, m.firstLine};
        for (int c = 0; c < cells.size(); ++c)
            grdPending->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    grdPending->resizeColumnsToContents();
    // Making the first row current lets 開く, the default button, work at once; with no memos no row
    // is current.
    if (!memos_.empty()) grdPending->selectRow(0);
    cmdPendingOpen = new QPushButton(QStringLiteral("開く"), this);
    NameControl(cmdPendingOpen, QStringLiteral("cmdPendingOpen"));
    cmdPendingOpen->setDefault(true);
    // With an empty list the button is disabled; Choose would ignore the row -1 anyway.
    cmdPendingOpen->setEnabled(!memos_.empty());
    cmdPendingClose = new QPushButton(QStringLiteral("閉じる"), this);
    NameControl(cmdPendingClose, QStringLiteral("cmdPendingClose"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdPendingOpen);
    buttons->addWidget(cmdPendingClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(grdPending);
    layout->addLayout(buttons);
    resize(760, 360);
    connect(cmdPendingOpen, &QPushButton::clicked, this,
            [this] { Choose(grdPending->currentRow()); });
    connect(grdPending, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { Choose(row); });
    connect(cmdPendingClose, &QPushButton::clicked, this, &QDialog::reject);
}

void FrmPending::Choose(int row) {
    // Rejects rows outside memos_, for example -1 or a row past the end, without closing the
    // dialog.
    if (row < 0 || row >= int(memos_.size())) return;
    // The memo is copied into chosen_, so Chosen() keeps it after the dialog and its list go away.
    chosen_ = memos_[size_t(row)];
    accept();
}

}  // namespace ondrel
