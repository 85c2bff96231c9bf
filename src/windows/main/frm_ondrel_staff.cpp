// The main window's sign-in: who works at it, the idle lock and the role.
#include <QApplication>
#include <QDateEdit>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "core/app_context.h"
#include "core/app_error.h"
#include "core/blocking_call.h"
#include "data/access_log.h"
#include "data/db_connection.h"
#include "data/memo_change.h"
#include "data/session.h"
#include "data/shown_memo.h"
#include "data/system_db.h"
#include "gui/controls.h"
#include "gui/modal.h"
#include "gui/twips.h"
#include "windows/main/frm_ondrel.h"
#include "windows/main/history_panel.h"
#include "windows/main/main_layout.h"
#include "windows/main/sign_in_panel.h"

namespace ondrel {

namespace {

// How often the idle minutes are looked at.
constexpr int kIdleCheckMs = 5000;
// How soon a sign-in over closed windows looks again for their command's end.
constexpr int kHandOverRetryMs = 50;

bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
            return true;
        default:
            return false;
    }
}

// Counts the user's input for the idle lock, whichever window has it.
class InputWatch final : public QObject {
  public:
    InputWatch(QObject* parent, std::function<void()> seen)
        : QObject(parent), seen_(std::move(seen)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (IsInput(event->type())) seen_();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> seen_;
};

}  // namespace

// A staff table this program cannot read (changed by hand): nobody signs
// in, and nobody passes without.
const char16_t kStaffUnreadable[] =
    u"職員の表（tblMasStaff）を読めないため、サインインできません。管理者に連絡して下さい。";

// What the panel says after the idle minutes.
const char16_t kIdleLocked[] = u"一定時間操作がなかったため、画面をロックしました。";

QString ClerkReason() { return WriteRefusedMessage(); }

void FrmOndrel::BuildSignIn() {
    if (signIn_) return;
    if (!idleClock) idleClock = SteadyMilliseconds;
    signIn_ = new SignInPanel(this);
    signIn_->setGeometry(rect());
    signIn_->hide();
    connect(signIn_, &SignInPanel::signInClicked, this, [this] {
        const auto signIn = [this] {
            QByteArray password = signIn_->TakePassword();
            SignInAs(signIn_->Login(), password);
            WipePassword(password);
        };
        // A lock that came over a window: the command under it waits, and
        // the panel is all the user can reach.
        if (!runner_.Run(signIn) && lockedOver_) {
            const CommandRunner::Work work(runner_);
            signIn();
        }
    });
    connect(signIn_, &SignInPanel::quitClicked, this, [this] {
        if (quitProgram) quitProgram();
    });

    // The status line right of the tabs, under the buttons and clear of the
    // header: who is signed in, and サインアウト under 閉じる.
    lblStaff = new QLabel(picMain[1]);
    NameControl(lblStaff, QStringLiteral("lblStaff"));
    PlaceTwips(lblStaff, 9930, 555, 4410, 390);
    lblStaff->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cmdSignOut = new QPushButton(QStringLiteral("サインアウト"), picMain[1]);
    NameControl(cmdSignOut, QStringLiteral("cmdSignOut"));
    PlaceTwips(cmdSignOut, 14445, 555, 1500, 390);
    connect(cmdSignOut, &QPushButton::clicked, this,
            [this] { runner_.Run([this] { LockNow(true); }); });
    lblStaff->show();
    cmdSignOut->show();
    BuildConfirm();
    lblNoPatient = new QLabel(picMain[1]);
    NameControl(lblNoPatient, QStringLiteral("lblNoPatient"));
    PlaceTwips(lblNoPatient, 0, 2400, main_twips::kTabWidth, 600);
    lblNoPatient->setAlignment(Qt::AlignCenter);
    lblNoPatient->hide();

    qApp->installEventFilter(new InputWatch(this, [this] { lastInput_ = idleClock(); }));
    idleTimer_ = new QTimer(this);
    idleTimer_->setInterval(kIdleCheckMs);
    connect(idleTimer_, &QTimer::timeout, this, [this] { CheckIdle(); });
    idleTimer_->start();
}

