#include <QProcess>
#include <QtTest>

#include "admin/db_tool.h"
#include "core/app_error.h"
#include "data/db_connection.h"
#include "data/memo_change.h"
#include "data/memo_search.h"
#include "data/memo_store.h"
#include "data/revisions.h"
#include "data/session.h"
#include "data/staff.h"
#include "data/system_db.h"
#include "test_db.h"

using namespace ondrel;
using namespace ondrel::test;

Q_DECLARE_METATYPE(ondrel::MemoChangeKind)

// 確定 and 追記 on the engine this run is on: who may, what a confirmed
// memo refuses (to the program, to a login's own SQL, to the owner's), and
// how amendments stand in the history and a report's range.
class TstConfirm : public QObject {
    Q_OBJECT
  private slots:
    void whoConfirms_data();
    void whoConfirms();
    void confirmedIsFinal();
    void amendments();
    void changedBehindTheBack();
    void olderDatabaseGainsConfirmations();
    void confirmedByRule();
    void ruleSetting_data();
    void ruleSetting();
    void writtenForADoctor_data();
    void writtenForADoctor();
    void waitingList();
};

namespace {

// The clinic's people; every password is "pw-", the login and "-x". Logins
// of their own: a server's logins are the whole cluster's.
const char* const kStaff[][3] = {
    {"cfdoc", "院長　太郎", "doctor"},  {"cfdoc2", "医師　五郎", "doctor"},
    {"cfnurse", "看護　花子", "nurse"}, {"cfnurse2", "看護　次郎", "nurse"},
    {"cfadmin", "管理　三郎", "admin"}, {"cfclerk", "受付　四郎", "clerk"}};

void AddStaff(const TestDbProgram& p) {
    for (const auto& s : kStaff) {
        const QString login = QLatin1String(s[0]);
        if (!tool::StaffAdd(p.OwnerDbPath(), login, QString::fromUtf8(s[1]), QLatin1String(s[2]),
                            "pw-" + login.toUtf8() + "-x")
                 .isEmpty())
            qFatal("staff not added");
    }
}

// Signed in as the program does it (on a server: a connection as them);
// an empty login signs out.
void As(TestDbProgram& p, const QString& login) {
    if (login.isEmpty()) {
        Session(*p.ctx).SignOut();
        return;
    }
    const SignInCheck::Result r = WithSystemDb(*p.ctx, [&](DbConnection& cn) {
        return SignInCheck().Try(cn, login, "pw-" + login.toUtf8() + "-x");
    });
    if (r.outcome != SignInCheck::Outcome::SignedIn) qFatal("not signed in");
    Session(*p.ctx).SignIn(r.member);
}

CommonRecord Typed(const QString& date, const QString& text) {
    CommonRecord r;
    r.FormCode = 0;
    r.KarteNo = BaseChartNo(1234);
    r.KarteNoBranch = FullChartNo(12345);
    r.CreDate = date;
    r.LText[0] = text;
    return r;
}

qint32 Write(TestDbProgram& p, const QString& date, const QString& text) {
    return InsertCommon(*p.ctx, Typed(date, text));
}

WriteOutcome Confirm(TestDbProgram& p, qint32 key, qint32 version = 0) {
    return ApplyMemoChange(*p.ctx, {MemoChangeKind::Confirm, key, version}).outcome;
}

AppliedChange Amend(TestDbProgram& p, qint32 original, const QString& date, const QString& text,
                    const QString& reason) {
    MemoChange change(MemoChangeKind::Amend, 0, 0, Typed(date, text));
    change.note.original = original;
    change.note.reason = reason;
    return ApplyMemoChange(*p.ctx, change);
}

// The user's message of a refusal told before anything is sent; empty when none.
template <typename F>
QString Told(F&& f) {
    try {
        f();
    } catch (const ToldError& e) {
        return e.UserMessage();
    }
    return {};
}

QStringList Verified(const TestDbProgram& p) {
    DbConnection owner;
    if (!OpenDbConnectionAt(p.OwnerDbPath(), owner)) return {QStringLiteral("not opened")};
    return VerifyRecords(owner);
}

// One statement on the owner's connection; the refusal's detail, empty when done.
QString OwnerRuns(const TestDbProgram& p, const QString& sql, const QVariantList& values = {}) {
    try {
        p.Exec(sql, values);
    } catch (const AppError& e) {
        return e.detail().isEmpty() ? QStringLiteral("refused") : e.detail();
    }
    return {};
}

}  // namespace

