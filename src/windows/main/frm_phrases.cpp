/*
 * Two dialogs over lists of phrases. PhrasePopup keeps the full phrase texts. Filter rebuilds its
 * list from the matching phrases, and each row carries its full text under kTextRole; Enter or a
 * double click stores that text in chosen_ and accepts. FrmPhrases edits one list at a time:
 * SelectList reads every phrase and fills the list for one category, edits in txtPhrase are
 * written straight back into the current item, and changed_ records unsaved work. loading_ mutes
 * the change handlers while the code itself fills widgets. LeaveList guards switching lists and
 * closing. Form_Load must run to show the first list.
 */
#include "windows/main/frm_phrases.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app_context.h"
#include "core/trap.h"
#include "data/memo_search.h"
#include "gui/controls.h"
#include "gui/twips.h"
#include "gui/window_placement.h"

namespace ondrel {

namespace {

// Role under which each list item keeps its full phrase text, while the shown text is only
// RowText's summary; Choose and Texts read it back.
constexpr int kTextRole = Qt::UserRole;

// A phrase as a row reads: its first line, cut.
QString RowText(const QString& phrase) {
    // Takes the first line only and drops any CR, so text with CRLF line ends gives the same row
    // as text with LF.
    QString first = phrase.section(u'\n', 0, 0).remove(u'\r');
    // A first line of 100 characters, for example, becomes its first 80 characters plus an
    // ellipsis.
    if (first.size() > 80) first = first.left(80) + QStringLiteral("…");
    // A trailing " …" marks that something is hidden, whether the line was cut or more lines
    // follow: "abc\ndef" reads "abc …", while a single short line is shown unchanged.
    return first != phrase ? first + QStringLiteral(" …") : first;
}

}  // namespace

PhrasePopup::PhrasePopup(const QStringList& phrases, QWidget* parent)
    : QDialog(parent, Qt::Popup), phrases_(phrases) {
    NameControl(this, QStringLiteral("frmPhrasePopup"));
    setWindowTitle(QStringLiteral("定型文"));
    txtFilter = new QLineEdit(this);
    NameControl(txtFilter, QStringLiteral("txtFilter"));
    txtFilter->setAccessibleName(QStringLiteral("定型文を絞り込む"));
    txtFilter->setPlaceholderText(QStringLiteral("文字を入れて絞り込み、Enter で挿入"));
    lstPhrases = new QListWidget(this);
    NameControl(lstPhrases, QStringLiteral("lstPhrases"));
    lstPhrases->setAccessibleName(QStringLiteral("定型文"));
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(4, 4, 4, 4);
    all->addWidget(txtFilter);
    all->addWidget(lstPhrases, 1);
    resize(420, 260);
    // Every keystroke rebuilds the list from the full phrase set.
    connect(txtFilter, &QLineEdit::textChanged, this, [this](const QString& t) { Filter(t); });
    connect(lstPhrases, &QListWidget::itemDoubleClicked, this, [this] { Choose(); });
    // Both widgets are filtered, so Enter chooses from either one, and keys typed in the box can
    // move the list's current row.
    txtFilter->installEventFilter(this);
    lstPhrases->installEventFilter(this);
    // Starts with every phrase shown, because an empty term matches all.
    Filter({});
    txtFilter->setFocus();
}

void PhrasePopup::Filter(const QString& typed) {
    // The typed text goes through SearchTerm and each phrase through FoldForSearch before the
    // contains test; an empty term keeps every phrase.
    const QString term = SearchTerm(typed);
    lstPhrases->clear();
    for (int i = 0; i < phrases_.size(); ++i) {
        // i stays the phrase's position in phrases_ even while others are filtered out, so each
        // row keeps its own number.
        if (!term.isEmpty() && !FoldForSearch(phrases_[i]).contains(term)) continue;
        // The first nine keep the number Ctrl+1 … Ctrl+9 gives them.
        auto* item = new QListWidgetItem(
            (i < 9 ? QStringLiteral("%1  ").arg(i + 1) : QStringLiteral("    ")) +
                RowText(phrases_[i]),
            lstPhrases);
        item->setData(kTextRole, phrases_[i]);
        // The tooltip shows at most the first 2000 characters of the phrase.
        item->setToolTip(phrases_[i].left(2000));
    }
    // The first match becomes current, so Enter takes it without any arrow key.
    if (lstPhrases->count() > 0) lstPhrases->setCurrentRow(0);
}

// The number of rows left after the last filter.
int PhrasePopup::Shown() const { return lstPhrases->count(); }

void PhrasePopup::Choose() {
    // With no current row, for example after a filter that matched nothing, nothing is taken and
    // the popup stays open.
    if (QListWidgetItem* item = lstPhrases->currentItem()) {
        chosen_ = item->data(kTextRole).toString();
        accept();
    }
}

bool PhrasePopup::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter is consumed in both widgets, so it picks the phrase and never reaches the dialog's
        // own key handling.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Choose();
            return true;
        }
        // Other keys typed in the filter box go to StepListFromBox, and are consumed only when it
        // reports that it used them.
        if (watched == txtFilter && StepListFromBox(*lstPhrases, key)) return true;
    }
    return QDialog::eventFilter(watched, event);
}

