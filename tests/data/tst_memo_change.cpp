/*
 * Tests every kind of memo change (insert, update, delete, revert, restore) through
 * ApplyMemoChange. Each test builds its own TestDbProgram, except the serverKnowsWho rows, which
 * share one clinic made on first use and dropped in cleanupTestCase. Prepare puts a memo where the
 * kind applies, Meanwhile plays another workstation's change, and applied then checks the outcome,
 * revision and access-log counts, the queued view, the stored text and the owner database's record
 * check. On a server it also covers COMMITs that go unanswered and are settled by
 * SettleUncertainSave. The remaining slots check refusal by role, input limits, what the server
 * lets each login do, and the server-side count of wrong passwords; server-only tests skip on
 * other engines.
 */
#include <QtTest>
#include <memory>

#include "admin/db_tool.h"
#include "core/app_error.h"
#include "data/memo_change.h"
#include "data/memo_store.h"
#include "data/revisions.h"
#include "data/session.h"
#include "data/staff.h"
#include "data/system_db.h"
#include "test_db.h"

using namespace ondrel;
using namespace ondrel::test;

// Every kind of memo change through its one door, on the engine this run
// is on (the _pg variant: the server's writer).
class TstMemoChange : public QObject {
    Q_OBJECT
  private slots:
    void applied_data();
    void applied();
    void roleThatMayNotWriteRefused_data();
    void roleThatMayNotWriteRefused();
    void memoInputChecked_data();
    void memoInputChecked();
    void serverKnowsWho_data();
    void serverKnowsWho();
    void serverCountsWrongPasswords();
    // Runs after the last slot, so the clinic shared by serverKnowsWho rows lives until every row
    // is done and is then released.
    void cleanupTestCase() { clinic_.reset(); }

  private:
    // One clinic for every row of serverKnowsWho: its people are made once.
    std::unique_ptr<TestDbProgram> clinic_;
};

// Lets QTest::addColumn and QFETCH carry MemoChangeKind in the data tables of applied and
// roleThatMayNotWriteRefused.
Q_DECLARE_METATYPE(ondrel::MemoChangeKind)