void TstConfirm::whoConfirms_data() {
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("actor");  // empty: nobody signed in
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("told");  // refused before anything is sent
    const int done = int(WriteOutcome::Done), no = int(WriteOutcome::NotPermitted);
    QTest::newRow("its author") << "cfnurse"
                                << "cfnurse" << done << "";
    QTest::newRow("a doctor, another's memo") << "cfnurse"
                                              << "cfdoc" << done << "";
    QTest::newRow("a nurse, the doctor's memo") << "cfdoc"
                                                << "cfnurse" << no << "";
    QTest::newRow("another nurse") << "cfnurse"
                                   << "cfnurse2" << no << "";
    QTest::newRow("an admin, not its author") << "cfnurse"
                                              << "cfadmin" << no << "";
    QTest::newRow("an admin, its author") << "cfadmin"
                                          << "cfadmin" << done << "";
    QTest::newRow("a clerk") << "cfnurse"
                             << "cfclerk" << done << "事務の職員";
    QTest::newRow("nobody signed in") << "cfnurse"
                                      << "" << done << "サインイン";
}

void TstConfirm::whoConfirms() {
    QFETCH(QString, author);
    QFETCH(QString, actor);
    QFETCH(int, outcome);
    QFETCH(QString, told);
    TestDbProgram p;
    AddStaff(p);
    As(p, author);
    const qint32 key = Write(p, QStringLiteral("2026/12/10"), QStringLiteral("所見"));
    As(p, actor);
    const qint64 revisions = p.Scalar("Select Count(*) From tblDatRevision").toLongLong();
    WriteOutcome got = WriteOutcome::Done;
    const QString message = Told([&] { got = Confirm(p, key); });
    QVERIFY2(told.isEmpty() ? message.isEmpty() : message.contains(told), qPrintable(message));
    if (!told.isEmpty()) {
        QCOMPARE(p.Scalar("Select Count(*) From tblDatRevision").toLongLong(), revisions);
        return;
    }
    QCOMPARE(int(got), outcome);
    const bool confirmed = got == WriteOutcome::Done;
    QCOMPARE(p.Scalar("Select Count(*) From tblDatRevision Where Action = 'confirm'").toLongLong(),
             qint64(confirmed ? 1 : 0));
    QCOMPARE(MarkOf(*p.ctx, key).confirmed.isEmpty(), !confirmed);
    // The access log (ondrel-db log) says so too.
    QCOMPARE(p.Scalar("Select Count(*) From tblAccessLog Where Action = ?",
                      {AccessActionText(AccessAction::Confirmed)})
                 .toLongLong(),
             qint64(confirmed ? 1 : 0));
    if (confirmed) {
        // The person who confirmed, as the history shows it.
        const QString name = QString::fromUtf8(
            std::find_if(std::begin(kStaff), std::end(kStaff),
                         [&](const auto& s) { return actor == QLatin1String(s[0]); })[0][1]);
        QVERIFY2(MarkOf(*p.ctx, key).confirmed.startsWith(QStringLiteral("確定 ")) &&
                     MarkOf(*p.ctx, key).confirmed.endsWith(u' ' + name),
                 qPrintable(MarkOf(*p.ctx, key).confirmed));
    }
    // The memo's row as it was, and the chain whole.
    QCOMPARE(p.Scalar("Select RowVersion From tblDatCommon Where MainKey = ?", {key}).toInt(), 0);
    QCOMPARE(Verified(p), QStringList());
}

