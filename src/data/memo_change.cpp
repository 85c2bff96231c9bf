/*
 * Turns each requested memo change into one checked write inside a single transaction.
 * ApplyMemoChange fills in who and when from the session and the clock, rejects bad input, then
 * hands the change to the session's RecordWriter inside WithSystemDb. On a file, FileWriter first
 * asks Refusal (DoctorToWriteFor, then Check's one read of the row, its final revisions, its
 * author and the doctor it waits for). It then writes, reads or deletes the row, appends a
 * revision and the access records, and commits. The session's queue of pending access records is
 * trimmed only after a write returns; a COMMIT with no answer leaves the change in uncertainSave
 * for SettleUncertainSave.
 */
#include "data/memo_change.h"

#include <QSqlQuery>
#include <algorithm>
#include <utility>

#include "core/app_context.h"
#include "core/app_error.h"
#include "core/ini_file.h"
#include "core/wait_cursor.h"
#include "data/db_connection.h"
#include "data/engine_paths.h"
#include "data/japanese_date.h"
#include "data/revisions.h"
#include "data/session.h"
#include "data/system_db.h"
#include "data/tables.h"

namespace ondrel {

const std::vector<MemoChangeKindInfo>& MemoChangeKinds() {
    // KindInfo indexes this list by the enum's value, so the entries must stay in MemoChangeKind's
    // order; a new kind goes in at its enum position.
    static const std::vector<MemoChangeKindInfo> kinds{
        {MemoChangeKind::Insert, QStringLiteral("insert"), AccessAction::Saved},
        {MemoChangeKind::Update, QStringLiteral("update"), AccessAction::Saved},
        {MemoChangeKind::Delete, QStringLiteral("delete"), AccessAction::Deleted},
        {MemoChangeKind::Revert, QStringLiteral("revert"), AccessAction::Restored},
        {MemoChangeKind::Restore, QStringLiteral("restore"), AccessAction::Restored},
        {MemoChangeKind::Confirm, QLatin1String(tables::kConfirmAction), AccessAction::Confirmed},
        {MemoChangeKind::Amend, QStringLiteral("amend"), AccessAction::Amended},
        {MemoChangeKind::Approve, QLatin1String(tables::kApproveAction), AccessAction::Approved},
        {MemoChangeKind::SendBack, QStringLiteral("sendback"), AccessAction::SentBack},
    };
    return kinds;
}

const MemoChangeKindInfo& KindInfo(MemoChangeKind kind) { return MemoChangeKinds()[size_t(kind)]; }

// An Insert or Amend records 0 for its new row. The kinds that leave the row untouched record the
// version read. Update, Revert and Restore record the next version: read at 4, recorded as 5,
// which matches RestoredRow's versionRead + 1.
qint32 MemoChange::RevisionVersion() const {
    switch (kind) {
        case MemoChangeKind::Insert:
        case MemoChangeKind::Amend:
            return 0;
        case MemoChangeKind::Delete:
        case MemoChangeKind::Confirm:
        case MemoChangeKind::Approve:
        case MemoChangeKind::SendBack:
            return versionRead;  // the row as it was (these leave it so)
        default:
            return versionRead + 1;
    }
}

QString WriteRefusedMessage() {
    return QStringLiteral("事務の職員はメモを書き換えられません（見ることと印刷はできます）。");
}

QString ConfirmedMessage() {
    return QStringLiteral(
        "このメモは確定されているため、変更も削除もできません。\r\n"
        "直すときは「追記」で理由を添えて書き足して下さい。");
}

QString ConfirmRefusedMessage() {
    return QStringLiteral(
        "メモを確定できるのは、そのメモを書いた人か医師です。\r\n"
        "代行入力のメモは、代行を頼んだ医師が「承認」します。");
}

QString ApproveRefusedMessage() {
    return QStringLiteral("このメモを承認・差し戻しできるのは、代行を頼んだ医師だけです。");
}

namespace {

// What a change would meet now: Done when it may go. The memo's row, its
// confirmation and its author (the person of its first revision) in one read.
WriteOutcome Check(DbConnection& cn, const MemoChange& c) {
    // An Amend reads the memo it amends (note.original); every other kind reads its own mainKey.
    const bool amend = c.kind == MemoChangeKind::Amend;
    QSqlQuery q = RunQuery(
        cn,
        QStringLiteral(
            "Select c.RowVersion, c.FormCode, c.KarteNo, "
            "(Select Count(*) From tblDatRevision r Where r.MainKey = c.MainKey "
            "And r.Action In (%1)), "
            "(Select f.ChangedBy From tblDatRevision f Where f.MainKey = c.MainKey "
            "Order By f.RevisionKey Limit 1), "
            "(Select w.ForDoctor From tblDatRevision w Where w.MainKey = c.MainKey "
            "And w.ForDoctor Is Not Null And w.Action Not In ('%2', 'sendback') "
            "Order By w.RevisionKey Desc Limit 1) From tblDatCommon c Where (c.MainKey = ?)")
            .arg(tables::FinalActions(), QLatin1String(tables::kApproveAction)),
        {amend ? c.note.original : c.mainKey});
    // With no row, an amendment has no original to amend, and any other change finds its memo
    // deleted.
    if (!q.next()) return amend ? WriteOutcome::NotPermitted : WriteOutcome::DeletedElsewhere;
    // Column 3 counts the memo's revisions whose action is one of the final ones; any such
    // revision makes it confirmed.
    const bool confirmed = q.value(3).toLongLong() > 0;
    switch (c.kind) {
        case MemoChangeKind::Insert:
            return WriteOutcome::Done;
        // The row exists, so a restore finds it already back; Write ignores this refusal for
        // Restore and looks for the row itself.
        case MemoChangeKind::Restore:
            return WriteOutcome::ChangedElsewhere;  // it is there again
        case MemoChangeKind::Amend:
            // Only a confirmed memo is amended, by a memo of its own patient and category.
            return confirmed && q.value(1).toInt() == c.record.FormCode &&
                           q.value(2).toInt() == c.record.KarteNo.value
                       ? WriteOutcome::Done
                       : WriteOutcome::NotPermitted;
        default:
            break;
    }
    // For the remaining kinds, a confirmed row refuses the change before the version is compared,
    // so a confirmed memo reports Confirmed rather than ChangedElsewhere.
    if (confirmed) return WriteOutcome::Confirmed;
    if (q.value(0).toInt() != c.versionRead) return WriteOutcome::ChangedElsewhere;
    // Written on a doctor's behalf: that doctor's approval makes it final,
    // nobody else's confirmation (nor the clinic's rule).
    const QString waitsFor = ValueAt(q, 5).toString();
    // Only the doctor named by the latest waiting revision may approve or send back; an empty name
    // means nothing waits, so nobody may.
    if (c.kind == MemoChangeKind::Approve || c.kind == MemoChangeKind::SendBack) {
        return c.actor.role == StaffRole::Doctor && !waitsFor.isEmpty() &&
                       waitsFor == c.actor.login
                   ? WriteOutcome::Done
                   : WriteOutcome::NotPermitted;
    }
    // A memo that waits for a doctor is never confirmed by anyone else, even by the rule.
    if (c.kind == MemoChangeKind::Confirm && !waitsFor.isEmpty()) return WriteOutcome::NotPermitted;
    // A confirmation with a reason skips the author test, and only kConfirmedByRule passes
    // MemoInputProblem. Otherwise a non-doctor must be the first revision's person, compared by
    // the first space-separated word of ChangedBy.
    if (c.kind == MemoChangeKind::Confirm && c.note.reason.isEmpty()) {
        const QString author = ValueAt(q, 4).toString().section(u' ', 0, 0);
        const bool doctor = c.actor.role == StaffRole::Doctor;
        if (!doctor && (author.isEmpty() || author != c.actor.login))
            return WriteOutcome::NotPermitted;
    }
    return WriteOutcome::Done;
}

// A memo written on a doctor's behalf names an active doctor of the staff,
// not the writer.
bool DoctorToWriteFor(DbConnection& cn, const MemoChange& c) {
    // Approve and SendBack carry forDoctor set to the actor's own login by ApplyMemoChange, so
    // they are let through here before the self test below would refuse them.
    if (c.note.forDoctor.isEmpty() || c.kind == MemoChangeKind::Approve ||
        c.kind == MemoChangeKind::SendBack)
        return true;
    // Writing on one's own behalf is refused.
    if (c.note.forDoctor == c.actor.login) return false;
    QSqlQuery q = RunQuery(cn,
                           QStringLiteral("Select Count(*) From tblMasStaff Where Login = ? And "
                                          "Role = 'doctor' And Active = 1"),
                           {c.note.forDoctor});
    // Only a login counted at least once as an active doctor passes; an unknown login reads a
    // count of 0.
    return q.next() && q.value(0).toInt() > 0;
}

}  // namespace

WriteOutcome Refusal(DbConnection& cn, const MemoChange& change) {
    if (!DoctorToWriteFor(cn, change)) return WriteOutcome::NotPermitted;
    // An Insert has no row to check yet; Check would read key 0 and answer DeletedElsewhere.
    return change.kind == MemoChangeKind::Insert ? WriteOutcome::Done : Check(cn, change);
}

WriteOutcome Conflict(DbConnection& cn, const MemoChange& change) {
    const WriteOutcome found = Check(cn, change);
    // Refused for no reason to be seen now: another workstation got there first.
    return found == WriteOutcome::Done ? WriteOutcome::ChangedElsewhere : found;
}

namespace {

// A file's writer: the program appends the revision (the chain's digest
// taken here) and the access records itself, in the write transaction.
class FileWriter final : public RecordWriter {
  public:
    AppliedChange Write(DbConnection& cn, MemoChange& c,
                        const std::vector<PendingAccess>& queued) override {
        // Set only when a row was written or read, and it carries the content for the revision;
        // left empty, it means the statement missed its row.
        std::optional<QVariantList> row;
        qint32 key = c.mainKey;
        // A confirmed memo is refused before its row is touched (the row's
        // own guard would stop the statement, without saying why).
        if (const WriteOutcome refused = Refusal(cn, c);
            refused != WriteOutcome::Done && c.kind != MemoChangeKind::Restore) {
            // The queued access records are still written and committed, because ApplyMemoChange
            // drops them from the session queue once Write returns, whatever the outcome. Restore
            // is exempt: its Check says ChangedElsewhere whenever the row exists, and the Restore
            // case below handles that itself.
            WriteAccessRecords(cn, queued);
            CommitTransaction(cn);
            return {refused, key};
        }
        switch (c.kind) {
            case MemoChangeKind::Insert:
            case MemoChangeKind::Amend:
                // The new key goes into the change at once, so SettleUncertainSave can still
                // search for it after an unanswered COMMIT.
                key = c.mainKey = Insert(cn, c.record);
                row = MemoRowValues(cn, key);
                break;
            case MemoChangeKind::Confirm:
            case MemoChangeKind::Approve:
            case MemoChangeKind::SendBack:
                // These kinds leave the row alone; its current values feed the revision.
                row = MemoRowValues(cn, c.mainKey);
                break;
            case MemoChangeKind::Update:
            case MemoChangeKind::Revert: {
                // The change's texts go in with the key and the version read; an empty result from
                // UpdateMemoRow is handled as a missed row below.
                CommonRecord memo = c.record;
                memo.MainKey = c.mainKey;
                memo.RowVersion = c.versionRead;
                row = UpdateMemoRow(cn, memo);
                break;
            }
            case MemoChangeKind::Delete:
                // The row is read before deleting, so the delete revision keeps the content. The
                // delete matches only the version read, and any count other than one clears the
                // row so a conflict is reported.
                row = MemoRowValues(cn, c.mainKey);
                if (RunChange(cn,
                              QStringLiteral("Delete From tblDatCommon Where (MainKey = ?) "
                                             "And (RowVersion = ?)"),
                              {c.mainKey, c.versionRead}) != 1) {
                    row.reset();
                }
                break;
            case MemoChangeKind::Restore:
                // Brought back by another workstation meanwhile: nothing to do.
                if (MemoRowValues(cn, c.mainKey)) break;
                // The memo comes back under its old key, one version on from the one deleted.
                RunChange(cn, tables::MemoInsertKeyed(), RestoredRow(c));
                row = MemoRowValues(cn, c.mainKey);
                break;
        }
        // The change's own access record is appended to a copy, so the caller's queued list stays
        // as it was sent.
        std::vector<PendingAccess> records = queued;
        AppliedChange applied{WriteOutcome::Done, key};
        if (row) {
            const MemoChangeKindInfo& info = KindInfo(c.kind);
            AppendRevision(cn, key, info.action, *row, c.note);
            records.push_back(AccessRecordAt(c.at, ChartOf(*row), info.access));
        } else {
            // With no row, a restore found its memo already back; any other change asks Conflict
            // why.
            applied.outcome = c.kind == MemoChangeKind::Restore ? WriteOutcome::ChangedElsewhere
                                                                : Conflict(cn, c);
        }
        WriteAccessRecords(cn, records);
        CommitTransaction(cn);
        return applied;
    }

