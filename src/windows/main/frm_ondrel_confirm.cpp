// 確定 and 追記: a memo made final, and amendments of a final memo.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "core/app_context.h"
#include "core/app_error.h"
#include "core/memo_date.h"
#include "data/memo_change.h"
#include "data/memo_store.h"
#include "data/shown_memo.h"
#include "gui/controls.h"
#include "gui/twips.h"
#include "windows/main/category_page.h"
#include "windows/main/date_list_grid.h"
#include "windows/main/frm_ondrel.h"
#include "windows/main/frm_reason.h"

namespace ondrel {

namespace {

constexpr int kConfirmRuleMs = 60000;

QString FinalReason() {
    return QStringLiteral("確定したメモは変更も削除もできません（直すときは「追記」）。");
}

}  // namespace

// Beside the memo's label, clear of the date and the header: they come with
// sign-in, as the person who confirms is the one signed in.
void FrmOndrel::BuildConfirm() {
    if (cmdProcess[1]) return;
    const auto button = [this](int index, const QString& caption, const QString& tip,
                               QRect twips) {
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
    PlaceTwips(lblConfirm, 11250, 2940, 2100, 360);
    lblConfirm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblConfirm->show();
    ShowConfirmState();

    // [Records] ConfirmAfterHours: old memos confirmed a few at a time while
    // someone who writes is signed in and nothing else runs.
    auto* rule = new QTimer(this);
    rule->setInterval(kConfirmRuleMs);
    connect(rule, &QTimer::timeout, this, [this] {
        if (!staff_ || locked_ || !MayWrite()) return;
        runner_.RunBetweenCommands([this] { ConfirmByRule(); });
    });
    rule->start();
}

int FrmOndrel::ConfirmByRule() {
    const int hours = ConfirmAfterHours(SettingsFilePath(ctx_));
    if (hours <= 0) return 0;
    try {
        return ConfirmDueMemos(ctx_, hours, ctx_.clock.Now(), confirmSweep_);
    } catch (const ToldError&) {
        return 0;  // a busy or lost database: the next step tries again
    }
}

void FrmOndrel::ShowConfirmState() {
    if (!cmdProcess[1]) return;  // without sign-in the window is as it always was
    const int c = CurrentTab();
    if (c < 0 || c >= kCategoryCount) return;
    const PageMemo::Page& p = memo_.At(c);
    const bool shown = p.key.has_value();
    const bool final = shown && memo_.Confirmed(c);
    const bool write = MayWrite() && staff_.has_value() && !locked_;
    cmdProcess[1]->setEnabled(shown && write && !final);
    cmdProcess[2]->setEnabled(shown && write && final);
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
    } else {
        lblConfirm->setText(QStringLiteral("未確定"));
        lblConfirm->setToolTip({});
    }
}

void FrmOndrel::Rtn_DataConfirm() {
    const CommandRunner::Work work(runner_);
    Trap([&] {
        const int c = CurrentTab();
        if (!lblInfo0_ || !pages_[c]->MemoShown() || !memo_.At(c).key || memo_.Confirmed(c))
            return;
        if (!ctx_.prompter.Question(
                ctx_.settings.Title,
                QStringLiteral("このメモを確定します。\r\n確定したメモは、変更も削除もできなく"
                               "なります（直すときは「追記」）。よろしいですか。"))) {
            return;
        }
        // What is on screen is what is confirmed: it is stored first.
        if (memo_.Edited(c) && !Rtn_DataSave(false)) return;
        const PageMemo::Page& p = memo_.At(c);
        if (!p.key || *p.key == 0) return;  // nothing typed on a new memo: nothing to confirm
        const qint32 key = *p.key;
        const AppliedChange applied =
            ApplyMemoChange(ctx_, MemoChange(MemoChangeKind::Confirm, key, p.versionRead));
        switch (applied.outcome) {
            case WriteOutcome::Done:
                break;
            case WriteOutcome::NotPermitted:
                ctx_.prompter.Warning(ctx_.settings.Title, ConfirmRefusedMessage());
                return;
            case WriteOutcome::Confirmed:
                ctx_.prompter.Information(ctx_.settings.Title,
                                          QStringLiteral("このメモは、既に確定されています。"));
                break;
            case WriteOutcome::ChangedElsewhere:
                ctx_.prompter.Warning(
                    ctx_.settings.Title,
                    QStringLiteral("このメモは、表示した後に他の端末で変更されていたため、"
                                   "確定しませんでした。\r\n変更後の内容を表示します。"));
                break;
            case WriteOutcome::DeletedElsewhere:
                ctx_.prompter.Warning(ctx_.settings.Title,
                                      QStringLiteral("このメモは、既に他の端末で削除されています。"));
                Rtn_PageDisp(c);
                return;
        }
        ShowPageAt(c, key);
    });
}

void FrmOndrel::Rtn_DataAmend() {
    const CommandRunner::Work work(runner_);
    Trap([&] {
        const int c = CurrentTab();
        if (!lblInfo0_ || !pages_[c]->MemoShown() || !memo_.Confirmed(c)) return;
        const qint32 original = *memo_.At(c).key;
        const std::optional<QString> reason =
            askAmendReason ? askAmendReason(*this) : AskAmendReason(ctx_.settings.Title, this);
        if (!reason || reason->trimmed().isEmpty()) return;
        if (SettleUncertainSave()) return;
        // A new memo of the page, today's, in no list until 保存 stores it.
        CommonRecord r;
        r.FormCode = c;
        r.KarteNo = *lblInfo0_;
        r.KarteNoBranch = lblInfo1_.value_or(FullChartNo(0));
        r.CreDate = ShortDate(ctx_.clock.Today());
        memo_.SetRow(c, 0);
        Grid(c).SetCurrentRow(-1);
        ShowMemo(c, r);
        memo_.StartAmendment(c, original, reason->trimmed());
        ShowConfirmState();
        pages_[c]->MemoBox().setFocus();
    });
}

}  // namespace ondrel