// Once confirmed, no change of the memo is taken from anybody: the program's
// changes are refused with the reason, a login's own SQL and the server's
// function called by hand change nothing, and neither does the owner's SQL.
void TstConfirm::confirmedIsFinal() {
    TestDbProgram p;
    AddStaff(p);
    As(p, QStringLiteral("cfnurse"));
    const qint32 key = Write(p, QStringLiteral("2026/12/10"), QStringLiteral("前"));
    QCOMPARE(UpdateCommon(*p.ctx,
                          [&] {
                              CommonRecord r =
                                  Typed(QStringLiteral("2026/12/10"), QStringLiteral("中"));
                              r.MainKey = key;
                              return r;
                          }()),
             WriteOutcome::Done);
    const Revision first = ReadRevisions(*p.ctx, key).front();
    QCOMPARE(Confirm(p, key, 1), WriteOutcome::Done);
    const qint64 revisions = p.Scalar("Select Count(*) From tblDatRevision").toLongLong();

    CommonRecord changed = Typed(QStringLiteral("2026/12/10"), QStringLiteral("後"));
    changed.MainKey = key;
    changed.RowVersion = 1;
    for (const QString& who : {QStringLiteral("cfnurse"), QStringLiteral("cfdoc")}) {
        As(p, who);
        QCOMPARE(UpdateCommon(*p.ctx, changed), WriteOutcome::Confirmed);
        QCOMPARE(DeleteCommon(*p.ctx, key, 1), WriteOutcome::Confirmed);
        QCOMPARE(RevertToRevision(*p.ctx, first, 1), RestoreOutcome::Confirmed);
        QCOMPARE(Confirm(p, key, 1), WriteOutcome::Confirmed);
    }

    // The owner's own SQL is stopped by the memo's guard.
    QVERIFY(OwnerRuns(p, "Update tblDatCommon Set LText000 = 'x' Where MainKey = ?", {key})
                .contains(QStringLiteral("confirmed")));
    QVERIFY(OwnerRuns(p, "Delete From tblDatCommon Where MainKey = ?", {key})
                .contains(QStringLiteral("confirmed")));
    if (OnServer()) {
        // A person's login calling the server's function by hand: nothing.
        DbConnection cn;
        cn.UseLogin(std::make_shared<const ServerLogin>(QStringLiteral("cfdoc"), "pw-cfdoc-x"));
        QVERIFY(OpenDbConnectionAt(p.DbPath(), cn));
        for (const char* kind : {"update", "delete", "revert"}) {
            QSqlQuery q = RunQuery(
                cn,
                QStringLiteral("Select ondrel_memo_change(?, ?, 1, 0, 0, 1234, 12345, "
                               "DATE '2026-12-10', 'x', NULL, NULL, NULL, NULL, NULL, NULL, 'ws')"),
                {QLatin1String(kind), key});
            QVERIFY(q.next());
            QVERIFY2(q.value(0).isNull(), kind);
        }
    }
    QCOMPARE(p.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             QStringLiteral("中"));
    QCOMPARE(p.Scalar("Select Count(*) From tblDatRevision").toLongLong(), revisions);
    QCOMPARE(Verified(p), QStringList());
}