namespace {

// What another workstation did between reading the memo and the change.
enum class Before { Nothing, Changed, Deleted };
// How the change's COMMIT ends.
enum class Commit { Answered, UnansweredKept, UnansweredLost };

// The change to apply and the key of the memo Prepare stored first; for an insert, `key` is that
// earlier memo and not the change's target.
struct Setup {
    MemoChange change;
    qint32 key = 0;
};

// The record is for base chart 1234, branch 12345, category 0, which is the chart and branch
// Prepare's AddMemo uses, so every prepared change stays on one patient's page.
CommonRecord Typed(qint32 key, const QString& text) {
    CommonRecord r;
    r.MainKey = key;
    r.FormCode = 0;
    r.KarteNo = BaseChartNo(1234);
    r.KarteNoBranch = FullChartNo(12345);
    r.CreDate = QStringLiteral("2026/12/11");
    r.LText[0] = text;
    return r;
}

// A memo "前" (revision insert), brought to where `kind` applies: edited
// once for a revert (back to "前"), deleted for a restore.
Setup Prepare(TestDbProgram& p, MemoChangeKind kind) {
    // AddMemo stores the memo "前" in category 0 on branch 12345; its key is what update, delete,
    // revert and restore act on.
    Setup s;
    s.key = p.AddMemo(0, 12345, "2024-04-01", QStringLiteral("前"));
    switch (kind) {
        case MemoChangeKind::Insert:
            // An insert carries no key and no record key, so the new memo gets its key from the
            // database.
            s.change = {kind, 0, 0, Typed(0, QStringLiteral("新しい"))};
            break;
        case MemoChangeKind::Update:
            s.change = {kind, s.key, 0, Typed(s.key, QStringLiteral("後"))};
            break;
        case MemoChangeKind::Delete:
            // A delete carries only the key and version, with no record.
            s.change = {kind, s.key, 0};
            break;
        case MemoChangeKind::Revert: {
            // The memo must be edited once so that there is an older revision to go back to.
            if (UpdateCommon(*p.ctx, Typed(s.key, QStringLiteral("後"))) != WriteOutcome::Done)
                qFatal("update refused");
            // The first revision is the one holding "前", so the revert leaves the memo at its
            // original text.
            const Revision first = ReadRevisions(*p.ctx, s.key).front();
            s.change = {kind, s.key, 1, RevisionRecord(first)};
            break;
        }
        case MemoChangeKind::Restore: {
            // After the delete, the last revision is the deletion; its record supplies the
            // RowVersion and text, and its key names the revision the restore works from.
            if (DeleteCommon(*p.ctx, s.key, 0) != WriteOutcome::Done) qFatal("delete refused");
            const Revision deleted = ReadRevisions(*p.ctx, s.key).back();
            const CommonRecord memo = RevisionRecord(deleted);
            s.change = {kind, s.key, memo.RowVersion, memo, deleted.key};
            break;
        }
        // Any other kind ends the run here instead of building an empty change.
        default:
            qFatal("confirmations are tried in tst_confirm");
    }
    return s;
}

// Another workstation's change: the memo's next version, or gone (for a
// restore: restored by someone else first).
void Meanwhile(TestDbProgram& p, const Setup& s, Before before) {
    // With nothing in between, the change meets the memo exactly as Prepare left it.
    if (before == Before::Nothing) return;
    // For a restore, "changed" means another workstation restored the same deleted memo first, so
    // the change should find it already back.
    if (s.change.kind == MemoChangeKind::Restore) {
        const Revision deleted = ReadRevisions(*p.ctx, s.key).back();
        if (RestoreDeletedMemo(*p.ctx, deleted) != RestoreOutcome::Done) qFatal("restore refused");
        return;
    }
    // The memo is read again so that the other workstation's edit or delete starts from its
    // current RowVersion rather than the one the change holds.
    const auto memo = ReadCommon(*p.ctx, 0, BaseChartNo(1234), FetchMode::ByKey, s.key);
    if (before == Before::Changed) {
        // Only the text differs, yet the update still moves the stored version past the one in the
        // change.
        CommonRecord other = *memo;
        other.LText[0] = QStringLiteral("他の端末");
        if (UpdateCommon(*p.ctx, other) != WriteOutcome::Done) qFatal("update refused");
    } else if (DeleteCommon(*p.ctx, s.key, memo->RowVersion) != WriteOutcome::Done) {
        qFatal("delete refused");
    }
}

// Returns the first column of the statement's single row as a 64-bit count.
qint64 Count(const TestDbProgram& p, const QString& sql, const QVariantList& values = {}) {
    return p.Scalar(sql, values).toLongLong();
}

}  // namespace

// Builds 22 rows. Insert gets 3 (done, unanswered kept, unanswered lost), restore gets 4 with
// "restored elsewhere", and update, delete and revert get 5 each with "changed elsewhere" and
// "deleted elsewhere". An insert has no earlier memo for anyone to touch.
void TstMemoChange::applied_data() {
    QTest::addColumn<MemoChangeKind>("kind");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("commit");
    QTest::addColumn<int>("outcome");
    struct Kind {
        const char* name;
        MemoChangeKind kind;
    };
    const Kind kinds[] = {{"insert", MemoChangeKind::Insert},
                          {"update", MemoChangeKind::Update},
                          {"delete", MemoChangeKind::Delete},
                          {"revert", MemoChangeKind::Revert},
                          {"restore", MemoChangeKind::Restore}};
    // Names each row "kind, case", for example "delete, deleted elsewhere". The enums go in as int
    // because the columns are int.
    const auto row = [](const Kind& k, const char* what, Before before, Commit commit,
                        WriteOutcome outcome) {
        QTest::addRow("%s, %s", k.name, what)
            << k.kind << int(before) << int(commit) << int(outcome);
    };
    for (const Kind& k : kinds) {
        row(k, "done", Before::Nothing, Commit::Answered, WriteOutcome::Done);
        if (k.kind == MemoChangeKind::Restore) {
            row(k, "restored elsewhere", Before::Changed, Commit::Answered,
                WriteOutcome::ChangedElsewhere);
        } else if (k.kind != MemoChangeKind::Insert) {
            row(k, "changed elsewhere", Before::Changed, Commit::Answered,
                WriteOutcome::ChangedElsewhere);
            row(k, "deleted elsewhere", Before::Deleted, Commit::Answered,
                WriteOutcome::DeletedElsewhere);
        }
        row(k, "unanswered, kept", Before::Nothing, Commit::UnansweredKept, WriteOutcome::Done);
        row(k, "unanswered, lost", Before::Nothing, Commit::UnansweredLost, WriteOutcome::Done);
    }
}

