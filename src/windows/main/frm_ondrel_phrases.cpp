// 定型文 in the main window: the memo box's pick list, Ctrl+1 … Ctrl+9, and
// the editor.
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>

#include "core/app_context.h"
#include "core/trap.h"
#include "data/memo_store.h"
#include "data/phrases.h"
#include "gui/modal.h"
#include "windows/main/frm_ondrel.h"
#include "windows/main/frm_phrases.h"

namespace ondrel {

// Each shortcut is a widget shortcut on one page's memo box, so it fires only while that box has
// the focus; F2 opens the pick list and Ctrl+1 … Ctrl+9 insert by position.
void FrmOndrel::WirePhrases(int c) {
    connect(pages_[c], &CategoryPage::QuoteRequested, this, [this, c] { QuotePrevious(c); });
    QPlainTextEdit* box = &pages_[c]->MemoBox();
    box->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(box, &QWidget::customContextMenuRequested, this,
            [this, c](const QPoint& at) { ShowMemoMenu(c, at); });
    auto* pick = new QShortcut(QKeySequence(Qt::Key_F2), box, nullptr, nullptr, Qt::WidgetShortcut);
    connect(pick, &QShortcut::activated, this, [this, c] { OpenPhrasePopup(c); });
    for (int n = 0; n < 9; ++n) {
        // Key_1 + n gives Ctrl+1 for n = 0 up to Ctrl+9 for n = 8, so Ctrl+3 asks for phrases[2].
        auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + n)), box, nullptr,
                                  nullptr, Qt::WidgetShortcut);
        connect(key, &QShortcut::activated, this, [this, c, n] { InsertPhrase(c, n); });
    }
}

// Every insertion path checks this: no command running, not locked, a role that may write, a memo
// on the page (any key, 0 included), and a box that is enabled, editable and visible within the
// window.
bool FrmOndrel::MemoBoxWritable(int c) const {
    const QPlainTextEdit* box = &pages_[c]->MemoBox();
    return !runner_.Running() && !locked_ && MayWrite() && memo_.At(c).key.has_value() &&
           box->isEnabled() && !box->isReadOnly() && box->isVisibleTo(this);
}

// True with nobody signed in as well as for an admin.
bool FrmOndrel::MayEditPhrases() const { return !staff_ || staff_->role == StaffRole::Admin; }

void FrmOndrel::ShowMemoMenu(int c, const QPoint& at) {
    QPlainTextEdit* box = &pages_[c]->MemoBox();
    // The menu is deleted when this method returns.
    std::unique_ptr<QMenu> menu(box->createStandardContextMenu(at));
    menu->addSeparator();
    QAction* insert = menu->addAction(QStringLiteral("定型文を挿入\tF2"));
    insert->setEnabled(MemoBoxWritable(c));
    QAction* edit = menu->addAction(QStringLiteral("定型文の編集..."));
    edit->setEnabled(MayEditPhrases() && !runner_.Running());
    // exec blocks and returns null when the menu is dismissed, which matches neither action.
    QAction* chosen = menu->exec(box->viewport()->mapToGlobal(at));
    if (chosen == insert) OpenPhrasePopup(c);
    if (chosen == edit) OpenPhrases(c);
}