// An amendment needs a confirmed memo of its patient and category and a
// reason; it stands under its memo in the history, goes with it into a
// report's range, and is confirmed in turn. The memo itself never changes.
void TstConfirm::amendments() {
    TestDbProgram p;
    AddStaff(p);
    As(p, QStringLiteral("cfnurse"));
    const qint32 a = Write(p, QStringLiteral("2026/11/01"), QStringLiteral("元の所見"));
    const qint32 c = Write(p, QStringLiteral("2026/11/20"), QStringLiteral("別の日"));
    const QString date = QStringLiteral("2026/12/10");
    // Not confirmed yet; a reason blank or too long; another category.
    QCOMPARE(Amend(p, a, date, QStringLiteral("訂正"), QStringLiteral("誤記")).outcome,
             WriteOutcome::NotPermitted);
    QCOMPARE(Confirm(p, a), WriteOutcome::Done);
    QVERIFY(Told([&] {
                Amend(p, a, date, QStringLiteral("訂正"), QStringLiteral("　 "));
            }).contains(QStringLiteral("理由")));
    QVERIFY(Told([&] {
                Amend(p, a, date, QStringLiteral("訂正"), QString(kReasonLimit + 1, u'理'));
            }).contains(QStringLiteral("理由")));
    {
        MemoChange other(MemoChangeKind::Amend, 0, 0, Typed(date, QStringLiteral("訂正")));
        other.record.FormCode = 1;
        other.note = {a, QStringLiteral("誤記"), {}};
        QCOMPARE(ApplyMemoChange(*p.ctx, other).outcome, WriteOutcome::NotPermitted);
    }
    As(p, QStringLiteral("cfdoc"));
    const AppliedChange amended =
        Amend(p, a, date, QStringLiteral("訂正した所見"), QStringLiteral("誤記訂正"));
    QCOMPARE(amended.outcome, WriteOutcome::Done);
    const qint32 b = amended.mainKey;
    QCOMPARE(p.Scalar("Select Original From tblDatRevision Where MainKey = ?", {b}).toInt(), a);
    QCOMPARE(p.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {a}).toString(),
             QStringLiteral("元の所見"));
    // Confirmed in turn, by its author; then amended itself.
    QCOMPARE(Confirm(p, b), WriteOutcome::Done);
    const qint32 bb = Amend(p, b, date, QStringLiteral("さらに"), QStringLiteral("追加")).mainKey;

    // Under its memo, whatever its date: newest first and oldest first.
    const auto keys = [&](HistoryOrder order, const QDate& from = {}, const QDate& to = {}) {
        QList<qint32> out;
        for (const HistoryEntry& e : ReadHistory(*p.ctx, 0, BaseChartNo(1234), order, from, to))
            out << e.mainKey;
        return out;
    };
    QCOMPARE(keys(HistoryOrder::NewestFirst), (QList<qint32>{c, a, b, bb}));
    QCOMPARE(keys(HistoryOrder::OldestFirst), (QList<qint32>{a, b, bb, c}));
    // A range that holds the memo takes its amendments; one that holds only
    // an amendment takes it alone.
    const QDate nov1(2026, 11, 1), nov10(2026, 11, 10), dec1(2026, 12, 1), dec31(2026, 12, 31);
    QCOMPARE(keys(HistoryOrder::OldestFirst, nov1, nov10), (QList<qint32>{a, b, bb}));
    QCOMPARE(keys(HistoryOrder::OldestFirst, dec1, dec31), (QList<qint32>{b, bb}));
    QCOMPARE(keys(HistoryOrder::OldestFirst, QDate(2026, 11, 15), QDate(2026, 11, 30)),
             (QList<qint32>{c}));
    // The date list in the same order, with its marks.
    const std::vector<DateListRow> list = ReadDateList(*p.ctx, 0, BaseChartNo(1234));
    QCOMPARE(list.size(), size_t(4));
    QCOMPARE(list[1].mainKey, a);
    QCOMPARE(list[1].mark, QStringLiteral("確"));
    QCOMPARE(list[2].mark, QStringLiteral("追確"));
    QCOMPARE(list[3].mark, QStringLiteral("追"));
    QVERIFY(list[0].mark.isEmpty());

    // The report's text of a range: the memo, its confirmation, then its
    // amendment with who, when and why.
    const QString report =
        HistoryText(*p.ctx, 0, BaseChartNo(1234), HistoryOrder::OldestFirst, nov1, nov10);
    const QStringList lines = report.split(QStringLiteral("\r\n"));
    QVERIFY2(lines.size() > 8, qPrintable(report));
    QCOMPARE(lines[0], QStringLiteral("●2026/11/01 (日)"));
    QCOMPARE(lines[1], QStringLiteral("元の所見"));
    QVERIFY2(lines[2].startsWith(QStringLiteral("確定 ")) && lines[2].endsWith(u"看護　花子"),
             qPrintable(lines[2]));
    QVERIFY2(lines[4].startsWith(QStringLiteral("●追記 ")) &&
                 lines[4].endsWith(QStringLiteral(" 院長　太郎（理由：誤記訂正）")),
             qPrintable(lines[4]));
    QCOMPARE(lines[5], QStringLiteral("訂正した所見"));
    QVERIFY(report.contains(QStringLiteral("（理由：追加）")));
    QVERIFY(!report.contains(QStringLiteral("別の日")));
    // Search hits say which memos are final or amend another.
    SearchRequest request;
    request.text = QStringLiteral("所見");
    std::map<qint32, QString> marks;
    for (const SearchHit& h : SearchMemos(*p.ctx, request).hits) marks[h.mainKey] = h.mark;
    QCOMPARE(marks,
             (std::map<qint32, QString>{{a, QStringLiteral("確")}, {b, QStringLiteral("追確")}}));
    QCOMPARE(Verified(p), QStringList());
    // A copy keeps each revision's note, and with it its digest.
    const QString copy = p.Root() + "/copy.db";
    QCOMPARE(tool::CopyDatabase(p.OwnerDbPath(), copy), QString());
    QStringList findings;
    qint64 checked = 0;
    QCOMPARE(tool::VerifyDatabase(copy, &findings, &checked), QString());
    QCOMPARE(findings, QStringList());
}