void TstMemoChange::applied() {
    QFETCH(MemoChangeKind, kind);
    QFETCH(int, before);
    QFETCH(int, commit);
    QFETCH(int, outcome);
    const Commit ends = Commit(commit);
    // Only the server's writer can hold up a COMMIT, so the unanswered rows skip on other engines.
    if (ends != Commit::Answered && !OnServer()) QSKIP("a COMMIT goes unanswered on a server");
    TestDbProgram p;
    Setup s = Prepare(p, kind);
    Meanwhile(p, s, Before(before));
    // These baselines are taken after Meanwhile, so another workstation's writes are not counted
    // against the change.
    const qint64 revisions = Count(p, "Select Count(*) From tblDatRevision");
    const qint64 accesses = Count(p, "Select Count(*) From tblAccessLog");
    const QString action = KindInfo(kind).action;
    const QString countOfAction =
        QStringLiteral("Select Count(*) From tblDatRevision Where Action = ?");
    const qint64 ofAction = Count(p, countOfAction, {action});
    // A view queued before the change goes with it.
    QueueAccess(*p.ctx, FullChartNo(12346), AccessAction::Shown);

    // An answered change counts as kept, and its outcome alone decides. An unanswered one takes
    // both its keep decision and its key from the settled save.
    bool kept = true;
    qint32 key = s.key;
    if (ends == Commit::Answered) {
        const AppliedChange applied = ApplyMemoChange(*p.ctx, s.change);
        QCOMPARE(int(applied.outcome), outcome);
        // A new memo's key must come after the prepared memo's key.
        if (kind == MemoChangeKind::Insert) QVERIFY(applied.mainKey > s.key);
        key = applied.mainKey;
    } else {
        // The answer waited for 0.5 s, the COMMIT held up for 1.5 s.
        ShortBusyTimeout shortWait(*p.ctx, std::chrono::milliseconds(200),
                                   std::chrono::milliseconds(300));
        // The flag decides whether the stalled COMMIT ends up applied or discarded. The 1.5 s
        // stall matches the wait on the server's side below.
        p.StallNextCommit(ends == Commit::UnansweredKept, 1.5);
        try {
            (void)ApplyMemoChange(*p.ctx, s.change);
            QFAIL("the unanswered COMMIT was not told");
        } catch (const DatabaseBusy& e) {
            QVERIFY2(e.UserMessage().contains(QStringLiteral("完了の知らせが届きませんでした")),
                     qPrintable(e.UserMessage()));
        }
        QTest::qWait(1500);  // the server's own end of it
        // Once the server has finished its end, the save can be settled. The result says whether
        // it was kept and which change it was.
        const auto settled = SettleUncertainSave(*p.ctx);
        QVERIFY(settled);
        QCOMPARE(settled->kept, ends == Commit::UnansweredKept);
        QCOMPARE(settled->change.change.kind, kind);
        kept = settled->kept;
        // The key comes from the settled change, so the text check below reads the row that change
        // touched.
        key = settled->change.change.mainKey;
        QVERIFY(!SettleUncertainSave(*p.ctx));  // checked once
    }

    // For example, "update, changed elsewhere" expects ChangedElsewhere, and "restore, unanswered,
    // lost" settles as not kept. Both give done = false, so every count below must stay at its
    // baseline.
    const bool done = outcome == int(WriteOutcome::Done) && kept;
    // The change's revision and its access record, or nothing at all.
    QCOMPARE(Count(p, "Select Count(*) From tblDatRevision"), revisions + (done ? 1 : 0));
    QCOMPARE(Count(p, countOfAction, {action}), ofAction + (done ? 1 : 0));
    // The access log word for this kind must appear at least once when the change is done. The
    // check uses at least once because earlier writes in Prepare may have logged the same word.
    const QString word = AccessActionText(KindInfo(kind).access);
    const qint64 own = Count(p, "Select Count(*) From tblAccessLog Where Action = ?", {word});
    if (done) QVERIFY(own >= 1);
    // The view queued before went in the change's transaction, or stays
    // queued: never lost, never twice.
    QCOMPARE(Count(p, "Select Count(*) From tblAccessLog Where Action = ?",
                   {AccessActionText(AccessAction::Shown)}) +
                 qint64(Session(*p.ctx).pendingAccess.size()),
             qint64(1));
    // A done change adds to the access log overall, beyond its own kind's row.
    if (done) QVERIFY(Count(p, "Select Count(*) From tblAccessLog") > accesses);

    // The memo as the change left it.
    const QVariant text = p.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key});
    if (done) {
        switch (kind) {
            case MemoChangeKind::Insert:
                QCOMPARE(text.toString(), QStringLiteral("新しい"));
                break;
            case MemoChangeKind::Update:
                QCOMPARE(text.toString(), QStringLiteral("後"));
                break;
            case MemoChangeKind::Delete:
                QVERIFY(text.isNull());
                QCOMPARE(Count(p, "Select Count(*) From tblDatCommon Where MainKey = ?", {key}), 0);
                break;
            case MemoChangeKind::Revert:
            case MemoChangeKind::Restore:
                QCOMPARE(text.toString(), QStringLiteral("前"));
                break;
            default:
                QFAIL("not a kind of this table");
        }
    }
    // The owner's connection checks the stored records. VerifyRecords returning an empty list
    // means no row breaks its rules, whatever the outcome was.
    DbConnection owner;
    QVERIFY(OpenDbConnectionAt(p.OwnerDbPath(), owner));
    QCOMPARE(VerifyRecords(owner), QStringList());
}