bool FrmOndrel::SignInAsked(bool* unreadable) {
    bool required = false;
    Trap([&] {
        WithSystemDb(ctx_, [&](DbConnection& cn) {
            try {
                required = SignInRequired(cn);
            } catch (const ToldError&) {
                throw;  // a busy or lost database: told as for any command
            } catch (const AppError&) {
                *unreadable = true;
            }
        });
    });
    return required || *unreadable;
}

bool FrmOndrel::StartSignIn() {
    bool unreadable = false;
    signInOn_ = SignInAsked(&unreadable);
    if (!signInOn_) return false;
    BuildSignIn();
    // The start's patient waits for the first person; it was shown to nobody,
    // so its 表示 is not recorded until it is.
    if (lblInfo1_) waitingPatient_ = *lblInfo1_;
    HidePatient();
    Session(ctx_).pendingAccess.clear();
    ShowLocked(true, true);
    if (unreadable) signIn_->Tell(QString::fromUtf16(kStaffUnreadable));
    return true;
}

void FrmOndrel::ShowLocked(bool locked, bool atStart, const QString& why) {
    locked_ = locked;
    // Covered, and out of the keyboard's reach; still there, so the link
    // path's saves go on as for any window.
    picMain[0]->setEnabled(!locked);
    picScroll->setEnabled(!locked);
    if (locked) {
        // A menu or the phrase list is dropped, as a click elsewhere drops it.
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        signIn_->setGeometry(rect());
        signIn_->Open(atStart, why);
        // Nothing of the person before is offered to the next one.
        lastSearch_.clear();
    } else {
        signIn_->hide();
        lastInput_ = idleClock();
    }
    ShowNoPatientHint();
}

void FrmOndrel::LockNow(bool signOut) {
    if (!signInOn_ || locked_) return;
    QueueSignInEvent(ctx_, signOut ? SignInEvent::SignedOut : SignInEvent::Locked);
    FlushAccessLog(ctx_);
    PutAwayPatient();
    ShowLocked(true, false, signOut ? QString() : QString::fromUtf16(kIdleLocked));
}

void FrmOndrel::CheckIdle() {
    if (!signInOn_ || locked_ || !staff_) return;
    const int minutes = idleMinutes_;
    if (minutes <= 0 || idleClock() - lastInput_ < qint64(minutes) * 60000) return;
    // Not in the middle of a command or with a question open: the lock
    // comes at the next look once it is answered. Nor while a call to the
    // server is under way (this timer runs while the window waits for it):
    // the lock's record would be a second call.
    if (runner_.RunWhenIdle([this] { LockNow(false); })) return;
    // A window or a question of ours waits for the user (not a call for
    // the server): the lock comes over it.
    if (!OpenModals().empty() && !BlockingCallUnderWay()) LockOver();
}

// The lock over open windows: they are hidden, not closed, and the command
// that opened them waits under the panel. The patient stays loaded for it,
// out of sight; it is put away only if another person signs in.
void FrmOndrel::LockOver() {
    KeepDraft();
    QueueSignInEvent(ctx_, SignInEvent::Locked);
    FlushAccessLog(ctx_);
    covered_ = OpenModals();
    for (auto it = covered_.rbegin(); it != covered_.rend(); ++it)
        if (*it) (*it)->hide();
    lockedOver_ = true;
    picMain[0]->hide();
    picScroll->hide();
    ShowLocked(true, false, QString::fromUtf16(kIdleLocked));
}

// Back from a lock over windows, for the same person: as it was.
void FrmOndrel::Uncover() {
    lockedOver_ = false;
    picMain[0]->show();
    picScroll->show();
    for (const auto& d : std::exchange(covered_, {}))
        if (d) d->show();
}