// A confirmed memo changed by someone who first took its guard away is
// named by verify, as is a revision written after a confirmation.
void TstConfirm::changedBehindTheBack() {
    TestDbProgram p;
    AddStaff(p);
    As(p, QStringLiteral("cfnurse"));
    const qint32 key = Write(p, QStringLiteral("2026/12/10"), QStringLiteral("前"));
    QCOMPARE(Confirm(p, key), WriteOutcome::Done);
    if (OnServer()) {
        p.Exec("Alter Table tblDatCommon Disable Trigger trgConfirmed");
    } else {
        p.Exec("Drop Trigger trgConfirmedUPDATE");
    }
    p.Exec("Update tblDatCommon Set LText000 = '後' Where MainKey = ?", {key});
    const QStringList found = Verified(p);
    QCOMPARE(found.size(), 1);
    QVERIFY2(found[0].startsWith(QStringLiteral("メモ %1: 確定済み").arg(key)),
             qPrintable(found[0]));
}

// A database from before confirmations: a file gains their columns and its
// guard when the program opens it, a server is told at start and mended by
// init; both keep verifying, and confirm from then on.
void TstConfirm::olderDatabaseGainsConfirmations() {
    TestDbProgram p;
    AddStaff(p);
    As(p, QStringLiteral("cfnurse"));
    const qint32 key = Write(p, QStringLiteral("2026/12/10"), QStringLiteral("前"));
    As(p, {});
    QStringList older{"Drop Index idxDatRevisionForDoctor", "Drop Index idxDatRevisionForPatient",
                      "Alter Table tblDatRevision Drop Column ForDoctor",
                      "Alter Table tblDatRevision Drop Column Reason",
                      "Alter Table tblDatRevision Drop Column Original"};
    older << (OnServer() ? QStringList{"Drop Function ondrel_memo_confirmed(integer)",
                                       "Drop Trigger trgConfirmed On tblDatCommon"}
                         : QStringList{"Drop Trigger trgConfirmedUPDATE",
                                       "Drop Trigger trgConfirmedDELETE"});
    for (const QString& sql : older) p.Exec(sql);
    TestProgram q;
    q.ctx->settings.SystemDB = p.DbPath();
    if (OnServer()) {
        const QString told = DatabaseStartProblem(*q.ctx);
        QVERIFY2(told.contains(QStringLiteral("古い形式")), qPrintable(told));
        QProcess tool;
        tool.start(qEnvironmentVariable("ONDREL_TEST_BIN") + "/../../tools/ondrel-db",
                   {"init", p.OwnerDbPath()});
        QVERIFY(tool.waitForFinished(120000));
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(DatabaseStartProblem(*q.ctx), QString());
    } else {
        // Opened by a program that has not seen the file yet.
        QVERIFY(ReadCommon(*q.ctx, 0, BaseChartNo(1234), FetchMode::ByKey, key));
    }
    QCOMPARE(Verified(p), QStringList());
    As(p, QStringLiteral("cfnurse"));
    QCOMPARE(Confirm(p, key), WriteOutcome::Done);
    QVERIFY(OwnerRuns(p, "Update tblDatCommon Set LText000 = 'x' Where MainKey = ?", {key})
                .contains(QStringLiteral("confirmed")));
    QCOMPARE(Verified(p), QStringList());
}