// One row per kind, each checked both refused for a clerk and taken for a nurse.
void TstMemoChange::roleThatMayNotWriteRefused_data() {
    QTest::addColumn<MemoChangeKind>("kind");
    QTest::newRow("insert") << MemoChangeKind::Insert;
    QTest::newRow("update") << MemoChangeKind::Update;
    QTest::newRow("delete") << MemoChangeKind::Delete;
    QTest::newRow("revert") << MemoChangeKind::Revert;
    QTest::newRow("restore") << MemoChangeKind::Restore;
}

// A clerk reads and prints; the data layer refuses them any change, for
// every caller, before anything is sent. A nurse, then, writes.
void TstMemoChange::roleThatMayNotWriteRefused() {
    // The same prepared change is used twice: refused under the clerk, then applied under the
    // nurse.
    QFETCH(MemoChangeKind, kind);
    TestDbProgram p;
    const Setup s = Prepare(p, kind);
    const qint64 revisions = Count(p, "Select Count(*) From tblDatRevision");
    StaffMember clerk;
    clerk.login = QStringLiteral("clerk01");
    clerk.name = QStringLiteral("受付　花子");
    clerk.role = StaffRole::Clerk;
    clerk.active = true;
    // The clerk is signed in straight into the session, with no password check, so only the role
    // decides the refusal.
    Session(*p.ctx).SignIn(clerk);
    try {
        (void)ApplyMemoChange(*p.ctx, s.change);
        QFAIL("a clerk's change was taken");
    } catch (const ToldError& e) {
        QCOMPARE(e.UserMessage(), WriteRefusedMessage());
    }
    // No revision may be written by the refused attempt.
    QCOMPARE(Count(p, "Select Count(*) From tblDatRevision"), revisions);

    // Signed in as the program does it (on a server: a connection as them).
    QCOMPARE(tool::StaffAdd(p.OwnerDbPath(), "mcnurse", QStringLiteral("看護　一郎"), "nurse",
                            "pw-mcnurse-x"),
             QString());
    // The nurse's sign-in goes through SignInCheck on a system database connection, as the program
    // itself would.
    const SignInCheck::Result nurse = WithSystemDb(*p.ctx, [](DbConnection& cn) {
        return SignInCheck().Try(cn, QStringLiteral("mcnurse"), "pw-mcnurse-x");
    });
    QCOMPARE(nurse.outcome, SignInCheck::Outcome::SignedIn);
    Session(*p.ctx).SignIn(nurse.member);
    // The change the clerk could not make is taken unchanged once the nurse is the acting person.
    QCOMPARE(ApplyMemoChange(*p.ctx, s.change).outcome, WriteOutcome::Done);
    // The record names the person who acted, on either engine.
    QVERIFY(p.Scalar("Select ChangedBy From tblDatRevision Order By RevisionKey Desc Limit 1")
                .toString()
                .startsWith(QStringLiteral("mcnurse 看護　一郎")));
    // After sign-out the session has no acting person.
    Session(*p.ctx).SignOut();
    QVERIFY(!Session(*p.ctx).Acting().SignedIn());
}

