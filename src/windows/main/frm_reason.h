#pragma once

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ondrel {

// The reason of an amendment (追記), or the comment of a send-back (差し戻し):
// required, at most kReasonLimit characters.
class FrmReason : public QDialog {
    Q_OBJECT
  public:
    FrmReason(const QString& title, const QString& prompt, QWidget* parent = nullptr);
    // The reason as typed (trimmed), once OK closed it.
    QString Reason() const;

  private:
    QLineEdit* txtReason = nullptr;
    QLabel* lblReasonCount = nullptr;
    QPushButton* cmdReasonOK = nullptr;
    QPushButton* cmdReasonCancel = nullptr;
};

// Asks the reason modal to the program; nothing when cancelled.
std::optional<QString> AskAmendReason(const QString& title, QWidget* parent);
// The same for a send-back's comment.
std::optional<QString> AskSendBackComment(const QString& title, QWidget* parent);

}  // namespace ondrel