// [Records] ConfirmAfterHours: the idle job confirms, for whoever is signed
// in, every memo last changed longer ago, once, saying it was the rule.
void TstConfirm::confirmedByRule() {
    TestDbProgram p;
    AddStaff(p);
    As(p, QStringLiteral("cfnurse"));
    const qint32 a = Write(p, QStringLiteral("2026/12/10"), QStringLiteral("一"));
    const qint32 b = Write(p, QStringLiteral("2026/12/10"), QStringLiteral("二"));
    As(p, QStringLiteral("cfdoc"));
    QCOMPARE(Confirm(p, b), WriteOutcome::Done);
    As(p, QStringLiteral("cfnurse2"));  // neither's author: the rule's confirmation is not theirs
    const QDateTime now = QDateTime::currentDateTime();
    qint32 after = 0;
    QCOMPARE(ConfirmDueMemos(*p.ctx, 24, now, after), 0);  // changed within the day
    // The sweep goes round: to its end, and from the start again.
    int confirmed = 0;
    after = 0;
    do {
        confirmed += ConfirmDueMemos(*p.ctx, 24, now.addDays(2), after, 1);
    } while (after != 0);
    QCOMPARE(confirmed, 1);
    QVERIFY2(MarkOf(*p.ctx, a).confirmed.startsWith(QStringLiteral("確定（自動） ")),
             qPrintable(MarkOf(*p.ctx, a).confirmed));
    QVERIFY(MarkOf(*p.ctx, b).confirmed.endsWith(QStringLiteral("院長　太郎")));
    QCOMPARE(ConfirmDueMemos(*p.ctx, 24, now.addDays(2), after), 0);  // once
    QCOMPARE(p.Scalar("Select Reason From tblDatRevision Where MainKey = ? And Action = "
                      "'confirm'",
                      {a})
                 .toString(),
             QStringLiteral("自動"));
    // Nobody passes another reason off as the rule's.
    MemoChange forged(MemoChangeKind::Confirm, a, 0);
    forged.note.reason = QStringLiteral("院長の指示");
    QVERIFY(Told([&] { ApplyMemoChange(*p.ctx, forged); }).contains(QStringLiteral("理由")));
    QCOMPARE(Verified(p), QStringList());
}

void TstConfirm::ruleSetting_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("hours");
    QTest::newRow("none") << "" << 0;
    QTest::newRow("never") << "ConfirmAfterHours=0" << 0;
    QTest::newRow("a day") << "ConfirmAfterHours=24" << 24;
    QTest::newRow("negative") << "ConfirmAfterHours=-5" << 0;
    QTest::newRow("not a number") << "ConfirmAfterHours=明日" << 0;
    QTest::newRow("beyond ten years") << "ConfirmAfterHours=999999" << 24 * 3650;
}

void TstConfirm::ruleSetting() {
    QFETCH(QString, line);
    QFETCH(int, hours);
    TestProgram q;
    q.WriteIniText({QStringLiteral("[Records]"), line});
    QCOMPARE(ConfirmAfterHours(q.IniPath()), hours);
}

namespace {

// A memo written by `writer` on `doctor`'s behalf (代行); its outcome.
AppliedChange WriteFor(TestDbProgram& p, const QString& writer, const QString& doctor,
                       const QString& text = QStringLiteral("代行の所見")) {
    As(p, writer);
    MemoChange change(MemoChangeKind::Insert, 0, 0, Typed(QStringLiteral("2026/12/10"), text));
    change.note.forDoctor = doctor;
    return ApplyMemoChange(*p.ctx, change);
}

}  // namespace

