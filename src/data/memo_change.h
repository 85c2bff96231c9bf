#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "core/records.h"
#include "data/access_log.h"
#include "data/revisions.h"
#include "data/staff.h"

namespace ondrel {

struct AppContext;
class DbConnection;

// Every way a memo's row changes. Each kind names its revision's action and
// its access record; a new way of changing a memo is one more kind.
// Confirm leaves the row as it is and makes it final; Amend is a new memo
// that amends a confirmed one (whose row stays untouched).
// Approve is a doctor's confirmation of a memo written on their behalf
// (note.forDoctor of its insert or update); SendBack returns it to its
// writer with a comment (note.reason), the row untouched.
enum class MemoChangeKind {
    Insert,
    Update,
    Delete,
    Revert,
    Restore,
    Confirm,
    Amend,
    Approve,
    SendBack
};

struct MemoChangeKindInfo {
    MemoChangeKind kind;
    QString action;       // the revision's Action: insert, update, delete, revert, restore,
                          // confirm, amend
    AccessAction access;  // its access record: 保存, 削除, 復元, 確定, 追記
};
const MemoChangeKindInfo& KindInfo(MemoChangeKind kind);
const std::vector<MemoChangeKindInfo>& MemoChangeKinds();

// One change of a memo, as asked for:
// - Insert: `record` (its key and version are not read);
// - Update, Revert: `record`'s date and texts onto memo `mainKey` while it is
//   still at `versionRead`;
// - Delete: memo `mainKey` while still at `versionRead`;
// - Restore: memo `mainKey` back from its delete revision `revisionKey`
//   (`record` its content then, `versionRead` its version then);
// - Confirm: memo `mainKey` made final while still at `versionRead`;
// - Amend: `record` as a new memo amending confirmed memo `note.original`
//   for `note.reason`;
// - Approve, SendBack: memo `mainKey`, waiting for the person signed in,
//   while still at `versionRead` (SendBack: `note.reason` its comment).
// An Insert or Update with `note.forDoctor` is written on that doctor's
// behalf (代行): it waits for their approval.
// `actor` and `at` are filled in by ApplyMemoChange from the session and
// the clock: callers never say who acts, nor when.
struct MemoChange {
    MemoChange() = default;
    MemoChange(MemoChangeKind kind, qint32 mainKey, qint32 versionRead, CommonRecord record = {},
               qint64 revisionKey = 0)
        : kind(kind),
          mainKey(mainKey),
          versionRead(versionRead),
          record(std::move(record)),
          revisionKey(revisionKey) {}

    MemoChangeKind kind = MemoChangeKind::Update;
    qint32 mainKey = 0;
    qint32 versionRead = 0;
    CommonRecord record;
    qint64 revisionKey = 0;
    RevisionNote note;
    Actor actor;
    QDateTime at;  // when it is made (the context's clock)

    // The RowVersion the change's revision records.
    qint32 RevisionVersion() const;
};

// What a memo brought in by the user must be, on both engines (the
// server's function checks the same for whoever calls it): a category
// 0–6, a base number that is its branch's, a date 1900–2099 (or none),
// texts of at most kMemoTextLimit characters each (as an import takes
// them: one limit for every way in). Empty: none of that.
inline constexpr int kMemoTextLimit = 1000000;
// An amendment's reason: required, at most this many characters.
inline constexpr int kReasonLimit = 200;
// The reason of a confirmation made by the clinic's rule ([Records]
// ConfirmAfterHours); any person signed in may make it.
inline constexpr char16_t kConfirmedByRule[] = u"自動";
QString MemoInputProblem(const MemoChange& change);

// Confirmed: the memo is final (no change of it is taken; an amendment
// needs a confirmed original). NotPermitted: only its author or a doctor
// confirms a memo, only the doctor it waits for approves or sends it back,
// and one that waits is not confirmed otherwise.
enum class WriteOutcome { Done, ChangedElsewhere, DeletedElsewhere, Confirmed, NotPermitted };

// What a change did. `mainKey`: the memo's key (an insert's new one).
struct AppliedChange {
    WriteOutcome outcome = WriteOutcome::Done;
    qint32 mainKey = 0;
};

// Writes one memo change with its revision and access record, in one
// transaction, through the session's writer (the program's own chain on a
// file, the server's function on a server). The access records queued
// before it go in the same transaction. A COMMIT whose answer never came
// is kept for SettleUncertainSave and told as a DatabaseBusy. A person
// whose role may not write is refused (a ToldError) before anything is sent.
AppliedChange ApplyMemoChange(AppContext& ctx, MemoChange change);

// Writes a change in the caller's open transaction and commits it; a
// writer is chosen by the session, once a connection's engine is known.
class RecordWriter {
  public:
    virtual ~RecordWriter() = default;
    // The queued access records go with the change; the change's own access
    // record is the writer's to add. Commits (a CommitUnanswered when its
    // answer never comes); an insert's key is put into change.mainKey as soon
    // as it is known, so that an unanswered COMMIT can be looked for.
    virtual AppliedChange Write(DbConnection& cn, MemoChange& change,
                                const std::vector<PendingAccess>& queued) = 0;
};
RecordWriter& FileRecordWriter();
RecordWriter& ServerRecordWriter();

// A change whose COMMIT went unanswered (kept by the session): what
// identifies its revision if the server kept it, and the access records
// that went with it.
struct UncertainSave {
    MemoChange change;
    std::vector<PendingAccess> accessSent;
};

// What the records refuse a change before it is written (Done: it may go):
// a memo confirmed, one that waits for a doctor, a doctor who is not one.
WriteOutcome Refusal(DbConnection& cn, const MemoChange& change);

// Why a change found no row of the version read (its row changed or gone),
// or was refused (the memo confirmed; a confirmation not the person's).
WriteOutcome Conflict(DbConnection& cn, const MemoChange& change);

// A change whose COMMIT the server never answered, checked once it answers:
// whether its revision is there. nullopt when none waits; a server that
// still cannot be reached throws as any command, and the change stays to
// be checked.
struct SettledSave {
    UncertainSave change;
    bool kept = false;
};
std::optional<SettledSave> SettleUncertainSave(AppContext& ctx);

// [Records] ConfirmAfterHours: memos last changed longer ago are confirmed
// by the program's idle job; 0 (the default) never.
int ConfirmAfterHours(const QString& settingsFile);
// One step of that job: the memos after key `after` (a batch of them, in key
// order) that were last changed more than `hours` before `now` and are not
// confirmed, confirmed by rule, each its own change (at most 20 a step).
// `after` moves on (0 again at the end). How many were confirmed.
int ConfirmDueMemos(AppContext& ctx, int hours, const QDateTime& now, qint32& after,
                    int batch = 500);

// What the user is told when a person's role may not change memos.
QString WriteRefusedMessage();
// … when the memo is confirmed, and when a confirmation is not theirs to make.
QString ConfirmedMessage();
QString ConfirmRefusedMessage();
QString ApproveRefusedMessage();

}  // namespace ondrel