// What the user brings in is checked before anything is sent, for every
// caller, with the reason told; the limits themselves are taken.
void TstMemoChange::memoInputChecked_data() {
    QTest::addColumn<MemoChangeKind>("kind");
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("branch");
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("told");  // empty: taken
    const auto insert = MemoChangeKind::Insert, update = MemoChangeKind::Update;
    // The text limit itself is taken; one character more is refused.
    const int most = kMemoTextLimit;
    // Categories -1 and 7 are refused, while 6 is taken in "at every limit".
    QTest::newRow("category 7") << insert << 7 << 1234 << 12345 << "2026/12/11" << 1 << "分類";
    QTest::newRow("category -1") << insert << -1 << 1234 << 12345 << "2026/12/11" << 1 << "分類";
    // Base 1014 with branch 12345 is refused as a mismatch, while 1234 with 12345 is taken.
    QTest::newRow("another patient's page")
        << insert << 0 << 1014 << 12345 << "2026/12/11" << 1 << "カルテ番号が合いません";
    QTest::newRow("negative chart") << insert << 0 << -1 << -5 << "2026/12/11" << 1 << "カルテ番号";
    // Dates outside the range are refused: 9999/12/31 and 1899/12/31 fail, while 2099/12/31 and
    // 1900/01/01 are taken.
    QTest::newRow("year 9999") << update << 0 << 1234 << 12345 << "9999/12/31" << 1 << "日付";
    QTest::newRow("year 1899") << insert << 0 << 1234 << 12345 << "1899/12/31" << 1 << "日付";
    QTest::newRow("a text too long")
        << update << 0 << 1234 << 12345 << "2026/12/11" << most + 1 << "長すぎます";
    QTest::newRow("at every limit") << insert << 6 << 1234 << 12345 << "2099/12/31" << most << "";
    QTest::newRow("the first day") << update << 0 << 1234 << 12345 << "1900/01/01" << 1 << "";
}

void TstMemoChange::memoInputChecked() {
    QFETCH(MemoChangeKind, kind);
    QFETCH(int, form);
    QFETCH(int, base);
    QFETCH(int, branch);
    QFETCH(QString, date);
    QFETCH(int, length);
    QFETCH(QString, told);
    TestDbProgram p;
    Setup s = Prepare(p, kind);
    // Edits the prepared change in place, so only the checked fields differ from a change that
    // would apply.
    CommonRecord& r = s.change.record;
    r.FormCode = form;
    r.KarteNo = BaseChartNo(base);
    r.KarteNoBranch = FullChartNo(branch);
    r.CreDate = date;
    // The text goes in the category's own slot. For an out-of-range form (7 or -1), it goes in
    // slot 0 so the index stays inside LText.
    r.LText[form >= 0 && form < kCategoryCount ? form : 0] = QString(length, u'字');
    const qint64 revisions = Count(p, "Select Count(*) From tblDatRevision");
    if (told.isEmpty()) {
        QCOMPARE(ApplyMemoChange(*p.ctx, s.change).outcome, WriteOutcome::Done);
        return;
    }
    try {
        (void)ApplyMemoChange(*p.ctx, s.change);
        QFAIL("taken");
    } catch (const ToldError& e) {
        // The message must give the reason and also tell the user that the screen's contents are
        // left as they are.
        QVERIFY2(e.UserMessage().contains(told) &&
                     e.UserMessage().contains(QStringLiteral("画面の内容はそのままです")),
                 qPrintable(e.UserMessage()));
    }
    // A refused change writes no revision.
    QCOMPARE(Count(p, "Select Count(*) From tblDatRevision"), revisions);
}