void TstConfirm::writtenForADoctor_data() {
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("doctor");  // written for
    QTest::addColumn<QString>("actor");
    QTest::addColumn<MemoChangeKind>("kind");
    QTest::addColumn<int>("outcome");  // of the write, then of the actor's change
    QTest::addColumn<QString>("told");
    const int done = int(WriteOutcome::Done), no = int(WriteOutcome::NotPermitted);
    const auto approve = MemoChangeKind::Approve, back = MemoChangeKind::SendBack,
               confirm = MemoChangeKind::Confirm;
    QTest::newRow("its doctor approves") << "cfnurse"
                                         << "cfdoc"
                                         << "cfdoc" << approve << done << "";
    QTest::newRow("its doctor sends it back") << "cfnurse"
                                              << "cfdoc"
                                              << "cfdoc" << back << done << "";
    QTest::newRow("another doctor approves") << "cfnurse"
                                             << "cfdoc"
                                             << "cfdoc2" << approve << no << "";
    QTest::newRow("its writer approves") << "cfnurse"
                                         << "cfdoc"
                                         << "cfnurse" << approve << no << "";
    QTest::newRow("its writer confirms") << "cfnurse"
                                         << "cfdoc"
                                         << "cfnurse" << confirm << no << "";
    QTest::newRow("its doctor confirms without approving") << "cfnurse"
                                                           << "cfdoc"
                                                           << "cfdoc" << confirm << no << "";
    QTest::newRow("a clerk approves") << "cfnurse"
                                      << "cfdoc"
                                      << "cfclerk" << approve << done << "事務の職員";
    QTest::newRow("written for a nurse") << "cfnurse"
                                         << "cfnurse2"
                                         << "" << approve << no << "";
    QTest::newRow("a doctor for themself") << "cfdoc"
                                           << "cfdoc"
                                           << "" << approve << no << "";
}

// Who ends the wait of a memo written on a doctor's behalf, on either
// engine; the server's function refuses a login's own call the same.
void TstConfirm::writtenForADoctor() {
    QFETCH(QString, writer);
    QFETCH(QString, doctor);
    QFETCH(QString, actor);
    QFETCH(MemoChangeKind, kind);
    QFETCH(int, outcome);
    QFETCH(QString, told);
    TestDbProgram p;
    AddStaff(p);
    const AppliedChange written = WriteFor(p, writer, doctor);
    if (actor.isEmpty()) {  // the write itself is what is refused
        QCOMPARE(int(written.outcome), outcome);
        QCOMPARE(p.Scalar("Select Count(*) From tblDatCommon").toLongLong(), qint64(0));
        return;
    }
    QCOMPARE(written.outcome, WriteOutcome::Done);
    const qint32 key = written.mainKey;
    QVERIFY(MarkOf(*p.ctx, key).waiting.startsWith(QStringLiteral("未承認（代行：")));
    As(p, actor);
    MemoChange change(kind, key, 0);
    if (kind == MemoChangeKind::SendBack)
        change.note.reason = QStringLiteral("用量を確認して下さい");
    WriteOutcome got = WriteOutcome::Done;
    const QString message = Told([&] { got = ApplyMemoChange(*p.ctx, change).outcome; });
    QVERIFY2(told.isEmpty() ? message.isEmpty() : message.contains(told), qPrintable(message));
    if (!told.isEmpty()) return;
    QCOMPARE(int(got), outcome);
    const MemoMark mark = MarkOf(*p.ctx, key);
    if (got == WriteOutcome::Done && kind == MemoChangeKind::Approve) {
        QVERIFY2(mark.confirmed.startsWith(QStringLiteral("承認 ")), qPrintable(mark.confirmed));
        QVERIFY(mark.waiting.isEmpty());
        // Final now, for everyone.
        CommonRecord r = Typed(QStringLiteral("2026/12/10"), QStringLiteral("後"));
        r.MainKey = key;
        QCOMPARE(UpdateCommon(*p.ctx, r), WriteOutcome::Confirmed);
    } else if (got == WriteOutcome::Done) {
        QVERIFY2(mark.sentBack && mark.waiting.contains(QStringLiteral("用量を確認")),
                 qPrintable(mark.waiting));
    } else {
        QVERIFY(mark.confirmed.isEmpty());
        QVERIFY(mark.waiting.startsWith(QStringLiteral("未承認")));
    }
    if (OnServer() && got == WriteOutcome::NotPermitted) {
        // The same asked of the server by the actor's own login: nothing.
        DbConnection cn;
        cn.UseLogin(std::make_shared<const ServerLogin>(actor, "pw-" + actor.toUtf8() + "-x"));
        QVERIFY(OpenDbConnectionAt(p.DbPath(), cn));
        QSqlQuery q = RunQuery(
            cn,
            QStringLiteral("Select ondrel_memo_change(?, ?, 0, 0, 0, 1234, 12345, NULL, NULL, "
                           "NULL, NULL, NULL, NULL, NULL, NULL, 'ws', NULL, ?::text)"),
            {KindInfo(kind).action, key,
             kind == MemoChangeKind::SendBack ? QVariant(QStringLiteral("x")) : QVariant()});
        QVERIFY(q.next());
        QVERIFY(q.value(0).isNull());
    }
    QCOMPARE(Verified(p), QStringList());
}