  private:
    // Values go in MemoInsert's column order: form, chart number, branch, date, then the category
    // texts.
    static qint32 Insert(DbConnection& cn, const CommonRecord& r) {
        QVariantList values{r.FormCode, r.KarteNo.value, r.KarteNoBranch.value, SqlDate(r.CreDate)};
        for (const QString& t : r.LText) values << SqlText(t);
        // The key the engine gave this very row, not the table's highest.
        std::optional<qlonglong> returned;
        ForEachRow(cn, tables::MemoInsert(), values,
                   [&](const RowReader& row) { returned = row.Value(0).toLongLong(); });
        if (!returned) throw AppError(err::DatabaseBase + 1, QStringLiteral("no key returned"));
        // A file's keys go on past the 32 bits a memo's key has.
        if (*returned > INT32_MAX) ThrowKeysExhausted(QStringLiteral("MainKey %1").arg(*returned));
        return qint32(*returned);
    }

    // The deleted memo's row with its key, one version on.
    static QVariantList RestoredRow(const MemoChange& c) {
        const CommonRecord& r = c.record;
        QVariantList values{c.mainKey, r.FormCode, r.KarteNo.value, r.KarteNoBranch.value,
                            SqlDate(r.CreDate)};
        for (const QString& t : r.LText) values << SqlText(t);
        // The stored version is one past the deleted one, as RevisionVersion records for Restore.
        values << c.versionRead + 1;
        return values;
    }
};

// The word for the kind's access action, used in the busy message to name what went unanswered.
QString KindWord(MemoChangeKind kind) { return AccessActionText(KindInfo(kind).access); }

}  // namespace

RecordWriter& FileRecordWriter() {
    // One writer without state, shared by every file session.
    static FileWriter writer;
    return writer;
}

QString MemoInputProblem(const MemoChange& change) {
    const MemoChangeKind k = change.kind;
    // Only the rule's own reason is accepted on a confirmation; an empty reason means a person
    // confirms.
    if (k == MemoChangeKind::Confirm && !change.note.reason.isEmpty() &&
        change.note.reason != QStringView(kConfirmedByRule))
        return QStringLiteral("確定の理由が正しくありません");
    if (k == MemoChangeKind::SendBack) {
        if (change.note.reason.trimmed().isEmpty())
            return QStringLiteral("差し戻しのコメントが入力されていません");
        if (change.note.reason.size() > kReasonLimit)
            return QStringLiteral("差し戻しのコメントは %1 文字までです").arg(kReasonLimit);
    }
    // These kinds carry no record of their own, so none of the checks below apply to them.
    if (k == MemoChangeKind::Delete || k == MemoChangeKind::Restore ||
        k == MemoChangeKind::Confirm || k == MemoChangeKind::Approve ||
        k == MemoChangeKind::SendBack)
        return {};
    const CommonRecord& r = change.record;
    if (k == MemoChangeKind::Amend) {
        if (change.note.original <= 0) return QStringLiteral("追記する元のメモがありません");
        if (change.note.reason.trimmed().isEmpty())
            return QStringLiteral("追記の理由が入力されていません");
        if (change.note.reason.size() > kReasonLimit)
            return QStringLiteral("追記の理由は %1 文字までです").arg(kReasonLimit);
    }
    // Update and Revert keep the row's category and chart number, so only new memos have these
    // checked; for example, a branch whose base differs from KarteNo is refused.
    if (k == MemoChangeKind::Insert || k == MemoChangeKind::Amend) {
        if (r.FormCode < 0 || r.FormCode >= kCategoryCount)
            return QStringLiteral("分類が正しくありません（%1）").arg(r.FormCode);
        if (r.KarteNoBranch.value < 0 || r.KarteNo != BaseOf(r.KarteNoBranch))
            return QStringLiteral("カルテ番号が合いません（%1 と %2）")
                .arg(r.KarteNo.value)
                .arg(r.KarteNoBranch.value);
    }
    // An empty date is allowed; a date that is set must parse and fall within 1900-01-01 to
    // 2099-12-31.
    if (!r.CreDate.isEmpty()) {
        const QDate d = ParseShortDate(r.CreDate);
        if (!d.isValid() || d < QDate(1900, 1, 1) || d > QDate(2099, 12, 31))
            return QStringLiteral("日付は 1900/01/01 から 2099/12/31 までです（%1）")
                .arg(r.CreDate);
    }
    // Each category's text is measured in UTF-16 units against the one shared limit, and the first
    // text that is too long is reported.
    for (const QString& t : r.LText) {
        if (t.size() > kMemoTextLimit)
            return QStringLiteral("メモが長すぎます（各欄 %L1 文字まで、%L2 文字あります）")
                .arg(kMemoTextLimit)
                .arg(t.size());
    }
    return {};
}

AppliedChange ApplyMemoChange(AppContext& ctx, MemoChange change) {
    DbSession& session = Session(ctx);
    // Who and when always come from the session and the clock, overwriting anything the caller put
    // in.
    change.actor = session.Acting();
    change.at = ctx.clock.Now();
    if (!change.actor.MayWrite()) {
        throw ToldError(err::PermissionDenied,
                        QStringLiteral("role may not write: ") + change.actor.login,
                        WriteRefusedMessage());
    }
    // A confirmation names its person: none without sign-in.
    const MemoChangeKind k = change.kind;
    // These kinds record a named person, and so does writing on a doctor's behalf.
    if ((k == MemoChangeKind::Confirm || k == MemoChangeKind::Amend ||
         k == MemoChangeKind::Approve || k == MemoChangeKind::SendBack ||
         !change.note.forDoctor.isEmpty()) &&
        !change.actor.SignedIn()) {
        throw ToldError(err::PermissionDenied, QStringLiteral("confirmation without sign-in"),
                        QStringLiteral("確定と追記は、サインインしているときに使えます。"));
    }
    // An approval or a send-back names the doctor who made it.
    if (k == MemoChangeKind::Approve || k == MemoChangeKind::SendBack)
        change.note.forDoctor = change.actor.login;
    // Input is checked after forDoctor is filled in and before any connection is taken, so a
    // refusal leaves the database untouched.
    if (const QString problem = MemoInputProblem(change); !problem.isEmpty()) {
        throw ToldError(err::InvalidProcedureCall, QStringLiteral("memo refused: ") + problem,
                        QStringLiteral("メモを保存できません: %1。\r\n画面の内容はそのままです。")
                            .arg(problem));
    }
    WaitCursorGuard wait(ctx.waitCursor);
    return WithSystemDb(ctx, [&](DbConnection& cn) {
        BeginTransaction(cn);
        session.memoWritten = true;
        auto& queue = session.pendingAccess;
        // A snapshot of the queue is what the writer sends. takeSent then removes just that many
        // records from the front, keeping any record queued while the write ran.
        const std::vector<PendingAccess> queued = queue;
        const auto takeSent = [&] {
            queue.erase(queue.begin(),
                        queue.begin() + qsizetype(std::min(queued.size(), queue.size())));
        };
        try {
            // Other exceptions pass through with the queue untouched, so its records go with the
            // next write.
            const AppliedChange applied = session.WriterFor(cn).Write(cn, change, queued);
            takeSent();
            return applied;
        } catch (const CommitUnanswered& e) {
            // The change is kept with an insert's new key, along with the records sent. The queue
            // keeps those records too, until SettleUncertainSave knows whether the COMMIT took.
            session.uncertainSave = UncertainSave{change, queued};
            const QString what = KindWord(change.kind);
            throw DatabaseBusy(
                e.detail(),
                QStringLiteral(
                    "データベースサーバー（%1）から%2の完了の知らせが届きませんでした。\r\n"
                    "画面の内容はそのままです。%2されたかどうかは、次にサーバーに"
                    "つながったときに確かめてお知らせします。")
                    .arg(e.Server(), what));
        }
    });
}

std::optional<SettledSave> SettleUncertainSave(AppContext& ctx) {
    auto& pending = Session(ctx).uncertainSave;
    if (!pending) return std::nullopt;
    const UncertainSave uncertain = *pending;
    const MemoChange& change = uncertain.change;
    const bool kept = WithSystemDb(ctx, [&](DbConnection& cn) {
        BeginTransaction(cn);
        // A COMMIT still under way there (waiting for its standby) holds the
        // chain's lock until it ends: what it did is seen once this is had.
        for (const QString& wait : tables::WaitForRevisionChain(cn.engine())) RunQuery(cn, wait);
        // The query matches the revision this change would have written: its action, the
        // RowVersion from RevisionVersion, and this workstation.
        QString sql = QStringLiteral(
            "Select Count(*) From tblDatRevision Where (MainKey = ?) And (Action = ?) "
            "And (RowVersion = ?) And (Workstation = ?)");
        QVariantList values{change.mainKey, KindInfo(change.kind).action, change.RevisionVersion(),
                            Workstation()};
        // Another workstation's change of the same version cannot be taken
        // for ours unless it wrote the very same thing.
        if (change.kind != MemoChangeKind::Delete) {
            // Is Not Distinct From lets a null date or text match a null value, which plain
            // equality never does.
            sql += QStringLiteral(" And (CreDate Is Not Distinct From ?)");
            values << SqlDate(change.record.CreDate);
            for (int k = 0; k < kCategoryCount; ++k) {
                sql +=
                    QStringLiteral(" And (%1 Is Not Distinct From ?)").arg(tables::TextColumn(k));
                values << SqlText(change.record.LText[k]);
            }
        }
        QSqlQuery q = RunQuery(cn, sql, values);
        const bool found = q.next() && q.value(0).toLongLong() > 0;
        CommitTransaction(cn);
        return found;
    });
    // Cleared only after the check has returned; a throw from WithSystemDb leaves the change
    // pending for the next call.
    pending.reset();
    // The access records that went with it are written already.
    auto& queue = Session(ctx).pendingAccess;
    const auto& sent = uncertain.accessSent;
    // The sent records are dropped only when they still head the queue unchanged, compared by
    // time, chart and action. An unsaved change leaves them queued to go with the next write.
    if (kept && sent.size() <= queue.size() &&
        std::equal(sent.begin(), sent.end(), queue.begin(), [](const auto& a, const auto& b) {
            return a.at == b.at && a.chart == b.chart && a.action == b.action;
        })) {
        queue.erase(queue.begin(), queue.begin() + qsizetype(sent.size()));
    }
    return SettledSave{uncertain, kept};
}

}  // namespace ondrel

