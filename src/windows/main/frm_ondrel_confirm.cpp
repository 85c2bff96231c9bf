// 確定 and 追記: a memo made final, and amendments of a final memo.
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "core/app_context.h"
#include "core/app_error.h"
#include "core/memo_date.h"
#include "data/memo_change.h"
#include "data/memo_search.h"
#include "data/memo_store.h"
#include "data/shown_memo.h"
#include "data/staff.h"
#include "data/stamps.h"
#include "data/system_db.h"
#include "gui/controls.h"
#include "gui/modal.h"
#include "gui/twips.h"
#include "windows/main/category_page.h"
#include "windows/main/date_list_grid.h"
#include "windows/main/frm_ondrel.h"
#include "windows/main/frm_pending.h"
#include "windows/main/frm_reason.h"

namespace ondrel {

namespace {

// The confirm-by-rule timer ticks once a minute (60000 ms); each tick only asks for a sweep, and
// ConfirmDueMemos decides what is due.
constexpr int kConfirmRuleMs = 60000;
// The daily stamp is looked at every five minutes: 5 × 60000 = 300000 ms.
constexpr int kDailyStampMs = 5 * 60000;

// Tooltip for buttons 3 and 4 on a final memo, so a disabled button still says why it cannot be
// used.
QString FinalReason() {
    return QStringLiteral("確定したメモは変更も削除もできません（直すときは「追記」）。");
}

}  // namespace

// Beside the memo's label, clear of the date and the header: they come with
// sign-in, as the person who confirms is the one signed in.
void FrmOndrel::StartDailyStamp() {
    // Parented to the window, so the timer goes with it; it is never kept in a member, so nothing
    // stops it.
    auto* daily = new QTimer(this);
    daily->setInterval(kDailyStampMs);
    // The tick does not call DailyStampStep itself: it hands the step to the runner, which runs it
    // only when idle.
    connect(daily, &QTimer::timeout, this,
            [this] { runner_.RunWhenIdle([this] { DailyStampStep(); }); });
    daily->start();
    // The answer is kept as soon as nothing else runs; else at the next tick.
    dailyStamp_.arrived = [this] {
        // The zero-delay shot lets the current event finish; the step then waits for a gap between
        // commands.
        QTimer::singleShot(0, this,
                           [this] { runner_.RunBetweenCommands([this] { DailyStampStep(); }); });
    };
}

void FrmOndrel::DailyStampStep() {
    // A server knows nobody while the window is locked.
    if (signInOn_ && (!staff_ || locked_)) return;
    if (!dailyStamp_.Due(ctx_.clock.Today())) return;  // Ondrel.ini unread at such a tick
    const QString ini = SettingsFilePath(ctx_);
    QString ca = TsaCa(ini);
    // A relative CA name is taken from the folder of Ondrel.ini, so "certs/tsa.pem" means that
    // folder's certs/tsa.pem. An absolute name comes back from absoluteFilePath unchanged.
    if (!ca.isEmpty()) ca = QFileInfo(ini).dir().absoluteFilePath(ca);  // beside Ondrel.ini
    try {
        dailyStamp_.Step(ctx_, TsaUrl(ini), ca, ctx_.clock.Today());
    } catch (const ToldError&) {
        // A busy or lost database: the next step tries again.
    }
}

void FrmOndrel::TellStampState() {
    // Only an administrator is told, and only when a TSA URL is set in the settings file.
    if (!staff_ || staff_->role != StaffRole::Admin) return;
    if (TsaUrl(SettingsFilePath(ctx_)).isEmpty()) return;
    QString notice;
    // If the read fails inside Trap, notice keeps its empty value and no warning shows.
    Trap([&] {
        notice =
            WithSystemDb(ctx_, [&](DbConnection& cn) { return StampNotice(cn, ctx_.clock.Now()); });
    });
    if (!notice.isEmpty()) ctx_.prompter.Warning(ctx_.settings.Title, notice);
}

void FrmOndrel::BuildConfirm() {
    // Built once: a set cmdProcess[1] means the buttons, combo and timer already exist. A second
    // pass would add them again.
    if (cmdProcess[1]) return;
    // Each button routes its click to cmdProcess_Click(index), so 確定 (1) and 追記 (2) go through the
    // same dispatch as the other command buttons.
    const auto button = [this](int index, const QString& caption, const QString& tip, QRect twips) {
        cmdProcess[index] = CommandButton(picMain[1], index, caption, twips);
        cmdProcess[index]->setToolTip(tip);
        connect(cmdProcess[index], &QPushButton::clicked, this,
                [this, index] { cmdProcess_Click(index); });
        cmdProcess[index]->show();
    };
    button(1, QStringLiteral("確定"),
           QStringLiteral("表示しているメモを確定します（確定後は変更も削除もできません）"),
           {13450, 2940, 1000, 360});
    button(2, QStringLiteral("追記"),
           QStringLiteral("確定したメモに、理由を添えて書き足します（元のメモはそのまま）"),
           {14525, 2940, 1000, 360});
    lblConfirm = new QLabel(picMain[1]);
    NameControl(lblConfirm, QStringLiteral("lblConfirm"));
    // In twips the label runs from 11250 to 13350, 100 short of 確定 at 13450. 確定 ends at 14450, 75
    // short of 追記 at 14525.
    PlaceTwips(lblConfirm, 11250, 2940, 2100, 360);
    lblConfirm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblConfirm->show();
    // Called once here so the label and buttons match the first page shown, before any tab change.
    ShowConfirmState();

    // 代行 for one who writes for doctors, 承認待ち for a doctor: under the
    // buttons, one of them for each person.
    cboForDoctor = new QComboBox(picMain[1]);
    NameControl(cboForDoctor, QStringLiteral("cboForDoctor"));
    cboForDoctor->setAccessibleName(QStringLiteral("代行入力"));
    cboForDoctor->setToolTip(
        QStringLiteral("医師の代わりに入力するときは、その医師を選んでから保存します"));
    PlaceTwips(cboForDoctor, 9540, 2160, 2600, 300);
    cboForDoctor->raise();
    cmdPending = new QPushButton(QStringLiteral("承認待ち"), picMain[1]);
    NameControl(cmdPending, QStringLiteral("cmdPending"));
    cmdPending->setToolTip(QStringLiteral("代行入力されたメモのうち、承認を待っているもの"));
    // It takes the same spot as cboForDoctor. ShowForDoctorChoice shows at most one of the two,
    // and raise keeps the shown one above its siblings.
    PlaceTwips(cmdPending, 9540, 2160, 1600, 300);
    cmdPending->raise();
    connect(cmdPending, &QPushButton::clicked, this,
            [this] { runner_.Run([this] { OpenPendingList(); }); });
    // Both start hidden; ShowForDoctorChoice decides which one appears once someone signs in.
    cboForDoctor->hide();
    cmdPending->hide();

    // [Records] ConfirmAfterHours: old memos confirmed a few at a time while
    // someone who writes is signed in and nothing else runs.
    auto* rule = new QTimer(this);
    rule->setInterval(kConfirmRuleMs);
    connect(rule, &QTimer::timeout, this, [this] {
        // The timer keeps running while these conditions fail, so the rule starts working again as
        // soon as a writer signs in or the lock lifts.
        if (!staff_ || locked_ || !MayWrite() || confirmAfterHours_ <= 0) return;
        runner_.RunBetweenCommands([this] { ConfirmByRule(); });
    });
    rule->start();
}

int FrmOndrel::ConfirmByRule() {
    // Read once, so the check and the sweep use the same number of hours. confirmSweep_ carries
    // the sweep's state from one call to the next.
    const int hours = confirmAfterHours_;
    if (hours <= 0) return 0;
    try {
        return ConfirmDueMemos(ctx_, hours, ctx_.clock.Now(), confirmSweep_);
    } catch (const ToldError&) {
        // Returns 0 when the rule is off, as well as when the database fails.
        return 0;  // a busy or lost database: the next step tries again
    }
}

bool FrmOndrel::WaitsForMe(int c) const {
    const PageMemo::Page& p = memo_.At(c);
    // All five must hold. For example, a memo stored with waitsFor equal to this doctor's login
    // and no confirmed text gives true. Once confirmed is filled it gives false, and it gives
    // false for every other login.
    return staff_ && staff_->role == StaffRole::Doctor && p.key && !p.waitsFor.isEmpty() &&
           p.waitsFor == staff_->login && p.confirmed.isEmpty();
}

void FrmOndrel::ShowConfirmState() {
    if (!cmdProcess[1]) return;  // without sign-in the window is as it always was
    const int c = CurrentTab();
    // CurrentTab can be out of range (no tab chosen), and memo_.At needs a valid page.
    if (c < 0 || c >= kCategoryCount) return;
    const PageMemo::Page& p = memo_.At(c);
    const bool shown = p.key.has_value();
    const bool final = shown && memo_.Confirmed(c);
    // Writing also needs someone signed in and the window unlocked.
    const bool write = MayWrite() && staff_.has_value() && !locked_;
    // The doctor it waits for: 承認 and 差し戻し where 確定 and 追記 stand.
    const bool mine = shown && WaitsForMe(c);
    // The memo waits for some doctor's approval. For anyone but that doctor, 確定 is disabled.
    const bool waits = shown && !p.waitsFor.isEmpty() && !final;
    cmdProcess[1]->setText(mine ? QStringLiteral("承認") : QStringLiteral("確定"));
    cmdProcess[2]->setText(mine ? QStringLiteral("差し戻し") : QStringLiteral("追記"));
    // Trace: an unconfirmed memo waiting for another doctor gives mine false and waits true, so
    // the button is off. For the doctor it waits for, mine is true and 承認 is on.
    cmdProcess[1]->setEnabled(shown && write && !final && (mine || !waits));
    // 追記 applies only to a final memo, and 差し戻し only for the doctor the memo waits for.
    cmdProcess[2]->setEnabled(shown && write && (final || mine));
    cmdProcess[1]->setToolTip(
        mine ? QStringLiteral("代行入力されたこのメモを承認します（承認すると確定します）")
        : waits ? QStringLiteral("代行入力のメモは、代行を頼んだ医師が承認します")
                : QStringLiteral("表示しているメモを確定します（確定後は変更も削除もできません）"));
    cmdProcess[2]->setToolTip(
        mine ? QStringLiteral("コメントを添えて、入力した人に差し戻します")
             : QStringLiteral("確定したメモに、理由を添えて書き足します（元のメモはそのまま）"));
    // A final memo makes every page read-only, not only the current one.
    for (CategoryPage* page : pages_) page->SetWritable(MayWrite() && !final);
    for (int i : {3, 4}) {
        if (final) {
            cmdProcess[i]->setEnabled(false);
            cmdProcess[i]->setToolTip(FinalReason());
        } else if (MayWrite()) {
            cmdProcess[i]->setToolTip({});
        }
    }
    if (!shown) {
        lblConfirm->clear();
        lblConfirm->setToolTip({});
    } else if (final) {
        lblConfirm->setText(QStringLiteral("確定済み"));
        lblConfirm->setToolTip(p.confirmed);
    } else if (p.amends) {
        lblConfirm->setText(QStringLiteral("追記（未保存）"));
        lblConfirm->setToolTip(QStringLiteral("理由：") + p.reason);
    } else if (waits) {
        lblConfirm->setText(p.sentBack ? QStringLiteral("差し戻し") : QStringLiteral("未承認"));
        lblConfirm->setToolTip(p.waiting);
    } else {
        lblConfirm->setText(QStringLiteral("未確定"));
        lblConfirm->setToolTip({});
    }
}

void FrmOndrel::ShowForDoctorChoice() {
    if (!cboForDoctor) return;
    // Rebuilt from scratch on each call, so a change of person leaves nothing from the one before.
    cboForDoctor->clear();
    cboForDoctor->hide();
    cmdPending->hide();
    if (!staff_) return;
    // A doctor gets the pending list instead of the combo.
    if (staff_->role == StaffRole::Doctor) {
        cmdPending->show();
        return;
    }
    if (!MayWrite()) return;
    std::vector<StaffRow> doctors;
    Trap([&] {
        WithSystemDb(ctx_, [&](DbConnection& cn) {
            for (StaffRow& r : ReadStaff(cn)) {
                // Only active doctors whose staff row reports no problem can be chosen.
                if (r.member.active && r.member.role == StaffRole::Doctor && r.problem.isEmpty())
                    doctors.push_back(std::move(r));
            }
        });
    });
    // With no doctor to choose, the combo stays hidden and ForDoctorChosen gives an empty string.
    if (doctors.empty()) return;
    // The first entry carries an empty login: choosing it means the memo is stored as nobody's
    // proxy.
    cboForDoctor->addItem(QStringLiteral("代行なし"), QString());
    for (const StaffRow& d : doctors)
        cboForDoctor->addItem(QStringLiteral("代行：") + d.member.name, d.member.login);
    cboForDoctor->show();
}

QString FrmOndrel::ForDoctorChosen() const {
    // A hidden combo yields empty even if items remain in it.
    if (!cboForDoctor || !cboForDoctor->isVisible() || !staff_) return {};
    return cboForDoctor->currentData().toString();
}

void FrmOndrel::TellPending() {
    if (!staff_ || staff_->role != StaffRole::Doctor) return;
    std::size_t waiting = 0;
    Trap([&] { waiting = ReadPendingMemos(ctx_, staff_->login, false).size(); });
    // No pending memos means no message and no list.
    if (waiting == 0) return;
    ctx_.prompter.Information(ctx_.settings.Title,
                              QStringLiteral("承認待ちのメモが %1 件あります。").arg(waiting));
    OpenPendingList();
}

void FrmOndrel::OpenPendingList() {
    if (!staff_ || staff_->role != StaffRole::Doctor) return;
    std::vector<PendingMemo> memos;
    // If the read fails, no dialog opens.
    if (!Trap([&] { memos = ReadPendingMemos(ctx_, staff_->login, false); })) return;
    std::array<QString, kCategoryCount> categories;
    // The dialog gets each page's title, so it can name a memo's category.
    for (int c = 0; c < kCategoryCount; ++c) categories[size_t(c)] = pages_[c]->Title();
    FrmPending dialog(ctx_.settings.Title, std::move(memos), categories, this);
    // When runPending is set it runs the dialog in place of the modal loop.
    if (runPending) {
        runPending(dialog);
    } else {
        RunModal(dialog);
    }
    // The chosen memo is opened the way a search hit is, by its key, form, chart and date.
    if (const auto& chosen = dialog.Chosen()) {
        SearchHit hit;
        hit.mainKey = chosen->mainKey;
        hit.formCode = chosen->formCode;
        hit.karteNo = chosen->karteNo;
        hit.chart = chosen->chart;
        hit.date = chosen->date;
        ShowSearchHit(hit);
    }
}

void FrmOndrel::Rtn_DataConfirm() {
    // Held for the whole routine, so the runner treats it as one command.
    const CommandRunner::Work work(runner_);
    Trap([&] {
        const int c = CurrentTab();
        // Nothing to confirm without a patient, a shown memo with a key, or when the memo is
        // already final.
        if (!lblInfo0_ || !pages_[c]->MemoShown() || !memo_.At(c).key || memo_.Confirmed(c)) return;
        const bool approve = WaitsForMe(c);
        if (!ctx_.prompter.Question(
                ctx_.settings.Title,
                approve ? QStringLiteral("代行入力されたこのメモを承認します。\r\n承認したメモは"
                                         "確定され、変更も削除もできなくなります。よろしいですか。")
                        : QStringLiteral("このメモを確定します。\r\n確定したメモは、変更も削除"
                                         "もできなくなります（直すときは「追記」）。"
                                         "よろしいですか。"))) {
            return;
        }
        // What is on screen is what is confirmed: it is stored first.
        if (memo_.Edited(c) && !Rtn_DataSave(false)) return;
        const PageMemo::Page& p = memo_.At(c);
        if (!p.key || *p.key == 0) return;  // nothing typed on a new memo: nothing to confirm
        const qint32 key = *p.key;
        const AppliedChange applied = ApplyMemoChange(
            ctx_, MemoChange(approve ? MemoChangeKind::Approve : MemoChangeKind::Confirm, key,
                             p.versionRead));
        switch (applied.outcome) {
            case WriteOutcome::Done:
                break;
            case WriteOutcome::NotPermitted:
                ctx_.prompter.Warning(ctx_.settings.Title,
                                      approve ? ApproveRefusedMessage() : ConfirmRefusedMessage());
                return;
            // Confirmed elsewhere: the user is told, then the page is shown again as it now is.
            case WriteOutcome::Confirmed:
                ctx_.prompter.Information(ctx_.settings.Title,
                                          QStringLiteral("このメモは、既に確定されています。"));
                break;
            case WriteOutcome::ChangedElsewhere:
            case WriteOutcome::DeletedElsewhere:
                // After a change elsewhere TellMoved returns true and the page is reloaded below.
                // After a deletion it has already redisplayed the page and returns false.
                if (!TellMoved(c, applied.outcome,
                               approve ? QStringLiteral("承認") : QStringLiteral("確定")))
                    return;
                break;
        }
        // Reloads the memo so the label, buttons and pages show its new state.
        ShowPageAt(c, key);
    });
}

void FrmOndrel::Rtn_DataAmend() {
    const CommandRunner::Work work(runner_);
    Trap([&] {
        const int c = CurrentTab();
        if (!lblInfo0_ || !pages_[c]->MemoShown()) return;
        if (WaitsForMe(c)) {
            SendBack(c);
            return;
        }
        // Only a final memo is amended; other memos are edited directly.
        if (!memo_.Confirmed(c)) return;
        // The confirmed memo's key is kept, so the amendment can be tied to it.
        const qint32 original = *memo_.At(c).key;
        const std::optional<QString> reason =
            askAmendReason ? askAmendReason(*this) : AskAmendReason(ctx_.settings.Title, this);
        // A cancelled or blank reason ends the amendment before anything changes.
        if (!reason || reason->trimmed().isEmpty()) return;
        if (SettleUncertainSave()) return;
        // A new memo of the page, today's, in no list until 保存 stores it.
        CommonRecord r;
        r.FormCode = c;
        r.KarteNo = *lblInfo0_;
        // Without a branch number the chart falls back to FullChartNo(0).
        r.KarteNoBranch = lblInfo1_.value_or(FullChartNo(0));
        r.CreDate = ShortDate(ctx_.clock.Today());
        // The new memo is no row of the list: row 0 and no grid selection.
        memo_.SetRow(c, 0);
        Grid(c).SetCurrentRow(-1);
        ShowMemo(c, r);
        // ShowConfirmState runs after this, so it sees the amendment and shows 追記（未保存） with the
        // reason as tooltip.
        memo_.StartAmendment(c, original, reason->trimmed());
        ShowConfirmState();
        pages_[c]->MemoBox().setFocus();
    });
}

// A 確定, 承認 or 差し戻し that found the memo changed (told; the page shows
// it as it now is) or gone (told; the page from its latest): false then.
bool FrmOndrel::TellMoved(int c, WriteOutcome outcome, const QString& what) {
    if (outcome == WriteOutcome::DeletedElsewhere) {
        ctx_.prompter.Warning(ctx_.settings.Title,
                              QStringLiteral("このメモは、既に他の端末で削除されています。"));
        Rtn_PageDisp(c);
        return false;
    }
    ctx_.prompter.Warning(ctx_.settings.Title,
                          QStringLiteral("このメモは、表示した後に他の端末で変更されていたため、"
                                         "%1しませんでした。\r\n変更後の内容を表示します。")
                              .arg(what));
    return true;
}

// 差し戻し: the memo goes back to its writer with the doctor's comment.
void FrmOndrel::SendBack(int c) {
    // askSendBackComment, when set, replaces the comment dialog.
    const std::optional<QString> comment = askSendBackComment
                                               ? askSendBackComment(*this)
                                               : AskSendBackComment(ctx_.settings.Title, this);
    if (!comment || comment->trimmed().isEmpty()) return;
    if (SettleUncertainSave()) return;
    const PageMemo::Page& p = memo_.At(c);
    // The key is copied first, because ShowPageAt needs it after the change.
    const qint32 key = *p.key;
    MemoChange change(MemoChangeKind::SendBack, key, p.versionRead);
    // The trimmed comment travels as the change's reason.
    change.note.reason = comment->trimmed();
    switch (const WriteOutcome outcome = ApplyMemoChange(ctx_, change).outcome) {
        case WriteOutcome::Done:
            break;
        case WriteOutcome::DeletedElsewhere:
        case WriteOutcome::ChangedElsewhere:
            if (!TellMoved(c, outcome, QStringLiteral("差し戻し"))) return;
            break;
        // NotPermitted and Confirmed both land here with the approval-refused message; the page is
        // still reloaded.
        default:
            ctx_.prompter.Warning(ctx_.settings.Title, ApproveRefusedMessage());
            break;
    }
    ShowPageAt(c, key);
}

}  // namespace ondrel
