// Drafts: what the pages hold that is not stored, kept on the workstation.
#include <QApplication>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>

#include "core/app_context.h"
#include "core/memo_date.h"
#include "data/japanese_date.h"
#include "gui/controls.h"
#include "windows/main/date_list_grid.h"
#include "windows/main/frm_ondrel.h"

namespace ondrel {

namespace {

// Soon enough that a crash loses at most a moment of typing, rarely enough
// that a fast typist does not write a file a keystroke.
constexpr int kDraftDelayMs = 1000;
constexpr int kOfferRetryMs = 200;

}  // namespace

void FrmOndrel::BuildDrafts() {
    draftTimer_ = new QTimer(this);
    draftTimer_->setSingleShot(true);
    draftTimer_->setInterval(kDraftDelayMs);
    connect(draftTimer_, &QTimer::timeout, this, [this] {
        // Never in the middle of a command: its pages are not settled yet.
        if (!runner_.RunBetweenCommands([this] { KeepDraft(); })) draftTimer_->start();
    });
    // Leaving a memo box keeps what it holds at once.
    draftFocus_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
        if (!draftTimer_->isActive() || !old) return;
        for (CategoryPage* page : pages_) {
            if (!page->IsMemoBox(old)) continue;
            draftTimer_->stop();
            if (!runner_.RunBetweenCommands([this] { KeepDraft(); })) draftTimer_->start();
            return;
        }
    });
}

// The children's focus moves while they go: this window's parts are gone by then.
FrmOndrel::~FrmOndrel() { disconnect(draftFocus_); }

void FrmOndrel::ScheduleDraft() {
    if (draftTimer_ && !draftTimer_->isActive()) draftTimer_->start();
}

void FrmOndrel::KeepDraft() {
    if (draftTimer_) draftTimer_->stop();
    TellDraftFailure();
    // Before anyone signs in and under the lock nothing shown is anyone's.
    if (!lblInfo1_ || (signInOn_ && (!staff_ || locked_))) return;
    const int t = txtBeforeTab;
    if (t < 0 || t >= kCategoryCount || !memo_.At(t).key || !pages_[t]->MemoShown()) return;
    if (!MayWrite()) return;
    if (!memo_.Edited(t)) {
        drafts_.Drop(*lblInfo1_);
        return;
    }
    Draft d;
    d.chart = *lblInfo1_;
    d.base = lblInfo0_.value_or(BaseOf(*lblInfo1_));
    d.page = t;
    d.memo = memo_.ToRecord(t);
    d.memo.FormCode = t;
    d.memo.KarteNo = d.base;
    d.memo.KarteNoBranch = d.chart;
    d.typedAt = ctx_.clock.Now();
    drafts_.Keep(std::move(d));
}

// A folder that cannot be written is told once; typing goes on, and the
// next write that succeeds makes a later failure worth telling again.
void FrmOndrel::TellDraftFailure() {
    const auto failure = draftWriter_.Failure();
    if (!failure) {
        draftFailureTold_ = false;
        return;
    }
    if (draftFailureTold_) return;
    draftFailureTold_ = true;
    const QString why = *failure;
    QTimer::singleShot(0, this, [this, why] {
        auto tell = [this, why] {
            ctx_.prompter.Warning(
                ctx_.settings.Title,
                QStringLiteral("入力中のメモを、この端末に控えとして残せません。\r\n"
                               "保存するまでは、プログラムや端末が止まると入力が失われます。\r\n"
                               "（%1）")
                    .arg(why));
        };
        if (runner_.RunWhenIdle(tell)) return;
        draftFailureTold_ = false;  // told at the next look instead
    });
}

void FrmOndrel::DropDraft() {
    if (lblInfo1_) drafts_.Drop(*lblInfo1_);
}

void FrmOndrel::ScheduleOffer() {
    if (!offerDraft_) return;
    // The question waits for whatever is open or running to end.
    if (!runner_.RunWhenIdle([this] { OfferDraft(); }))
        QTimer::singleShot(kOfferRetryMs, this, [this] { ScheduleOffer(); });
}

void FrmOndrel::OfferDraft() {
    if (!std::exchange(offerDraft_, false)) return;
    if (!lblInfo1_ || locked_ || (signInOn_ && !staff_)) return;
    const Draft* found = drafts_.Of(*lblInfo1_);
    if (!found) return;
    // The page already holds this person's work on the patient (given back
    // after a lock): the draft is that work.
    const int t = txtBeforeTab;
    if (t >= 0 && t < kCategoryCount && memo_.At(t).key && memo_.Edited(t)) return;
    const Draft draft = *found;
    const QString question =
        QStringLiteral("保存されていない入力が残っています（%1、%2）。戻しますか。")
            .arg(draft.typedAt.toString(QStringLiteral("yyyy/MM/dd HH:mm")),
                 pages_[draft.page]->Title());
    if (!ctx_.prompter.Question(ctx_.settings.Title, question)) {
        drafts_.Drop(draft.chart);
        return;
    }
    const CommandRunner::Work work(runner_);
    Trap([&] { RestoreTyped(draft.page, draft.memo); });
}

void FrmOndrel::RestoreTyped(int c, const CommonRecord& memo) {
    if (memo.MainKey == 0 || !ShowMemoOnPage(c, memo.MainKey)) ShowUnstored(c, memo);
    PutTyped(c, memo);
    pages_[c]->MemoBox().setFocus();
}

void FrmOndrel::PutTyped(int c, const CommonRecord& memo) {
    pages_[c]->SetDate(ParseShortDate(memo.CreDate));
    for (int i = 0; i < kCategoryCount; ++i) pages_[i]->SetText(memo.LText[i]);
    memo_.ReadAt(c, memo.RowVersion);
}

void FrmOndrel::ShowUnstored(int c, const CommonRecord& memo) {
    if (CurrentTab() != c) {
        const QSignalBlocker quiet(tabMain);
        tabMain->setCurrentIndex(c);
    }
    txtBeforeTab = c;
    {
        // No row of the list is this memo.
        const CommandRunner::Work work(runner_);
        Grid(c).SetCurrentRow(-1);
    }
    memo_.SetRow(c, 0);
    CommonRecord empty = memo;
    for (QString& text : empty.LText) text.clear();
    ShowMemo(c, empty);
}

}  // namespace ondrel