FrmPhrases::FrmPhrases(AppContext& ctx, const std::array<QString, kCategoryCount>& names,
                       int category, QWidget* parent)
    : QDialog(parent), ctx_(ctx), category_(category) {
    NameControl(this, QStringLiteral("frmPhrases"));
    setWindowTitle(QStringLiteral("定型文の編集"));
    resize(760, 460);
    cboList = new QComboBox(this);
    NameControl(cboList, QStringLiteral("cboList"));
    cboList->setAccessibleName(QStringLiteral("定型文の一覧"));
    // The common list carries kCommonPhrases as its data and each category carries its index, so
    // findData(category_) finds the entry for any list.
    cboList->addItem(QStringLiteral("共通（すべての分類）"), kCommonPhrases);
    for (int k = 0; k < kCategoryCount; ++k) cboList->addItem(names[k], k);
    lstPhrases = new QListWidget(this);
    NameControl(lstPhrases, QStringLiteral("lstPhrases"));
    lstPhrases->setAccessibleName(QStringLiteral("定型文"));
    txtPhrase = new QPlainTextEdit(this);
    NameControl(txtPhrase, QStringLiteral("txtPhrase"));
    txtPhrase->setAccessibleName(QStringLiteral("文言"));
    auto button = [this](const QString& caption, const QString& name) {
        auto* b = new QPushButton(caption, this);
        NameControl(b, name);
        // No button becomes the default when it has focus, so Enter never triggers delete or save
        // by accident.
        b->setAutoDefault(false);
        return b;
    };
    cmdAdd = button(QStringLiteral("追加"), QStringLiteral("cmdAdd"));
    cmdDelete = button(QStringLiteral("削除"), QStringLiteral("cmdDelete"));
    cmdUp = button(QStringLiteral("上へ"), QStringLiteral("cmdUp"));
    cmdDown = button(QStringLiteral("下へ"), QStringLiteral("cmdDown"));
    cmdSave = button(QStringLiteral("保存"), QStringLiteral("cmdSave"));
    cmdClose = button(QStringLiteral("閉じる"), QStringLiteral("cmdClose"));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("一覧"), this));
    top->addWidget(cboList, 1);
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {cmdAdd, cmdDelete, cmdUp, cmdDown}) side->addWidget(b);
    side->addStretch(1);
    auto* middle = new QHBoxLayout;
    middle->addWidget(lstPhrases, 2);
    middle->addLayout(side);
    middle->addWidget(txtPhrase, 3);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cmdSave);
    bottom->addWidget(cmdClose);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(middle, 1);
    all->addLayout(bottom);

    connect(cboList, &QComboBox::currentIndexChanged, this, [this] {
        // loading_ skips the change that SelectList makes itself, and picking the list already
        // shown does nothing.
        const int wanted = cboList->currentData().toInt();
        if (loading_ || wanted == category_) return;
        // If unsaved changes are kept, the combo goes back to the current list; the blocker stops
        // that change from re-entering this handler.
        if (!LeaveList()) {
            const QSignalBlocker quiet(cboList);
            cboList->setCurrentIndex(cboList->findData(category_));
            return;
        }
        SelectList(wanted);
    });
    connect(lstPhrases, &QListWidget::currentRowChanged, this, [this] { ShowCurrent(); });
    connect(txtPhrase, &QPlainTextEdit::textChanged, this, [this] {
        if (loading_) return;
        // Each edit is written into the current item at once, so Texts and the row summary follow
        // the typing without any separate commit step.
        if (QListWidgetItem* item = lstPhrases->currentItem()) {
            const QString text = txtPhrase->toPlainText();
            item->setData(kTextRole, text);
            item->setText(RowText(text));
            changed_ = true;
        }
    });
    connect(cmdAdd, &QPushButton::clicked, this, [this] { cmdAdd_Click(); });
    connect(cmdDelete, &QPushButton::clicked, this, [this] { cmdDelete_Click(); });
    connect(cmdUp, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(cmdDown, &QPushButton::clicked, this, [this] { Move(1); });
    connect(cmdSave, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { close(); });
}

// The constructor leaves the list empty; this fills it with the starting category.
void FrmPhrases::Form_Load() {
    RestoreWindowPlacement(ctx_, *this);
    SelectList(category_);
}

