#pragma once

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ondrel {

// The reason of an amendment (追記): required, at most kReasonLimit characters.
class FrmReason : public QDialog {
    Q_OBJECT
  public:
    explicit FrmReason(const QString& title, QWidget* parent = nullptr);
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

}  // namespace ondrel
