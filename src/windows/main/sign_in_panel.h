#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ondrel {

// サインイン: covers the main window while nobody is signed in, so no
// patient's data shows behind it.
class SignInPanel : public QWidget {
    Q_OBJECT
  public:
    explicit SignInPanel(QWidget* parent);

    // At start 終了 ends the program; once someone has worked, the window
    // stays until a person signs in.
    void Open(bool atStart, const QString& message = {});
    // A refusal; `loginKnown` false: the 職員ID box is emptied too (what was
    // typed there may be a password put in the wrong box).
    void Tell(const QString& message, bool loginKnown = true);
    QString Login() const;
    // The password typed, taken out of its box: the caller wipes it after use.
    QByteArray TakePassword();

  signals:
    void signInClicked();
    void quitClicked();

  private:
    QLineEdit* txtStaffId = nullptr;
    QLineEdit* txtPassword = nullptr;
    QLabel* lblMessage = nullptr;
    QPushButton* cmdSignIn = nullptr;
    QPushButton* cmdQuit = nullptr;
};

}  // namespace ondrel
