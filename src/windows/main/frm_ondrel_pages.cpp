// The category pages: memo display, date list, history and the memo commands.
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <algorithm>

#include "core/app_context.h"
#include "core/app_error.h"
#include "core/memo_text.h"
#include "core/trap.h"
#include "data/japanese_date.h"
#include "data/memo_store.h"
#include "gui/controls.h"
#include "windows/main/date_list_grid.h"
#include "windows/main/frm_ondrel.h"
#include "windows/main/history_panel.h"

namespace ondrel {

namespace {

const QString kDiscardQuestion = QStringLiteral("編集したデータは失われます。よろしいですか。");

// Paints what an answered question uncovered; the user's input waits for
// the command's end.
void LetEventsRun() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace

void FrmOndrel::SetPageShown(int c, bool shown) { pages_[c]->ShowMemoPart(shown); }

void FrmOndrel::SetMemoButtons(bool memoShown) {
    for (int i : {3, 4, 5}) cmdProcess[i]->setEnabled(memoShown && (i == 5 || MayWrite()));
    QPalette p = cmdProcess[4]->palette();
    p.setColor(QPalette::Button,
               memoShown ? QColor(255, 192, 192) : QApplication::palette().color(QPalette::Button));
    cmdProcess[4]->setPalette(p);
    ShowConfirmState();
}

void FrmOndrel::Rtn_DataDispTab(DispMode mode, int c) {
    const CommandRunner::Work work(runner_);
    Trap([&] {
        if (mode != DispMode::L && !AskToDiscard(c)) return;
        std::optional<CommonRecord> found;
        if (lblInfo0_) {
            switch (mode) {
                case DispMode::L:
                    found = ReadCommon(ctx_, c, *lblInfo0_, FetchMode::Latest, 0);
                    break;
                case DispMode::D:
                    found = ReadAtRow(c);
                    break;
                case DispMode::W:
                    if (SettleUncertainSave()) return;
                    found = CreateMemo(c);
                    break;
            }
        }
        ShowMemo(c, found);
    });
}

// Asked whenever a memo is shown, edited or not; No puts the list's row back.
// [Option] AskOnlyWhenEdited: only when something would be lost.
bool FrmOndrel::AskToDiscard(int c) {
    const auto& s = ctx_.settings;
    if (!pages_[c]->MemoShown() || s.MessageFlg[3] != 0) return true;
    if (s.Option.AskOnlyWhenEdited && !memo_.Edited(c)) return true;
    if (!ctx_.prompter.Question(s.Title, kDiscardQuestion)) {
        Grid(c).SetCurrentRow(memo_.At(c).row - 1);
        return false;
    }
    DropDraft();
    LetEventsRun();
    return true;
}

std::optional<CommonRecord> FrmOndrel::ReadAtRow(int c) {
    DateListGrid* grid = &Grid(c);
    const int r = grid->CurrentRow() + 1;
    if (r < 1) throw AppError(err::InvalidProcedureCall, QStringLiteral("no date-list row"));
    auto found =
        ReadCommon(ctx_, c, *lblInfo0_, FetchMode::ByKey, grid->Model().Row(r - 1).mainKey);
    memo_.SetRow(c, r);
    return found;
}

// A new memo dated today with empty texts, listed at the top of the list.
// [Option] NewMemoOnSave: only on the page (key 0), in no list and no
// record until 保存.
std::optional<CommonRecord> FrmOndrel::CreateMemo(int c) {
    CommonRecord r;
    r.FormCode = c;
    r.KarteNo = *lblInfo0_;
    r.KarteNoBranch = lblInfo1_.value_or(FullChartNo(0));
    r.CreDate = ShortDate(ctx_.clock.Today());
    if (ctx_.settings.Option.NewMemoOnSave) {
        r.MainKey = 0;
        const CommandRunner::Work work(runner_);
        memo_.SetRow(c, 0);
        Grid(c).SetCurrentRow(-1);
        return r;
    }
    r.MainKey = InsertCommon(ctx_, r);
    r.RowVersion = 0;
    memo_.SetRow(c, 1);
    Grid(c).Model().InsertTop(DateListRowOf(ParseShortDate(r.CreDate), r.MainKey));
    Grid(c).SetCurrentRow(0);
    return r;
}

// The page's memo state with the memo, or its no-memo state.
void FrmOndrel::ShowMemo(int c, const std::optional<CommonRecord>& memo) {
    if (!memo) {
        memo_.ShowNone(c);
        SetMemoButtons(false);
        SetPageShown(c, false);
        return;
    }
    pages_[c]->SetDate(ParseShortDate(memo->CreDate));
    for (int i = 0; i < kCategoryCount; ++i) pages_[i]->SetText(memo->LText[i]);
    memo_.Show(c, *memo, RawTexts());
    // Whether it is final is for the records to say (asked only with sign-in).
    if (cmdProcess[1] && memo->MainKey) {
        const MemoMark mark = MarkOf(ctx_, memo->MainKey);
        memo_.SetMarks(c, mark.confirmed, mark.waitsFor, mark.waiting, mark.sentBack);
    }
    SetMemoButtons(true);
    SetPageShown(c, true);
    tabMain->setFocus();
}

std::array<QString, kCategoryCount> FrmOndrel::RawTexts() const {
    std::array<QString, kCategoryCount> raw;
    for (int i = 0; i < kCategoryCount; ++i) raw[i] = pages_[i]->RawText();
    return raw;
}

void FrmOndrel::Rtn_DateListDisp(int c) {
    Trap([&] {
        std::vector<DateListRow> rows;
        if (lblInfo0_) rows = ReadDateList(ctx_, c, *lblInfo0_);
        FillDateList(c, std::move(rows));
    });
}

void FrmOndrel::Rtn_PageDisp(int c) {
    Trap([&] {
        std::vector<HistoryEntry> entries;
        if (lblInfo0_) entries = ReadHistory(ctx_, c, *lblInfo0_, HistoryOrder::NewestFirst);
        FillDateList(c, DateListOf(entries));
        Rtn_DataDispTab(DispMode::L, c);
        Past(c).Show(std::move(entries));
    });
}

void FrmOndrel::ShowPageAt(int c, qint32 mainKey) {
    const CommandRunner::Work work(runner_);
    Trap([&] {
        std::vector<HistoryEntry> entries =
            ReadHistory(ctx_, c, *lblInfo0_, HistoryOrder::NewestFirst);
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [&](const HistoryEntry& e) { return e.mainKey == mainKey; });
        FillDateList(c, DateListOf(entries));
        if (at == entries.end()) {
            Rtn_DataDispTab(DispMode::L, c);
        } else {
            const int row = int(at - entries.begin());
            Grid(c).SetCurrentRow(row);
            memo_.SetRow(c, row + 1);
            ShowMemo(c, ReadCommon(ctx_, c, *lblInfo0_, FetchMode::ByKey, mainKey));
        }
        Past(c).Show(std::move(entries));
    });
}

void FrmOndrel::ShowOutcome(int c, const ShownMemoOutcome& outcome) {
    if (!outcome.warning.isEmpty()) ctx_.prompter.Warning(ctx_.settings.Title, outcome.warning);
    switch (outcome.page) {
        case ShownMemoOutcome::Page::AsSaved:
            break;
        case ShownMemoOutcome::Page::AtMemo:
            ShowPageAt(c, outcome.memo);
            break;
        case ShownMemoOutcome::Page::Latest:
            Rtn_PageDisp(c);
            break;
    }
}

void FrmOndrel::FillDateList(int c, std::vector<DateListRow> rows) {
    DateListGrid* grid = &Grid(c);
    grid->setUpdatesEnabled(false);
    const bool any = !rows.empty();
    {
        const CommandRunner::Work work(runner_);
        grid->Model().Reset(std::move(rows));
        if (any) {
            grid->scrollToTop();
            grid->SetCurrentRow(0);
            memo_.SetRow(c, 1);
        } else {
            SetPageShown(c, false);
            memo_.SetRow(c, 0);
        }
    }
    // A list with rows is followed by its memo, which gives the focus to the
    // tabs: the list's focus in between would only repaint both.
    if (!any) grid->setFocus();
    grid->setUpdatesEnabled(true);
}

void FrmOndrel::grdDateList_RowChange(int c, int row, int previousRow) {
    // While anything runs, the row moved is the program's own.
    if (runner_.Running() || row == previousRow) return;
    if (row >= 0 && c == CurrentTab()) runner_.Run([&] { Rtn_DataDispTab(DispMode::D, c); });
}

void FrmOndrel::Rtn_PastDisp(int c) {
    Trap([&] {
        Past(c).Show(lblInfo0_ ? ReadHistory(ctx_, c, *lblInfo0_, HistoryOrder::NewestFirst)
                               : std::vector<HistoryEntry>{});
    });
}

CommonRecord FrmOndrel::Rtn_DataGet() const { return memo_.ToRecord(txtBeforeTab); }

ReportInfo FrmOndrel::ReportHeader() const {
    ReportInfo r;
    r.KarteNo = lblInfo[0]->text();
    r.PatientName = lblInfo[2]->text();
    r.CategoryName = pages_[CurrentTab()]->Title();
    return r;
}

ReportInfo FrmOndrel::MemoReport() const {
    const int c = CurrentTab();
    ReportInfo r = ReportHeader();
    r.DateText = ShortDate(pages_[c]->Date());
    r.MemoText = pages_[c]->Text();
    return r;
}

bool FrmOndrel::Rtn_DataSave(bool ask) {
    const CommandRunner::Work work(runner_);
    // Nothing typed in a conversion is cut or left out: it is committed first.
    for (CategoryPage* page : pages_) CommitComposition(page->MemoBox());
    return Trap([&] {
        const auto& s = ctx_.settings;
        if (ask && s.MessageFlg[1] == 0 &&
            !ctx_.prompter.Question(s.Title,
                                    QStringLiteral("データを保存します。よろしいですか。"))) {
            return;
        }
        LetEventsRun();
        if (SettleUncertainSave()) return;
        const int t = txtBeforeTab;
        // Only a page that shows a memo in a shown window is saved. Qt has already
        // switched pages when a category change saves the one being left, so
        // the page's own state counts, not what the tab widget shows now.
        if (t < 0 || t >= kCategoryCount || !isVisible() || !tabMain->isVisibleTo(this) ||
            !pages_[t]->MemoShown()) {
            return;
        }
        // A memo only looked at is not written again: nothing of it changes,
        // and a busy database cannot hold up a change of category or patient.
        if (!ask && !memo_.Edited(t)) return;
        // A clerk's boxes are read-only: nothing of theirs is written.
        if (!MayWrite()) return;
        const CommonRecord memo = memo_.ToRecord(t);
        RevisionNote amends;
        amends.original = memo_.At(t).amends;
        amends.reason = memo_.At(t).reason;
        amends.forDoctor = ForDoctorChosen();
        // A memo that waits for a doctor stays theirs to approve when edited.
        if (amends.forDoctor.isEmpty()) amends.forDoctor = memo_.At(t).waitsFor;
        const ShownMemoOutcome outcome =
            SaveShownMemo(ctx_, memo, t, *lblInfo0_, lblInfo1_.value_or(FullChartNo(0)), amends);
        // Stored, as it stands or as a new memo: no draft of it is needed.
        DropDraft();
        linkDeclined_.clear();
        if (outcome.page != ShownMemoOutcome::Page::AsSaved) {
            ShowOutcome(t, outcome);
            return;
        }
        // Written for a doctor: it waits now, in its state, its list and its history.
        if (!amends.forDoctor.isEmpty()) {
            ShowPageAt(t, memo.MainKey);
            return;
        }
        TakeSaved(t, memo);
    });
}

FrmOndrel::Leave FrmOndrel::SaveOnLeave() {
    const int t = txtBeforeTab;
    if (ctx_.settings.Option.AskBeforeImplicitSave && t >= 0 && t < kCategoryCount &&
        memo_.At(t).key && pages_[t]->MemoShown() && MayWrite()) {
        for (CategoryPage* page : pages_) CommitComposition(page->MemoBox());
        if (memo_.Edited(t)) {
            switch (ctx_.prompter.AskSave(
                ctx_.settings.Title,
                QStringLiteral("編集したメモが保存されていません。保存しますか。"))) {
                case Prompter::SaveChoice::Save:
                    break;
                case Prompter::SaveChoice::Discard:
                    DropDraft();
                    return Leave::Go;
                case Prompter::SaveChoice::Cancel:
                    return Leave::Cancelled;
            }
            LetEventsRun();
        }
    }
    return Rtn_DataSave(false) ? Leave::Go : Leave::Failed;
}

// The page holds what was just written as the memo's next version.
void FrmOndrel::TakeSaved(int t, const CommonRecord& memo) {
    memo_.TakeSaved(t, memo);
    DateListGrid* grid = &Grid(t);
    const int row = grid->CurrentRow();
    const QDate saved = ParseShortDate(memo.CreDate);
    if (row >= 0 && grid->Text(row, 1) != memo.CreDate) grid->Model().SetDate(row, saved);
    // The history as a full rebuild would show it, from the values just written.
    Past(t).Update(memo.MainKey, saved, memo.LText[t]);
}

// A change whose COMMIT the server never answered: once it answers, the user
// is told whether it was kept, and a page still showing that memo takes it.
// True when a page was shown anew (the command that asked then ends).
bool FrmOndrel::SettleUncertainSave() {
    const auto settled = ondrel::SettleUncertainSave(ctx_);
    if (!settled) return false;
    ctx_.prompter.Information(ctx_.settings.Title, SettledMessage(*settled));
    for (const SettledPage& p : SettledPages(*settled, memo_, txtBeforeTab, lblInfo0_)) {
        switch (p.step) {
            case SettledPage::Step::TakeSaved:
                TakeSaved(p.page, p.saved);
                break;
            case SettledPage::Step::ReadAt:
                memo_.ReadAt(p.page, p.value);
                break;
            case SettledPage::Step::AtMemo:
                ShowPageAt(p.page, p.value);
                return true;
            case SettledPage::Step::Latest:
                Rtn_PageDisp(p.page);
                return true;
        }
    }
    return false;
}

void FrmOndrel::Rtn_DataDelete() {
    const CommandRunner::Work work(runner_);
    Trap([&] {
        if (!ctx_.prompter.Question(
                ctx_.settings.Title,
                QStringLiteral("表示中のデータを削除します。よろしいですか。"))) {
            return;
        }
        LetEventsRun();
        if (SettleUncertainSave()) return;
        const int c = CurrentTab();
        if (!memo_.At(c).key) return;
        DropDraft();
        // A new memo never stored is only given up.
        if (*memo_.At(c).key == 0) {
            Rtn_PageDisp(c);
            return;
        }
        ShowOutcome(c, DeleteShownMemo(ctx_, *memo_.At(c).key, memo_.At(c).versionRead));
    });
}

void FrmOndrel::cmdProcess_Click(int index) {
    // 閉じる is the window's close, which asks the runner itself.
    if (index == 6) {
        if (!runner_.Running()) close();
        return;
    }
    // A second click while a command waits is dropped.
    runner_.Run([&] {
        switch (index) {
            case 0:
                Rtn_DataDispTab(DispMode::W, CurrentTab());
                break;
            case 1:
                Rtn_DataConfirm();
                break;
            case 2:
                Rtn_DataAmend();
                break;
            case 3:
                Rtn_DataDelete();
                break;
            case 4:
                Rtn_DataSave(true);
                break;
            case 5:
                // The memo is saved before anything of the report can fail; a
                // memo that cannot be written is not reported either.
                if (!Rtn_DataSave(false)) break;
                if (chkPrintFlg->isChecked()) {
                    if (openPrintDialog) openPrintDialog(*this);
                } else if (printMemo) {
                    // An office that cannot start is told; the window stays as it is.
                    Trap([&] { printMemo(*this); });
                }
                break;
            case 7:
                if (openSettings) openSettings(*this);
                Rtn_TabSet();
                break;
            default:
                break;
        }
    });
}

}  // namespace ondrel
