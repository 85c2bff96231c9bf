/*
 * Asks for a one-line reason in a small modal dialog. The text box is capped at kReasonLimit
 * characters, and a label shows the count typed. The changed lambda runs on every edit and keeps
 * OK enabled only while the trimmed text is non-empty. Ask runs the dialog modally and returns the
 * trimmed text, or nothing when it was not accepted. AskAmendReason and AskSendBackComment are Ask
 * with fixed prompts.
 */
#include "windows/main/frm_reason.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/memo_change.h"
#include "gui/modal.h"
#include "gui/twips.h"

namespace ondrel {

FrmReason::FrmReason(const QString& title, const QString& promptText, QWidget* parent)
    : QDialog(parent) {
    NameControl(this, QStringLiteral("frmReason"));
    setWindowTitle(title);
    auto* prompt = new QLabel(promptText, this);
    txtReason = new QLineEdit(this);
    NameControl(txtReason, QStringLiteral("txtReason"));
    // The accessible name is the prompt up to its first 'を'; "追記の理由を入力…" gives "追記の理由".
    txtReason->setAccessibleName(promptText.section(u'を', 0, 0));
    // The line edit refuses typing or pasting past the limit.
    txtReason->setMaxLength(kReasonLimit);
    // Wide enough for 24 full-width characters in the current font.
    txtReason->setMinimumWidth(txtReason->fontMetrics().horizontalAdvance(QString(24, u'あ')));
    prompt->setBuddy(txtReason);
    lblReasonCount = new QLabel(this);
    NameControl(lblReasonCount, QStringLiteral("lblReasonCount"));
    cmdReasonOK = new QPushButton(QStringLiteral("OK"), this);
    NameControl(cmdReasonOK, QStringLiteral("cmdReasonOK"));
    cmdReasonOK->setDefault(true);
    cmdReasonCancel = new QPushButton(QStringLiteral("キャンセル"), this);
    NameControl(cmdReasonCancel, QStringLiteral("cmdReasonCancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lblReasonCount);
    buttons->addStretch();
    buttons->addWidget(cmdReasonOK);
    buttons->addWidget(cmdReasonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(txtReason);
    layout->addLayout(buttons);

    // Without a reason there is nothing to take: OK waits for one.
    const auto changed = [this] {
        cmdReasonOK->setEnabled(!txtReason->text().trimmed().isEmpty());
        // The count is the untrimmed length, so "  abc" shows 5 against the limit.
        lblReasonCount->setText(
            QStringLiteral("%1 / %2").arg(txtReason->text().size()).arg(kReasonLimit));
    };
    connect(txtReason, &QLineEdit::textChanged, this, changed);
    // Run once at the start, so OK begins disabled and the count reads 0.
    changed();
    connect(cmdReasonOK, &QPushButton::clicked, this, [this] {
        // Checked again on the click, so blank or space-only text never closes the dialog.
        if (!Reason().isEmpty()) accept();
    });
    connect(cmdReasonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString FrmReason::Reason() const { return txtReason->text().trimmed(); }

namespace {

std::optional<QString> Ask(const QString& title, const QString& prompt, QWidget* parent) {
    FrmReason dialog(title, prompt, parent);
    // Any result other than Accepted, such as Cancel or Escape, gives nothing.
    if (RunModal(dialog) != QDialog::Accepted) return std::nullopt;
    // Read before the dialog on the stack is destroyed at the end of this function.
    return dialog.Reason();
}

}  // namespace

std::optional<QString> AskAmendReason(const QString& title, QWidget* parent) {
    return Ask(title,
               QStringLiteral("追記の理由を入力して下さい（%1 文字まで）。\n"
                              "元のメモはそのまま残ります。")
                   .arg(kReasonLimit),
               parent);
}

std::optional<QString> AskSendBackComment(const QString& title, QWidget* parent) {
    return Ask(title,
               QStringLiteral("差し戻しのコメントを入力して下さい（%1 文字まで）。\n"
                              "メモは入力した人に戻ります。")
                   .arg(kReasonLimit),
               parent);
}

}  // namespace ondrel