namespace {

// One statement as a login of the test server, on a connection of its own
// (no password: the workstations' own login); the server's refusal, empty
// when it was done.
QString AsLogin(const TestDbProgram& p, const QString& login, const QString& sql) {
    DbConnection cn;
    // With no login the connection keeps its default credentials. Otherwise the password is
    // "pw-<login>-x", the form the staff were added with.
    if (!login.isEmpty())
        cn.UseLogin(std::make_shared<const ServerLogin>(login, "pw-" + login.toUtf8() + "-x"));
    try {
        if (!OpenDbConnectionAt(p.DbPath(), cn)) return QStringLiteral("not opened");
        BeginTransaction(cn);
        // Statements are split on "; ", so a forged setting and the insert run as two statements
        // in one transaction.
        for (const QString& statement : sql.split(QStringLiteral("; "))) RunQuery(cn, statement);
        CommitTransaction(cn);
    } catch (const AppError& e) {
        // Any failure rolls back the whole transaction. It returns the server's detail, or
        // "refused" when there is none.
        cn.RollbackAndClose();
        return e.detail().isEmpty() ? QStringLiteral("refused") : e.detail();
    }
    return {};
}

// Inserts a category 0 memo on chart 1234, branch 12345 through the server's ondrel_memo_change.
// Every write row uses this same statement.
const QString kInsert = QStringLiteral(
    "Select ondrel_memo_change('insert', 0, 0, 0, 0, 1234, 12345, DATE '2026-12-11', "
    "'t', NULL, NULL, NULL, NULL, NULL, NULL, 'ws')");

}  // namespace

// What a login may do on the server is the server's to decide, from the
// login it checked: the workstations' own login, once sign-in is on, and a
// clerk write nothing, whatever the client sets; nobody reads a password.
void TstMemoChange::serverKnowsWho_data() {
    QTest::addColumn<QString>("login");  // empty: the workstations' own
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("refusal");  // empty: done
    // set_config with false keeps the setting for the whole session, not only the transaction, so
    // it is still in force when the insert runs.
    const QString forged =
        QStringLiteral("Select set_config('ondrel.staff', 'doctor01 院長', false); ");
    const QString denied = QStringLiteral("permission denied");
    QTest::newRow("workstation writes") << "" << kInsert << denied;
    QTest::newRow("workstation, person forged") << "" << forged + kInsert << denied;
    QTest::newRow("workstation reads memos") << ""
                                             << "Select Count(*) From tblDatCommon" << denied;
    QTest::newRow("workstation reads staff") << ""
                                             << "Select Login From tblMasStaff" << denied;
    QTest::newRow("workstation holds the chain")
        << ""
        << "Select 1 From tblChainLock For Update" << denied;
    QTest::newRow("workstation asks") << ""
                                      << "Select ondrel_sign_in_on()"
                                      << "";
    // A clerk's write is refused with a reason naming the clerk role rather than a permission
    // error.
    QTest::newRow("clerk writes") << "mcclerk" << kInsert << "clerk";
    QTest::newRow("clerk reads") << "mcclerk"
                                 << "Select Count(*) From tblDatCommon"
                                 << "";
    QTest::newRow("nurse imports phrases")
        << "mcnurse"
        << "Insert Into tblMasPhrase (Category, SortOrder, Phrase) Values (0, 1, 'x')" << denied;
    QTest::newRow("nurse names a category") << "mcnurse"
                                            << "Update tblMasSystemA Set Name01 = 'x'" << denied;
    QTest::newRow("nurse adds staff")
        << "mcnurse"
        << "Insert Into tblMasStaff Values ('x', 'X', 'admin', 1, NULL)" << denied;
    QTest::newRow("nurse reads failures") << "mcnurse"
                                          << "Select Count(*) From tblSignInFailure" << denied;
    // The nurse's insert is taken despite the forged name. The checks below require the revision
    // to name mcnurse.
    QTest::newRow("nurse, person forged") << "mcnurse" << forged + kInsert << "";
    QTest::newRow("admin edits phrases")
        << "mcadmin"
        << "Insert Into tblMasPhrase (Category, SortOrder, Phrase) Values (0, 1, 'x')"
        << "";
}

