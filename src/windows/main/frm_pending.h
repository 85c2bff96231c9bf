#pragma once

#include <QDialog>
#include <array>
#include <optional>
#include <vector>

#include "core/records.h"
#include "data/memo_store.h"

class QPushButton;
class QTableWidget;

namespace ondrel {

// 承認待ち: the memos written on the signed-in doctor's behalf, oldest
// first; 開く shows the chosen one in the main window, where it is
// approved or sent back.
class FrmPending : public QDialog {
    Q_OBJECT
  public:
    FrmPending(const QString& title, std::vector<PendingMemo> memos,
               const std::array<QString, kCategoryCount>& categories, QWidget* parent = nullptr);
    // The memo chosen with 開く (or a double click), once the dialog has closed.
    const std::optional<PendingMemo>& Chosen() const { return chosen_; }
    void Choose(int row);

  private:
    std::vector<PendingMemo> memos_;
    std::optional<PendingMemo> chosen_;
    QTableWidget* grdPending = nullptr;
    QPushButton* cmdPendingOpen = nullptr;
    QPushButton* cmdPendingClose = nullptr;
};

}  // namespace ondrel
