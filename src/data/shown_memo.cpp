/*
 * Turns a page's save or delete of its memo into memo changes, and tells the window what to show
 * next and what to say. SaveShownMemo writes a never-stored memo through InsertShown, as an
 * amendment when the note names an original, and otherwise updates the stored row at the version
 * read. When that update is refused, the text on screen is inserted as a new memo, with a warning
 * chosen by the outcome. DeleteShownMemo maps each DeleteCommon outcome to a page and a message.
 * SettledMessage and SettledPages handle a change whose commit went unanswered: the first words
 * the message, and the second picks the page that takes the kept result.
 */
#include "data/shown_memo.h"

#include "core/app_error.h"
#include "data/memo_store.h"

namespace ondrel {

namespace {

// A memo for a doctor no longer there to approve it is not written: the
// user is told, and the text stays on screen.
[[noreturn]] void NoDoctorToWriteFor(const RevisionNote& note) {
    // The first text is the error's detail, naming the doctor; the second is what the user reads,
    // saying the text on screen stays.
    throw ToldError(err::PermissionDenied, QStringLiteral("not a doctor: ") + note.forDoctor,
                    QStringLiteral("代行を頼んだ医師（%1）は、職員として登録されていないか、"
                                   "無効になっています。\r\n画面の内容はそのままです。")
                        .arg(note.forDoctor));
}

// A new row: as a new memo, or as the amendment (or for the doctor) the note says.
qint32 InsertShown(AppContext& ctx, const CommonRecord& copy, const RevisionNote& note,
                   bool amend) {
    // A new row has no key or version yet, so both start at 0; the note carries the original and
    // the reason for an amendment.
    MemoChange change(amend ? MemoChangeKind::Amend : MemoChangeKind::Insert, 0, 0, copy);
    change.note = note;
    // A plain insert drops the original and the reason, so a note meant for an amendment is not
    // written with a new memo; forDoctor stays.
    if (!amend) change.note.original = 0, change.note.reason.clear();
    const AppliedChange applied = ApplyMemoChange(ctx, change);
    // Only a plain insert written for a doctor throws on NotPermitted; a refused amendment falls
    // through to 0, which SaveShownMemo takes as an original that cannot be amended.
    if (applied.outcome == WriteOutcome::NotPermitted && !note.forDoctor.isEmpty() &&
        !amend)
        NoDoctorToWriteFor(note);
    // Every outcome other than Done gives 0.
    return applied.outcome == WriteOutcome::Done ? applied.mainKey : 0;
}

}  // namespace

ShownMemoOutcome SaveShownMemo(AppContext& ctx, const CommonRecord& memo, int category,
                               BaseChartNo karteNo, FullChartNo chart,
                               const RevisionNote& note) {
    // Never stored yet (a new memo written only at 保存): a row of its own.
    if (memo.MainKey == 0) {
        // The copy takes the page's category, patient and chart; the page's own record is left
        // unchanged.
        CommonRecord copy = memo;
        copy.FormCode = category;
        copy.KarteNo = karteNo;
        copy.KarteNoBranch = chart;
        copy.RowVersion = 0;
        if (note.original == 0)
            return {ShownMemoOutcome::Page::AtMemo, InsertShown(ctx, copy, note, false), {}};
        // The amendment is tried first; a 0 key falls through to a plain insert and a notice.
        if (const qint32 key = InsertShown(ctx, copy, note, true))
            return {ShownMemoOutcome::Page::AtMemo, key, {}};
        // The original is gone or not final: what was typed is kept as a memo of its own.
        return {ShownMemoOutcome::Page::AtMemo, InsertShown(ctx, copy, note, false),
                QStringLiteral("追記する元のメモが見つからないため、画面の内容を新しいメモとして"
                               "保存しました。")};
    }
    // The update is checked against memo.RowVersion, the version read when the memo was shown.
    MemoChange update(MemoChangeKind::Update, memo.MainKey, memo.RowVersion, memo);
    // Only forDoctor goes with an update; the original and the reason belong to amendments.
    update.note.forDoctor = note.forDoctor;
    const WriteOutcome written = ApplyMemoChange(ctx, update).outcome;
    // Done keeps the default outcome: the page AsSaved and no warning.
    if (written == WriteOutcome::Done) return {};
    if (written == WriteOutcome::NotPermitted) NoDoctorToWriteFor(note);
    CommonRecord copy = memo;
    copy.FormCode = category;
    copy.KarteNo = karteNo;
    copy.KarteNoBranch = chart;
    ShownMemoOutcome outcome;
    outcome.page = ShownMemoOutcome::Page::AtMemo;
    // A fresh note that holds only forDoctor, so the new memo is not an amendment.
    RevisionNote forDoctor;
    forDoctor.forDoctor = note.forDoctor;
    outcome.memo = InsertShown(ctx, copy, forDoctor, false);
    // Here `written` is neither Done nor NotPermitted; the default case covers ChangedElsewhere
    // and any other refusal.
    switch (written) {
        case WriteOutcome::DeletedElsewhere:
            outcome.warning = QStringLiteral(
                "このメモは、表示した後に他の端末で削除されていました。\r\n"
                "画面の内容を新しいメモとして保存しました。");
            break;
        case WriteOutcome::Confirmed:
            outcome.warning = QStringLiteral(
                "このメモは、表示した後に確定されていました。\r\n"
                "確定したメモはそのまま残し、画面の内容を新しいメモとして保存しました。");
            break;
        default:
            outcome.warning = QStringLiteral(
                "このメモは、表示した後に他の端末で変更されていました。\r\n"
                "他の端末の内容はそのまま残し、画面の内容を新しいメモとして保存しました。");
            break;
    }
    return outcome;
}

ShownMemoOutcome DeleteShownMemo(AppContext& ctx, qint32 mainKey, qint32 rowVersion) {
    ShownMemoOutcome outcome;
    switch (DeleteCommon(ctx, mainKey, rowVersion)) {
        case WriteOutcome::Done:
            // The memo is gone, so the page starts from the latest memo.
            outcome.page = ShownMemoOutcome::Page::Latest;
            break;
        case WriteOutcome::ChangedElsewhere:
            // The memo is shown again at its current version, so the user sees the other
            // workstation's change.
            outcome.page = ShownMemoOutcome::Page::AtMemo;
            outcome.memo = mainKey;
            outcome.warning = QStringLiteral(
                "このメモは、表示した後に他の端末で変更されていたため、"
                "削除しませんでした。\r\n変更後の内容を表示します。");
            break;
        case WriteOutcome::DeletedElsewhere:
            outcome.page = ShownMemoOutcome::Page::Latest;
            outcome.warning = QStringLiteral("このメモは、既に他の端末で削除されています。");
            break;
        case WriteOutcome::Confirmed:
        // Both reshow the memo with the confirmed message.
        case WriteOutcome::NotPermitted:
            outcome.page = ShownMemoOutcome::Page::AtMemo;
            outcome.memo = mainKey;
            outcome.warning = ConfirmedMessage();
            break;
    }
    return outcome;
}

QString SettledMessage(const SettledSave& settled) {
    const MemoChange& change = settled.change.change;
    const bool deleted = change.kind == MemoChangeKind::Delete;
    const QString what = AccessActionText(KindInfo(change.kind).access);
    const QString date = change.record.CreDate;
    // A delete, or a record with an empty CreDate, is called just "メモ"; any other change names its
    // date, as in "D のメモ" for a memo dated D.
    const QString memo =
        deleted || date.isEmpty() ? QStringLiteral("メモ") : QStringLiteral("%1 のメモ").arg(date);
    if (settled.kept) {
        return QStringLiteral(
                   "先ほど完了の知らせが届かなかった%1の%2は、"
                   "サーバーに記録されていました。")
            .arg(memo, what);
    }
    return QStringLiteral(
               "先ほど完了の知らせが届かなかった%1の%2は、"
               "サーバーに記録されていませんでした。")
               .arg(memo, what) +
           (deleted ? QStringLiteral("\r\nメモは削除されていません。")
                    : QStringLiteral("\r\n画面の内容はそのままです。"));
}

namespace {

bool SameDateAndTexts(const CommonRecord& a, const CommonRecord& b) {
    return a.CreDate == b.CreDate && a.LText == b.LText;
}

}  // namespace

// Nothing is done when the server did not keep the change or no patient is shown.
std::vector<SettledPage> SettledPages(const SettledSave& settled, const PageMemo& pages,
                                      int current, std::optional<BaseChartNo> patient) {
    std::vector<SettledPage> steps;
    if (!settled.kept || !patient) return steps;
    const MemoChange& change = settled.change.change;
    // Categories are checked in order; a step that shows a page anew returns at once, so it is
    // always the last step.
    for (int c = 0; c < kCategoryCount; ++c) {
        const PageMemo::Page& p = pages.At(c);
        switch (change.kind) {
            case MemoChangeKind::Update:
                // Only a page still at the version the update read is touched; the kept copy gets
                // the memo's key and that version.
                if (p.key == change.mainKey && p.versionRead == change.versionRead) {
                    CommonRecord kept = change.record;
                    kept.MainKey = change.mainKey;
                    kept.RowVersion = p.versionRead;
                    // The page being worked on takes the saved record only when its date and text
                    // still match; any other page, or typing since, gets ReadAt the revision
                    // version.
                    if (c == current && SameDateAndTexts(pages.ToRecord(c), kept)) {
                        steps.push_back({c, SettledPage::Step::TakeSaved, 0, kept});
                    } else {
                        steps.push_back(
                            {c, SettledPage::Step::ReadAt, change.RevisionVersion(), {}});
                    }
                }
                break;
            case MemoChangeKind::Delete:
                // The page that showed the deleted memo moves to the latest memo.
                if (p.key == change.mainKey) {
                    steps.push_back({c, SettledPage::Step::Latest, 0, {}});
                    return steps;
                }
                break;
            case MemoChangeKind::Confirm:
            case MemoChangeKind::Approve:
            case MemoChangeKind::SendBack:
                // Shown again, read-only now, unless typed on since.
                if (p.key == change.mainKey && !pages.Edited(c)) {
                    steps.push_back({c, SettledPage::Step::AtMemo, change.mainKey, {}});
                    return steps;
                }
                break;
            case MemoChangeKind::Insert:
            case MemoChangeKind::Amend:
            case MemoChangeKind::Revert:
            case MemoChangeKind::Restore: {
                // The memo as kept is shown unless that would drop what was typed since.
                if (c != change.record.FormCode || *patient != change.record.KarteNo) break;
                const bool onScreen =
                    c == current && p.key && SameDateAndTexts(pages.ToRecord(c), change.record);
                // An edited page is left alone unless it is the current page showing a stored memo
                // whose date and text match the kept record.
                if (pages.Edited(c) && !onScreen) break;
                steps.push_back({c, SettledPage::Step::AtMemo, change.mainKey, {}});
                return steps;
            }
        }
    }
    return steps;
}

}  // namespace ondrel