void FrmPhrases::SelectList(int category) {
    std::vector<Phrase> all;
    // If reading fails, it returns with the old list, category_ and changed_ all left as they
    // were.
    if (!WithCommandTrap(ctx_, nullptr, [&] { all = ReadPhrases(ctx_); })) return;
    // Set before setCurrentIndex, so the combo handler and the text handler ignore what this
    // method does itself.
    loading_ = true;
    category_ = category;
    cboList->setCurrentIndex(cboList->findData(category));
    lstPhrases->clear();
    // PhraseList picks the texts of the chosen category out of everything read.
    for (const QString& text : PhraseList(all, category)) {
        auto* item = new QListWidgetItem(RowText(text), lstPhrases);
        item->setData(kTextRole, text);
    }
    loading_ = false;
    // A freshly loaded list has nothing to save.
    changed_ = false;
    if (lstPhrases->count() > 0) lstPhrases->setCurrentRow(0);
    // Called directly so the editor and the buttons match the new list in every case, including an
    // empty list.
    ShowCurrent();
}

QStringList FrmPhrases::Texts() const {
    QStringList texts;
    // Full texts in the order shown, including edits, added rows, deletions and moves.
    for (int i = 0; i < lstPhrases->count(); ++i)
        texts << lstPhrases->item(i)->data(kTextRole).toString();
    return texts;
}

// Goes through the textChanged handler, so it updates the current item and sets changed_ just like
// typing.
void FrmPhrases::SetCurrentText(const QString& text) { txtPhrase->setPlainText(text); }

void FrmPhrases::ShowCurrent() {
    QListWidgetItem* item = lstPhrases->currentItem();
    // loading_ keeps this fill from counting as an edit and setting changed_.
    loading_ = true;
    txtPhrase->setPlainText(item ? item->data(kTextRole).toString() : QString());
    loading_ = false;
    txtPhrase->setEnabled(item != nullptr);
    const int row = lstPhrases->currentRow();
    cmdDelete->setEnabled(item != nullptr);
    cmdUp->setEnabled(row > 0);
    // Up is off on the first row and Down on the last; with three rows and row 2 current, only Up
    // is enabled.
    cmdDown->setEnabled(item != nullptr && row < lstPhrases->count() - 1);
}

void FrmPhrases::cmdAdd_Click() {
    // The new row is empty. Making it current runs ShowCurrent through currentRowChanged, which
    // enables the editor for it.
    auto* item = new QListWidgetItem(lstPhrases);
    item->setData(kTextRole, QString());
    lstPhrases->setCurrentItem(item);
    changed_ = true;
    txtPhrase->setFocus();
}

void FrmPhrases::cmdDelete_Click() {
    const int row = lstPhrases->currentRow();
    if (row < 0) return;
    // takeItem only detaches the item, so it is deleted here; ShowCurrent then follows whichever
    // row became current.
    delete lstPhrases->takeItem(row);
    changed_ = true;
    ShowCurrent();
}

void FrmPhrases::Move(int by) {
    const int row = lstPhrases->currentRow();
    const int to = row + by;
    // Moves past either end are ignored: row 0 with by -1 gives -1, and the last row with by 1
    // gives count.
    if (row < 0 || to < 0 || to >= lstPhrases->count()) return;
    QListWidgetItem* item = lstPhrases->takeItem(row);
    lstPhrases->insertItem(to, item);
    // Changing the current row runs ShowCurrent, which updates Up and Down for the new position.
    lstPhrases->setCurrentRow(to);
    changed_ = true;
}

bool FrmPhrases::cmdSave_Click() {
    const QStringList texts = Texts();
    for (int i = 0; i < texts.size(); ++i) {
        // Stops at the first phrase with a problem, selects it and reports it by its 1-based
        // position; nothing is saved until every phrase passes.
        if (const QString problem = PhraseProblem(texts[i]); !problem.isEmpty()) {
            lstPhrases->setCurrentRow(i);
            ctx_.prompter.Warning(ctx_.settings.Title,
                                  QStringLiteral("%1 番目の定型文: ").arg(i + 1) + problem);
            return false;
        }
    }
    // When writing fails it returns false and changed_ stays true, so leaving the list asks again.
    if (!WithCommandTrap(ctx_, nullptr, [&] { SavePhrases(ctx_, category_, texts); })) return false;
    changed_ = false;
    return true;
}

bool FrmPhrases::LeaveList() {
    if (!changed_) return true;
    // 'No' discards the changes and leaves the list. 'Yes' saves, and the list is left only if the
    // save succeeds.
    if (!ctx_.prompter.Question(ctx_.settings.Title,
                                QStringLiteral("定型文の変更を保存しますか。\r\n"
                                               "「いいえ」で変更を捨てます。"))) {
        changed_ = false;
        return true;
    }
    return cmdSave_Click();
}

void FrmPhrases::done(int result) {
    // Every way of finishing the dialog ends here; if the changes stay, the dialog stays open and
    // its placement is not saved.
    if (!LeaveList()) return;
    SaveWindowPlacement(ctx_, *this);
    QDialog::done(result);
}

}  // namespace ondrel
