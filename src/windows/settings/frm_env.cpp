/*
 * Implements the settings dialog: one name box and one use check per category, a stay-on-top check
 * and three option checks. Form_Load fills the controls from the system master and the settings
 * with loading_ raised, so filling them triggers no handler that saves. 保存 writes names, use flags
 * and options together after an optional question; the stay-on-top check saves on its own the
 * moment it changes and ends the program. Name boxes are held to kMaxNameLength characters counted
 * by code point, with LimitLength trimming the text just entered.
 */
#include "windows/settings/frm_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/app_context.h"
#include "core/app_settings.h"
#include "core/trap.h"
#include "core/wait_cursor.h"
#include "data/system_master.h"
#include "gui/controls.h"
#include "gui/enter_as_tab.h"
#include "gui/twips.h"
#include "gui/window_placement.h"

namespace ondrel {

namespace {

// One top per category check box, in twips; an array entry left unlisted would be 0.
constexpr std::array<int, kCategoryCount> kCheckTops{765, 1200, 1650, 2100, 2550, 3000, 3450};

// Drops `count` code points that end at position `end` (the text just typed or pasted).
QString DropBefore(const QString& text, qsizetype end, qsizetype count) {
    // Walks back from `end` one code point at a time, taking a high/low surrogate pair as one
    // step, and never goes below 0.
    qsizetype start = end;
    while (count-- > 0 && start > 0) {
        --start;
        // E.g. "AB😀C" (emoji at units 2–3), end 4, count 1: start goes to 3, sees a low surrogate
        // after a high one and moves to 2, giving "ABC".
        if (start > 0 && text[start].isLowSurrogate() && text[start - 1].isHighSurrogate()) --start;
    }
    return text.left(start) + text.mid(end);
}

}  // namespace

qsizetype CharacterCount(const QString& text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A low surrogate right after a high one is not counted, so "A😀" is 3 units but 2
        // characters.
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) ++n;
    }
    return n;
}

FrmEnv::FrmEnv(AppContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    NameControl(this, QStringLiteral("frmEnv"));
    setWindowTitle(QStringLiteral("設定"));
    setFont(WindowsFont(11.25));
    setModal(true);
    // Taller than it was by the clinic's three choices under the last box.
    setFixedSize(TwipsRect(0, 0, 6660, 6435, LogicalDpi(this)).size());

    picGroup0 = GroupFrame(this, {225, 225, 4470, 3975});
    lblThing0 = TwipsLabel(picGroup0, QStringLiteral("15文字以内で入力して下さい"),
                           QStringLiteral("lblThing"), 0, {180, 225, 2895, 240});

    QWidget* previous = nullptr;
    for (int i = 0; i < kCategoryCount; ++i) {
        auto* box = new QLineEdit(picGroup0);
        txtData[i] = box;
        NameControl(box, QStringLiteral("txtData"), i);
        box->setAccessibleName(QStringLiteral("分類名%1").arg(i + 1));
        box->setFont(WindowsFont(9.75));
        // The boxes sit 450 twips apart from 720, e.g. the third at 1620.
        PlaceTwips(box, 225, 720 + 450 * i, 2850, 285);
        QPalette p = box->palette();
        p.setColor(QPalette::Base, Qt::white);
        box->setPalette(p);
        // textChanged also fires for setText in Rtn_MasterDisp, so a stored name longer than the
        // limit is cut when shown.
        connect(box, &QLineEdit::textChanged, this,
                [this, i](const QString&) { LimitLength(txtData[i]); });
        if (previous) setTabOrder(previous, box);
        previous = box;
    }
    for (int i = 0; i < kCategoryCount; ++i) {
        auto* check = new QCheckBox(QStringLiteral("使用"), picGroup0);
        chkData[i] = check;
        NameControl(check, QStringLiteral("chkData"), i);
        check->setAccessibleName(QStringLiteral("分類%1を使用").arg(i + 1));
        PlaceTwips(check, 3420, kCheckTops[i], 825, 225);
        // Widened to the size hint when needed so the caption is not clipped; never narrowed.
        check->resize(std::max(check->width(), check->sizeHint().width()), check->height());
        setTabOrder(previous, check);
        previous = check;
    }
    chkData[0]->setChecked(true);  // category 0 is always in use
    // Disabled so it stays checked; the save and display loops begin at index 1 and never read or
    // set it.
    chkData[0]->setEnabled(false);

    auto button = [this](int index, const QString& caption, QRect twips) {
        cmdProcess[index] = CommandButton(this, index, caption, twips);
        connect(cmdProcess[index], &QPushButton::clicked, this,
                [this, index] { cmdProcess_Click(index); });
    };
    button(1, QStringLiteral("閉じる"), {4950, 225, 1500, 465});
    // Index 1 is made first, but each button still lands at its own index in cmdProcess.
    button(0, QStringLiteral("保存"), {4950, 3735, 1500, 465});
    QPalette save = cmdProcess[0]->palette();
    save.setColor(QPalette::Button, QColor(255, 192, 192));
    cmdProcess[0]->setPalette(save);
    // autoFillBackground makes the button paint its palette's background, which carries the colour
    // set above.
    cmdProcess[0]->setAutoFillBackground(true);
    setTabOrder(previous, cmdProcess[1]);
    setTabOrder(cmdProcess[1], cmdProcess[0]);

    chkWindowTop = new QCheckBox(QStringLiteral("システムを最前面で表示する"), this);
    NameControl(chkWindowTop, QStringLiteral("chkWindowTop"));
    PlaceTwips(chkWindowTop, 495, 4680, 4020, 225);
    chkWindowTop->resize(std::max(chkWindowTop->width(), chkWindowTop->sizeHint().width()),
                         chkWindowTop->height());
    setTabOrder(cmdProcess[0], chkWindowTop);
    // Any change after loading is the click, also a screen reader's toggle.
    connect(chkWindowTop, &QCheckBox::toggled, this, [this] { chkWindowTop_Click(); });

    // Written with 保存, as the names are.
    const std::array<QString, 3> options{
        QStringLiteral("編集したときだけ「データは失われます」と確認する"),
        QStringLiteral("新規作成のメモは保存するまで記録しない"),
        QStringLiteral("患者や分類を替えるとき保存するか確認する")};
    QWidget* before = chkWindowTop;
    // The options sit 375 twips apart from 5040: 5040, 5415, 5790.
    for (int i = 0; i < 3; ++i) {
        auto* check = new QCheckBox(options[size_t(i)], this);
        chkOption[size_t(i)] = check;
        NameControl(check, QStringLiteral("chkOption"), i);
        check->setFont(WindowsFont(9.75));
        PlaceTwips(check, 495, 5040 + 375 * i, 6000, 255);
        setTabOrder(before, check);
        before = check;
    }

    new EnterAsTab(this);
}