void FrmOndrel::OpenPhrasePopup(int c) {
    if (!MemoBoxWritable(c)) {
        ctx_.prompter.Beep();
        return;
    }
    std::vector<Phrase> all;
    // A failed read is reported by the trap; nothing is shown after it.
    if (!WithCommandTrap(ctx_, nullptr, [&] { all = ReadPhrases(ctx_); })) return;
    const QStringList phrases = PhrasesFor(all, c);
    if (phrases.isEmpty()) {
        ctx_.prompter.Information(
            ctx_.settings.Title,
            MayEditPhrases()
                ? QStringLiteral("定型文がありません。メモの欄を右クリックし、"
                                 "「定型文の編集...」で登録して下さい。")
                : QStringLiteral("定型文がありません。管理者の職員が、メモの欄の右クリックから"
                                 "「定型文の編集...」で登録できます。"));
        return;
    }
    QPlainTextEdit* box = &pages_[c]->MemoBox();
    PhrasePopup popup(phrases, this);
    // Under the cursor, kept on the screen.
    QPoint at = box->viewport()->mapToGlobal(box->cursorRect().bottomLeft());
    // The popup stays inside the screen's free area: with room 0–1919 and a 400-wide popup, x 1800
    // becomes 1519, and the max keeps the left edge when the popup is wider than the room.
    if (const QScreen* screen = box->screen()) {
        const QRect room = screen->availableGeometry();
        at.setX(
            std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - popup.width())));
        // A popup that would run off the bottom is flipped above the cursor's line, but never
        // above the top.
        if (at.y() + popup.height() > room.bottom())
            at.setY(std::max(room.top(), at.y() - popup.height() - box->cursorRect().height()));
    }
    popup.move(at);
    {
        // Insertion comes after this scope ends, because InsertPhraseText checks MemoBoxWritable,
        // which refuses while the runner reports a command running.
        const CommandRunner::Work work(runner_);
        if (runPhrasePopup) {
            runPhrasePopup(popup);
        } else {
            popup.exec();
        }
    }
    box->setFocus();
    if (popup.Chosen()) InsertPhraseText(c, *popup.Chosen());
}

// True only when text was inserted; with three phrases, Ctrl+5 gives n = 4, a beep and false.
bool FrmOndrel::InsertPhrase(int c, int n) {
    if (!MemoBoxWritable(c)) {
        ctx_.prompter.Beep();
        return false;
    }
    std::vector<Phrase> all;
    if (!WithCommandTrap(ctx_, nullptr, [&] { all = ReadPhrases(ctx_); })) return false;
    const QStringList phrases = PhrasesFor(all, c);
    // The list is read afresh on each key, so a phrase added in the editor counts at once.
    if (n < 0 || n >= phrases.size()) {
        ctx_.prompter.Beep();
        return false;
    }
    InsertPhraseText(c, phrases[n]);
    return true;
}

void FrmOndrel::InsertPhraseText(int c, const QString& text) {
    if (!MemoBoxWritable(c)) return;
    // One edit, as a paste: the stored text follows it like any typing.
    QString typed = text;
    // CRLF is replaced before lone CR, so "a\r\nb\rc" becomes "a\nb\nc"; the other order would
    // turn each CRLF into two line breaks.
    typed.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QPlainTextEdit* box = &pages_[c]->MemoBox();
    QTextCursor cursor = box->textCursor();
    // Replaces any selection, and leaves the cursor after the inserted text.
    cursor.insertText(typed);
    box->setTextCursor(cursor);
    box->ensureCursorVisible();
}

void FrmOndrel::OpenPhrases(int c) {
    if (!MayEditPhrases()) return;
    runner_.Run([&] {
        FrmPhrases dialog(ctx_, names_, c, this);
        // Form_Load runs before the dialog is shown, whether through the hook or RunModal.
        dialog.Form_Load();
        if (runPhrases) {
            runPhrases(dialog);
        } else {
            RunModal(dialog);
        }
    });
}

void FrmOndrel::QuotePrevious(int c) {
    if (!MemoBoxWritable(c) || !lblInfo0_) {
        ctx_.prompter.Beep();
        return;
    }
    const std::optional<qint32> shown = memo_.At(c).key;
    std::optional<QString> previous;
    if (!WithCommandTrap(ctx_, nullptr, [&] {
            for (const HistoryEntry& e :
                 ReadHistory(ctx_, c, *lblInfo0_, HistoryOrder::NewestFirst)) {
                // The history comes newest first, so the first entry that is not the shown memo
                // and not blank is the one quoted.
                if (e.mainKey != shown && !e.text.trimmed().isEmpty()) {
                    previous = e.text;
                    break;
                }
            }
        }))
        return;
    if (!previous) {
        ctx_.prompter.Information(ctx_.settings.Title,
                                  QStringLiteral("引用できる前回のメモがありません。"));
        return;
    }
    // The focus goes back to the box before inserting, at its own cursor.
    pages_[c]->MemoBox().setFocus();
    InsertPhraseText(c, *previous);
}

}  // namespace ondrel
