/*
 * Builds the sign-in panel as a fixed-width box centred in a stretching layout, holding the staff
 * ID and password boxes, a red message line and the sign-in and quit buttons. Button clicks and
 * Enter in the password box are passed on as the panel's own signals. Open clears and shows the
 * panel for a new person, Tell reports a refusal and moves focus to the box to retype, and Login
 * and TakePassword hand the caller what was typed.
 */
#include "windows/main/sign_in_panel.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/twips.h"

namespace ondrel {

namespace {
// Length caps applied with setMaxLength below, in characters of the box's text.
constexpr int kIdLimit = 32;
constexpr int kPasswordLimit = 256;
}  // namespace

SignInPanel::SignInPanel(QWidget* parent) : QWidget(parent) {
    NameControl(this, QStringLiteral("picSignIn"));
    setAutoFillBackground(true);

    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("picSignInBox"));
    auto* title = new QLabel(QStringLiteral("サインイン"), box);
    QFont big = title->font();
    // The title is 1.4 times the panel's default font size, e.g. 9 pt becomes 12.6 pt.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    title->setFont(big);

    txtStaffId = new QLineEdit(box);
    NameControl(txtStaffId, QStringLiteral("txtStaffId"));
    txtStaffId->setMaxLength(kIdLimit);
    txtStaffId->setAccessibleName(QStringLiteral("職員ID"));
    txtPassword = new QLineEdit(box);
    NameControl(txtPassword, QStringLiteral("txtPassword"));
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setMaxLength(kPasswordLimit);
    txtPassword->setAccessibleName(QStringLiteral("パスワード"));

    lblMessage = new QLabel(box);
    NameControl(lblMessage, QStringLiteral("lblSignInMessage"));
    lblMessage->setWordWrap(true);
    QPalette red = lblMessage->palette();
    // Only WindowText is changed, so the label's text turns red while the rest of the palette
    // stays as inherited.
    red.setColor(QPalette::WindowText, QColor(192, 0, 0));
    lblMessage->setPalette(red);

    cmdSignIn = new QPushButton(QStringLiteral("サインイン"), box);
    NameControl(cmdSignIn, QStringLiteral("cmdSignIn"));
    cmdSignIn->setDefault(true);
    cmdQuit = new QPushButton(QStringLiteral("終了"), box);
    NameControl(cmdQuit, QStringLiteral("cmdQuit"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("職員ID"), txtStaffId);
    form->addRow(QStringLiteral("パスワード"), txtPassword);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSignIn);
    buttons->addWidget(cmdQuit);
    auto* inner = new QVBoxLayout(box);
    inner->addWidget(title);
    inner->addSpacing(12);
    inner->addLayout(form);
    inner->addWidget(lblMessage);
    inner->addLayout(buttons);
    // The box keeps 420 pixels whatever the window width; the outer layout only moves it.
    box->setFixedWidth(420);
    // A message of any length never squeezes the boxes: each keeps its
    // height, the message has room for three lines.
    for (QLineEdit* edit : {txtStaffId, txtPassword})
        edit->setFixedHeight(edit->sizeHint().height());
    lblMessage->setFixedHeight(lblMessage->fontMetrics().lineSpacing() * 3);
    lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* outer = new QVBoxLayout(this);
    // Stretch factors 1 above and 2 below place the box one third of the spare height down, e.g.
    // 300 spare pixels give 100 above and 200 below.
    outer->addStretch();
    outer->addWidget(box, 0, Qt::AlignHCenter);
    outer->addStretch(2);

    connect(cmdSignIn, &QPushButton::clicked, this, &SignInPanel::signInClicked);
    connect(cmdQuit, &QPushButton::clicked, this, &SignInPanel::quitClicked);
    // Enter in 職員ID goes on to パスワード; Enter there signs in (the window's
    // Enter-as-Tab leaves the panel alone).
    connect(txtStaffId, &QLineEdit::returnPressed, txtPassword,
            [this] { txtPassword->setFocus(); });
    // Enter here and a click on サインイン emit the same signal, so one handler serves both.
    connect(txtPassword, &QLineEdit::returnPressed, this, &SignInPanel::signInClicked);
}

void SignInPanel::Open(bool atStart, const QString& message) {
    cmdQuit->setVisible(atStart);
    // Nothing of the person before stays for the next one.
    txtStaffId->clear();
    txtPassword->clear();
    lblMessage->setText(message);
    // raise() keeps the panel above sibling widgets so it covers whatever the window shows behind
    // it.
    show();
    raise();
    txtStaffId->setFocus();
}

void SignInPanel::Tell(const QString& message, bool loginKnown) {
    lblMessage->setText(message);
    txtPassword->clear();
    if (!loginKnown) txtStaffId->clear();
    (loginKnown ? txtPassword : txtStaffId)->setFocus();
}

// Spaces around the ID are dropped, so " abc " and "abc" give the same login.
QString SignInPanel::Login() const { return txtStaffId->text().trimmed(); }
QByteArray SignInPanel::TakePassword() {
    // The password leaves as UTF-8 bytes, and the box is emptied at once so the text does not stay
    // in the widget after it is taken.
    QByteArray password = txtPassword->text().toUtf8();
    txtPassword->clear();
    return password;
}

}  // namespace ondrel