// A doctor's list of what waits for them, the tool's of everyone's; the
// clinic's rule never confirms a memo written on a doctor's behalf.
void TstConfirm::waitingList() {
    TestDbProgram p;
    AddStaff(p);
    const qint32 a = WriteFor(p, QStringLiteral("cfnurse"), QStringLiteral("cfdoc"),
                              QStringLiteral("一行目\r\n二行目"))
                         .mainKey;
    const qint32 b = WriteFor(p, QStringLiteral("cfnurse"), QStringLiteral("cfdoc2")).mainKey;
    const qint32 c = WriteFor(p, QStringLiteral("cfnurse2"), QStringLiteral("cfdoc")).mainKey;
    const auto keys = [&](const QString& doctor, bool sentBack) {
        QList<qint32> out;
        for (const PendingMemo& m : ReadPendingMemos(*p.ctx, doctor, sentBack)) out << m.mainKey;
        return out;
    };
    QCOMPARE(keys(QStringLiteral("cfdoc"), false), (QList<qint32>{a, c}));
    QCOMPARE(keys({}, false), (QList<qint32>{a, b, c}));
    const PendingMemo first = ReadPendingMemos(*p.ctx, QStringLiteral("cfdoc"), false).front();
    QCOMPARE(first.firstLine, QStringLiteral("一行目"));
    QCOMPARE(first.writer, QStringLiteral("看護　花子"));
    QCOMPARE(first.patientName, QStringLiteral("山田　太郎"));
    As(p, QStringLiteral("cfdoc"));
    QCOMPARE(ApplyMemoChange(*p.ctx, {MemoChangeKind::Approve, a, 0}).outcome, WriteOutcome::Done);
    MemoChange back(MemoChangeKind::SendBack, c, 0);
    back.note.reason = QStringLiteral("日付を確認");
    QCOMPARE(ApplyMemoChange(*p.ctx, back).outcome, WriteOutcome::Done);
    QCOMPARE(keys(QStringLiteral("cfdoc"), false), QList<qint32>());
    QCOMPARE(keys(QStringLiteral("cfdoc"), true), QList<qint32>{c});
    // Edited by its writer after it came back: it waits again.
    As(p, QStringLiteral("cfnurse2"));
    MemoChange again(MemoChangeKind::Update, c, 0,
                     Typed(QStringLiteral("2026/12/10"), QStringLiteral("直した")));
    again.note.forDoctor = QStringLiteral("cfdoc");
    QCOMPARE(ApplyMemoChange(*p.ctx, again).outcome, WriteOutcome::Done);
    QCOMPARE(keys(QStringLiteral("cfdoc"), false), QList<qint32>{c});
    // ondrel-db pending: the same, for one doctor or for all.
    const auto pending = [&](const QStringList& more) {
        QProcess tool;
        tool.start(qEnvironmentVariable("ONDREL_TEST_BIN") + "/../../tools/ondrel-db",
                   QStringList{"pending", p.OwnerDbPath()} + more);
        tool.waitForFinished(60000);
        return QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    };
    const QStringList mine = pending({"--doctor", "cfdoc"});
    QCOMPARE(mine.size(), 2);
    QVERIFY2(
        mine[1].startsWith(QStringLiteral("2026/12/10\t1234-5\t山田　太郎\t1\t看護　次郎\tcfdoc\t"
                                          "未承認\t直した")),
        qPrintable(mine[1]));
    QCOMPARE(pending({}).size(), 3);
    // The rule leaves every one of them.
    qint32 after = 0;
    QCOMPARE(ConfirmDueMemos(*p.ctx, 1, QDateTime::currentDateTime().addDays(2), after), 0);
    QCOMPARE(Verified(p), QStringList());
}

QTEST_MAIN(TstConfirm)
#include "tst_confirm.moc"