// At most 15 characters, also for pasted text: what does not fit of the
// inserted text is dropped, the rest of the name stays.
void FrmEnv::LimitLength(QLineEdit* box) {
    const QString text = box->text();
    // E.g. a 15-character name with 3 pasted at position 5: excess 3, cursor 8, the pasted 3 are
    // dropped and the cursor returns to 5.
    const qsizetype excess = CharacterCount(text) - kMaxNameLength;
    if (excess > 0) {
        const int cursor = box->cursorPosition();
        const QString kept = DropBefore(text, cursor, excess);
        const qsizetype removed = text.size() - kept.size();
        // setText would emit textChanged again and re-enter this method; the blocker stops that.
        QSignalBlocker block(box);
        box->setText(kept);
        // The cursor moves back by UTF-16 units removed, not code points, so it stays just after
        // the kept text.
        box->setCursorPosition(int(cursor - removed));
    }
}

void FrmEnv::Form_Load() {
    if (ctx_.settings.WindowTop == 1) SetTopmost(*this);
    RestoreWindowPlacement(ctx_, *this);
    // The toggled handler of chkWindowTop saves and ends the program; with loading_ true, setting
    // the box below does neither.
    loading_ = true;
    Rtn_MasterDisp();
    // A value other than 0 or 1 shows the box clear.
    chkWindowTop->setChecked(ctx_.settings.WindowTop == 1);
    const auto& o = ctx_.settings.Option;
    chkOption[0]->setChecked(o.AskOnlyWhenEdited);
    chkOption[1]->setChecked(o.NewMemoOnSave);
    chkOption[2]->setChecked(o.AskBeforeImplicitSave);
    loading_ = false;
}

void FrmEnv::Rtn_MasterDisp() {
    WithCommandTrap(ctx_, nullptr, [&] {
        SystemMaster m;
        // With no master row the default SystemMaster values are shown.
        if (const auto row = Rtn_MasterRead(ctx_)) m = *row;
        for (int i = 0; i < kCategoryCount; ++i) txtData[i]->setText(m.Name[i]);
        for (int i = 1; i < kCategoryCount; ++i) chkData[i]->setChecked(m.Check[i]);
    });
}

void FrmEnv::Rtn_MasterSave() {
    const auto& s = ctx_.settings;
    // A nonzero MessageFlg[1] saves without asking.
    if (s.MessageFlg[1] == 0 &&
        !ctx_.prompter.Question(s.Title, QStringLiteral("データを保存します。よろしいですか。"))) {
        return;
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The wait cursor lasts to the end of this method, across both the master write and
    // SaveOptions.
    WaitCursorGuard wait(ctx_.waitCursor);
    WithCommandTrap(ctx_, nullptr, [&] {
        std::array<QString, kCategoryCount> names;
        std::array<bool, kCategoryCount> inUse{};
        for (int i = 0; i < kCategoryCount; ++i) names[i] = txtData[i]->text();
        for (int i = 1; i < kCategoryCount; ++i) inUse[i] = chkData[i]->isChecked();
        Rtn_MasterWrite(ctx_, names, inUse);
    });
    SaveOptions(ctx_,
                {chkOption[0]->isChecked(), chkOption[1]->isChecked(), chkOption[2]->isChecked()});
}

void FrmEnv::cmdProcess_Click(int index) {
    // close() follows whether the save went ahead or the question was declined.
    if (index == 0) Rtn_MasterSave();
    close();
}

void FrmEnv::chkWindowTop_Click() {
    // Changes made by Form_Load are ignored here.
    if (loading_) return;
    SaveWindowTop(ctx_, chkWindowTop->isChecked());
    ctx_.prompter.Information(ctx_.settings.Title,
                              QStringLiteral("システムを終了しますので立ち上げ直して下さい。"));
    ctx_.end.End(0);  // at once: no placement written, no question asked
}

// The Windows form had no cancel button, so Esc does nothing.
void FrmEnv::reject() {}

void FrmEnv::closeEvent(QCloseEvent* event) {
    // The placement is saved before the dialog ends on every close.
    SaveWindowPlacement(ctx_, *this);
    // Not QDialog's close, which goes through reject(): end the dialog here.
    done(QDialog::Rejected);
    event->accept();
}

}  // namespace ondrel