// Another person signed in over the windows: they end as if cancelled, and
// the sign-in is finished once the command under them has ended.
void FrmOndrel::HandOver(const StaffMember& next) {
    handOver_ = next;
    signIn_->setEnabled(false);
    const auto closing = std::exchange(covered_, {});
    for (auto it = closing.rbegin(); it != closing.rend(); ++it)
        if (*it) (*it)->done(QDialog::Rejected);
    QTimer::singleShot(0, this, [this] { FinishHandOver(); });
}

void FrmOndrel::FinishHandOver() {
    if (!handOver_) return;
    const bool done = runner_.RunWhenIdle([this] {
        const StaffMember next = *std::exchange(handOver_, std::nullopt);
        lockedOver_ = false;
        PutAwayPatient();
        picMain[0]->show();
        picScroll->show();
        signIn_->setEnabled(true);
        BeginSession(next);
    });
    if (!done) QTimer::singleShot(kHandOverRetryMs, this, [this] { FinishHandOver(); });
}

bool FrmOndrel::SignInAs(const QString& login, const QByteArray& password) {
    if (!signIn_) return false;
    std::optional<SignInCheck::Result> result;
    bool unreadable = false;
    Trap([&] {
        WithSystemDb(ctx_, [&](DbConnection& cn) {
            try {
                result = signInCheck_.Try(cn, login, password);
            } catch (const ToldError&) {
                throw;
            } catch (const AppError&) {
                unreadable = true;
            }
        });
    });
    if (unreadable) {
        signIn_->Tell(QString::fromUtf16(kStaffUnreadable));
        return false;
    }
    if (!result) {
        signIn_->Tell(QStringLiteral("システムデータベースに接続できないため、確かめられません。"));
        return false;
    }
    if (result->outcome != SignInCheck::Outcome::SignedIn) {
        if (!result->recorded) {
            QueueSignInEvent(ctx_, SignInEvent::Failed, result->knownLogin ? login : QString());
            FlushAccessLog(ctx_);
        }
        signIn_->Tell(result->message, result->knownLogin);
        return false;
    }
    const StaffMember& next = result->member;
    if (lockedOver_) {
        if (staff_ && staff_->login == next.login) {
            idleMinutes_ = IdleLockMinutes(SettingsFilePath(ctx_));
            QueueSignInEvent(ctx_, SignInEvent::SignedIn);
            FlushAccessLog(ctx_);
            Uncover();
            ShowLocked(false, false);
        } else {
            HandOver(next);
        }
        return true;
    }
    BeginSession(next);
    return true;
}

void FrmOndrel::BeginSession(const StaffMember& next) {
    // Read at each sign-in, not at every look: a change of 設定 counts from the next person.
    idleMinutes_ = IdleLockMinutes(SettingsFilePath(ctx_));
    confirmAfterHours_ = ConfirmAfterHours(SettingsFilePath(ctx_));
    if (staff_ && staff_->login != next.login) {
        // The memo that was on screen is the previous person's: written under
        // their name as the link path writes it, or kept for them alone.
        FlushAccessLog(ctx_);
        WriteKept(staff_->login);
    }
    staff_ = next;
    drafts_.Open(next.login);
    Session(ctx_).SignIn(next);
    QueueSignInEvent(ctx_, SignInEvent::SignedIn);
    FlushAccessLog(ctx_);
    // A long name gives way in the line; the whole of it is in the tooltip
    // and read out.
    const QString who =
        QStringLiteral("サインイン中：%1（%2）").arg(next.Shown(), StaffRoleShown(next.role));
    lblStaff->setText(lblStaff->fontMetrics().elidedText(who, Qt::ElideMiddle, lblStaff->width()));
    lblStaff->setToolTip(who);
    lblStaff->setAccessibleName(who);
    ApplyRole();
    ShowForDoctorChoice();
    ShowLocked(false, false);
    if (const auto waiting = std::exchange(waitingPatient_, std::nullopt)) {
        // Another patient now (the link bar moved on): this person's memo is
        // written first, as for any change of patient.
        if (const auto* kept = memo_.KeptFor(next.login); kept && kept->chart != *waiting)
            WriteKept(next.login);
        OpenPatient(*waiting);
    }
    GiveBackKept();
    ShowNoPatientHint();
    TellPending();
    TellStampState();
}

