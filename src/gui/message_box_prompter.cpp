/*
 * Shows the prompter's questions and notices as Qt message boxes, all built and run by one helper.
 * The text's CR LF pairs become line feeds, the box sits over the active window, Escape picks
 * Cancel, else No, else Ok, and Save and Discard get fixed Japanese captions. Each box runs
 * through RunModal under a counting guard, so the prompter's count stays above zero while any box
 * is up, nested ones included. The count drops again even when the run ends by an exception.
 */
#include "gui/message_box_prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <utility>

#include "gui/modal.h"

namespace ondrel {

namespace {

// Windows boxes wrote CR LF; Qt wants plain line feeds.
QString ForDisplay(const QString& text) {
    QString t = text;
    return t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Adds one to the referenced counter for its own lifetime and takes it back in its destructor; it
// cannot be copied, so each guard undoes exactly one increment.
class OpenCount {
  public:
    explicit OpenCount(int& n) : n_(n) { ++n_; }
    ~OpenCount() { --n_; }
    OpenCount(const OpenCount&) = delete;
    OpenCount& operator=(const OpenCount&) = delete;

  private:
    int& n_;
};

int Show(int& open, QMessageBox::Icon icon, const QString& title, const QString& text,
         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    OpenCount guard(open);
    QMessageBox box(icon, title, ForDisplay(text), buttons, QApplication::activeWindow());
    box.setDefaultButton(defaultButton);
    // Escape gives the most cautious answer on offer: with Yes and No it is No, so Question
    // returns false; with Save, Discard and Cancel it is Cancel; otherwise Ok.
    box.setEscapeButton(buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel
                        : buttons.testFlag(QMessageBox::No)   ? QMessageBox::No
                                                              : QMessageBox::Ok);
    // The words the clinic's staff know, whatever the translation says.
    const std::pair<QMessageBox::StandardButton, const char16_t*> captions[] = {
        {QMessageBox::Save, u"保存"}, {QMessageBox::Discard, u"破棄"}};
    // button() is null for a button the box lacks, so only the Save and Discard buttons present in
    // this box are renamed.
    for (const auto& [which, caption] : captions)
        if (QAbstractButton* b = box.button(which)) b->setText(QString::fromUtf16(caption));
    box.setWindowModality(Qt::ApplicationModal);
    // The idle lock may hide the box while it waits; it is answered after.
    return RunModal(box);
}

}  // namespace

bool MessageBoxPrompter::Question(const QString& title, const QString& text) {
    return Show(open_, QMessageBox::Information, title, text, QMessageBox::Yes | QMessageBox::No,
                QMessageBox::No) == QMessageBox::Yes;
}

Prompter::SaveChoice MessageBoxPrompter::AskSave(const QString& title, const QString& text) {
    switch (Show(open_, QMessageBox::Question, title, text,
                 QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                 QMessageBox::Cancel)) {
        case QMessageBox::Save:
            return SaveChoice::Save;
        case QMessageBox::Discard:
            return SaveChoice::Discard;
        // Any other result counts as Cancel, including the 0 that RunModal leaves when the box
        // finishes without a standard button.
        default:
            return SaveChoice::Cancel;
    }
}

void MessageBoxPrompter::Warning(const QString& title, const QString& text) {
    Show(open_, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBoxPrompter::Information(const QString& title, const QString& text) {
    Show(open_, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBoxPrompter::Beep() { QApplication::beep(); }

}  // namespace ondrel