void TstMemoChange::serverKnowsWho() {
    if (!OnServer()) QSKIP("the server's own checks");
    QFETCH(QString, login);
    QFETCH(QString, sql);
    QFETCH(QString, refusal);
    // Each role's login is mc<role> with password pw-mc<role>-x, the form AsLogin rebuilds.
    if (!clinic_) {
        clinic_ = std::make_unique<TestDbProgram>();
        for (const char* role : {"nurse", "clerk", "admin"}) {
            const QString l = QStringLiteral("mc") + QLatin1String(role);
            QCOMPARE(tool::StaffAdd(clinic_->OwnerDbPath(), l, QStringLiteral("名前"),
                                    QLatin1String(role), "pw-" + l.toUtf8() + "-x"),
                     QString());
        }
    }
    const TestDbProgram& p = *clinic_;
    const qint64 revisions = p.Scalar("Select Count(*) From tblDatRevision").toLongLong();
    const QString told = AsLogin(p, login, sql);
    if (refusal.isEmpty()) {
        QVERIFY2(told.isEmpty(), qPrintable(told));
    } else {
        QVERIFY2(told.contains(refusal), qPrintable(told));
        // A refused statement must leave the revision count unchanged.
        QCOMPARE(p.Scalar("Select Count(*) From tblDatRevision").toLongLong(), revisions);
    }
    // Whatever the client set, the record names the login the server checked.
    QCOMPARE(p.Scalar("Select Count(*) From tblDatRevision Where ChangedBy Like '%doctor01%'")
                 .toLongLong(),
             qint64(0));
    // Only "nurse, person forged" meets both conditions. Its new revision must carry the checked
    // login and name, not the forged doctor.
    if (sql.contains(u"ondrel.staff") && refusal.isEmpty())
        QCOMPARE(p.Scalar("Select ChangedBy From tblDatRevision Order By RevisionKey Desc Limit 1")
                     .toString(),
                 QStringLiteral("mcnurse 名前"));
    // None of the staff added here has a stored password hash.
    QCOMPARE(
        p.Scalar("Select Count(*) From tblMasStaff Where PasswordHash Is Not Null").toLongLong(),
        qint64(0));
}

// Wrong passwords are counted by the server: another PC, or the program
// started again, finds the count where it was; the fifth makes the login
// wait, and each failure is in the access log once, written by the server.
void TstMemoChange::serverCountsWrongPasswords() {
    // Without a server the count lives in the running program, so there is nothing shared to test.
    if (!OnServer()) QSKIP("a file's count is the running program's");
    TestDbProgram p;
    QCOMPARE(
        tool::StaffAdd(p.OwnerDbPath(), "mcnurse", QStringLiteral("名前"), "nurse", "pw-mcnurse-x"),
        QString());
    // Each try opens its own system connection and a fresh SignInCheck, so any count that carries
    // over must come from the server.
    const auto tryOnce = [&](const char* login, const QByteArray& password) {
        // A check of its own each time: as if started anew.
        return WithSystemDb(*p.ctx, [&](DbConnection& cn) {
            return SignInCheck().Try(cn, QLatin1String(login), password);
        });
    };
    // The first kTries - 1 wrong passwords are each reported as wrong for a known login and
    // recorded.
    for (int i = 1; i < SignInCheck::kTries; ++i) {
        const SignInCheck::Result r = tryOnce("mcnurse", "wrong-password");
        QCOMPARE(r.outcome, SignInCheck::Outcome::Wrong);
        QVERIFY(r.knownLogin && r.recorded);
    }
    // An unknown login is reported as not known. Its failure is logged separately and does not
    // count toward mcnurse's total.
    QCOMPARE(tryOnce("nobody", "wrong-password").knownLogin, false);
    // The kTries-th wrong password is still reported as Wrong; the wait shows only on the next
    // try.
    QCOMPARE(tryOnce("mcnurse", "wrong-password").outcome, SignInCheck::Outcome::Wrong);
    // Even the right password is held back while the wait lasts, with a message about the seconds
    // remaining.
    const SignInCheck::Result waiting = tryOnce("mcnurse", "pw-mcnurse-x");
    QCOMPARE(waiting.outcome, SignInCheck::Outcome::Waiting);
    QVERIFY2(waiting.message.contains(QStringLiteral("秒はサインインできません")),
             qPrintable(waiting.message));
    // One access-log row per wrong password for mcnurse, kTries in all, and one for the unknown
    // login.
    QCOMPARE(
        p.Scalar("Select Count(*) From tblAccessLog Where Action = 'サインイン失敗（mcnurse）'")
            .toLongLong(),
        qint64(SignInCheck::kTries));
    QCOMPARE(p.Scalar("Select Count(*) From tblAccessLog Where Action = "
                      "'サインイン失敗（不明な職員ID）'")
                 .toLongLong(),
             qint64(1));
    // The wait over (as the server's clock would have it), the right password signs in.
    p.Exec("Update tblSignInFailure Set Until = Null");
    // With Until cleared the wait is over, and the right password signs in.
    QCOMPARE(tryOnce("mcnurse", "pw-mcnurse-x").outcome, SignInCheck::Outcome::SignedIn);
}

QTEST_MAIN(TstMemoChange)
#include "tst_memo_change.moc"