namespace ondrel {

int ConfirmAfterHours(const QString& settingsFile) {
    bool ok = false;
    const int n =
        ReadIniString(settingsFile, QStringLiteral("Records"), QStringLiteral("ConfirmAfterHours"))
            .trimmed()
            .toInt(&ok);
    // Ten years at most: beyond that the rule means never.
    return ok && n > 0 ? std::min(n, 24 * 3650) : 0;
}

int ConfirmDueMemos(AppContext& ctx, int hours, const QDateTime& now, qint32& after, int batch) {
    constexpr int kConfirmsPerStep = 20;
    // Zero or fewer hours means the rule is off.
    if (hours <= 0) return 0;
    // The records' own clock text, compared as text (both engines write it so).
    const QString cutoff =
        now.addSecs(-qint64(hours) * 3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    struct Due {
        qint32 key, version;
    };
    std::vector<Due> due;
    qint32 last = after;
    bool any = false;
    WithSystemDb(ctx, [&](DbConnection& cn) {
        ForEachRow(
            cn,
            QStringLiteral(
                "Select c.MainKey, c.RowVersion, (Select r.ChangedAt From tblDatRevision r "
                "Where r.MainKey = c.MainKey Order By r.RevisionKey Desc Limit 1), "
                "(Select Count(*) From tblDatRevision r Where r.MainKey = c.MainKey "
                "And r.Action = '%1') From tblDatCommon c Where c.MainKey > ? "
                "Order By c.MainKey Limit %2")
                .arg(QLatin1String(tables::kConfirmAction))
                .arg(batch),
            {after}, [&](const RowReader& r) {
                // A few confirmations a step: the window waits for them.
                if (due.size() >= size_t(kConfirmsPerStep)) return;
                // Rows stop being taken at 20 due memos, so last stays at the 20th due memo's key
                // and the next step starts right after it.
                any = true;
                last = r.Value(0).toInt();
                const QString changed = r.Text(2);
                // A memo without a record (an import's) is not the rule's to judge.
                if (r.Value(3).toLongLong() == 0 && !changed.isEmpty() && changed < cutoff)
                    due.push_back({last, r.Value(1).toInt()});
            });
    });
    // A batch with no rows means the keys have run out, so the next step starts over from the
    // first memo.
    after = any ? last : 0;
    int confirmed = 0;
    for (const Due& d : due) {
        // Each confirmation is its own ApplyMemoChange with the version read here; one that met a
        // change or a refusal is simply not counted.
        MemoChange change(MemoChangeKind::Confirm, d.key, d.version);
        change.note.reason = QString::fromUtf16(kConfirmedByRule);
        // Changed or confirmed meanwhile: the next sweep looks again.
        if (ApplyMemoChange(ctx, change).outcome == WriteOutcome::Done) ++confirmed;
    }
    return confirmed;
}

}  // namespace ondrel