// While nobody is signed in the window holds nothing of the patient, in no
// control and nothing a screen reader can reach (what was typed is kept in
// the page memo for its writer first).
void FrmOndrel::HidePatient() {
    ClearHeader();
    SetPersonalID(QString());
    for (int c = 0; c < kCategoryCount; ++c) {
        ShowMemo(c, std::nullopt);
        pages_[c]->SetText(QString());
        if (pages_[c]->ListsBuilt()) {
            FillDateList(c, {});
            Past(c).Show({});
        }
    }
    ShowPatientState(false);
}

// At the lock: the memo on screen is kept for the person signed in, and the
// patient waits for the next sign-in.
void FrmOndrel::PutAwayPatient() {
    if (!lblInfo1_) return;
    const int t = txtBeforeTab;
    // A conversion under way is kept with the rest of what was typed.
    if (t >= 0 && t < kCategoryCount) CommitComposition(pages_[t]->MemoBox());
    KeepDraft();
    if (staff_ && t >= 0 && t < kCategoryCount && memo_.At(t).key && pages_[t]->MemoShown())
        memo_.KeepFor(staff_->login, *lblInfo1_, lblInfo0_.value_or(BaseOf(*lblInfo1_)), t);
    waitingPatient_ = *lblInfo1_;
    HidePatient();
}

// Writes a person's kept memo if it was edited, under whoever the session
// names now; one that cannot be written stays kept for them.
bool FrmOndrel::WriteKept(const QString& login) {
    auto kept = memo_.TakeKeptOf(login);
    if (!kept || !kept->edited) return true;
    ShownMemoOutcome outcome;
    const bool written = Trap(
        [&] { outcome = SaveShownMemo(ctx_, kept->memo, kept->page, kept->base, kept->chart); });
    if (!written) {
        memo_.Keep(std::move(*kept));
        return false;
    }
    drafts_.DropOf(login, kept->chart);
    if (!outcome.warning.isEmpty()) ctx_.prompter.Warning(ctx_.settings.Title, outcome.warning);
    return true;
}

// The signed-in person's kept memo back on its page, as it was typed, still
// at the version it was read at (a change made meanwhile is a conflict).
void FrmOndrel::GiveBackKept() {
    if (!staff_ || !lblInfo1_) return;
    const auto* k = memo_.KeptFor(staff_->login);
    if (!k || k->chart != *lblInfo1_) return;  // another patient now: kept on
    // A new memo never stored has no row to go back to: it is put back as typed.
    if (k->memo.MainKey == 0) {
        const auto kept = memo_.TakeKeptOf(staff_->login);
        if (kept->edited) RestoreTyped(kept->page, kept->memo);
        return;
    }
    const int page = k->page;
    ShowMemoOnPage(page, k->memo.MainKey);
    auto kept = memo_.TakeKept(staff_->login, *lblInfo1_);
    if (!kept) {
        WriteKept(staff_->login);  // gone meanwhile: written as a new memo
        return;
    }
    if (kept->edited) PutTyped(page, kept->memo);
}

void FrmOndrel::ApplyRole() {
    const bool write = MayWrite();
    const QString tip = write ? QString() : ClerkReason();
    cmdProcess[0]->setEnabled(write);
    cmdProcess[0]->setToolTip(tip);
    for (int i : {3, 4}) cmdProcess[i]->setToolTip(tip);
    for (CategoryPage* page : pages_) page->SetWritable(write);
    // Its own state: the covered window is off as a whole while locked.
    SetMemoButtons(cmdProcess[5]->isEnabledTo(picMain[0]));
    const bool settings = !staff_ || staff_->role == StaffRole::Admin;
    cmdProcess[7]->setEnabled(settings);
    cmdProcess[7]->setToolTip(settings ? QString()
                                       : QStringLiteral("設定は管理者の職員だけが開けます。"));
}

}  // namespace ondrel
