/*
 * Exercises the database connection layer. Opening refuses anything that is not a database and
 * leaves the file untouched, a failure on an unopened connection reaches the error prompt, value
 * helpers map null and empty input, and closing can be repeated. Two tests run a second thread
 * that holds a write lock through the raw sqlite3 API, so an insert on the program's own
 * connection must wait, either long enough to succeed or until a shortened busy timeout throws.
 * The last tests pin name extraction from a record's person text and a text decoder that must
 * match QString::fromUtf8 exactly. Each test builds its own TestDbProgram, so no state carries
 * over between tests.
 */
#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>
#include <thread>

#include "core/app_error.h"
#include "data/db_connection.h"
#include "data/memo_store.h"
#include "data/session.h"
#include "test_db.h"

using namespace ondrel;
using namespace ondrel::test;

class TstConnection : public QObject {
    Q_OBJECT
  private slots:
    void refusesWhatIsNoDatabase_data();
    void refusesWhatIsNoDatabase();
    void statementOnUnopenedConnectionReachesErrorReport();
    void literalsAndFieldValues();
    void tableFieldList();
    void closeIsHarmless();
    void writerWaitsForAnotherWriter();
    void writerGivesUpAfterTheBusyTimeout();
    void personNameOfARecord_data();
    void personNameOfARecord();
    void storedTextAsQtDecodesIt_data();
    void storedTextAsQtDecodesIt();
};

// Each row names how the path is prepared in refusesWhatIsNoDatabase, and no row yields an
// openable database.
void TstConnection::refusesWhatIsNoDatabase_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("text file") << "text";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("unreadable file") << "unreadable";
}

void TstConnection::refusesWhatIsNoDatabase() {
    QFETCH(QString, kind);
    // Permission bits do not stop the superuser from reading, so the unreadable case would not
    // test a refusal.
    if (kind == u"unreadable" && ::geteuid() == 0) QSKIP("root reads every file");
    TestDbProgram p;
    QString path = p.Root() + "/x.db";
    if (kind == u"folder") QDir().mkpath(path);
    if (kind == u"text") WriteBytes(path, QByteArray(4096, 'x'));
    if (kind == u"empty") WriteBytes(path, {});
    if (kind == u"unreadable") {
        // A real database with its read permission taken away, so only the permission and not the
        // content can cause the refusal.
        QFile::copy(p.DbPath(), path);
        QFile::setPermissions(path, QFileDevice::WriteOwner);
    }
    // Captured before opening, so the last check proves that the failed open wrote nothing, not
    // even into the empty file.
    const QByteArray before = ReadBytes(path);
    DbConnection cn;
    QVERIFY(!OpenDbConnectionAt(path, cn));
    QVERIFY(!cn.IsOpen());
    QCOMPARE(QFile::exists(path), kind != u"missing");  // never created
    QCOMPARE(ReadBytes(path), before);
}

void TstConnection::statementOnUnopenedConnectionReachesErrorReport() {
    TestDbProgram p;
    // Points the settings at a file that does not exist, so the read's connection never opens.
    p.ctx->settings.SystemDB = p.Root() + "/gone.db";
    QVERIFY_THROWS_EXCEPTION(ProgramEnded,
                             ReadCommon(*p.ctx, 0, BaseChartNo(1), FetchMode::Latest, 0));
    // The prompt shown before the program ends must carry the numbered open-failure message at its
    // end.
    QVERIFY(p.prompter.shown.back().text.endsWith(
        QStringLiteral("(3014) データベース ファイルを開けません。")));
    // Reporting the failure must not leave a new database file behind.
    QVERIFY(!QFile::exists(p.Root() + "/gone.db"));
}

void TstConnection::literalsAndFieldValues() {
    // Both the null and the empty string become SQL null, so a blank text is never written as
    // such.
    QVERIFY(SqlText(QString()).isNull());
    QVERIFY(SqlText(QStringLiteral("")).isNull());
    // A single quote comes back as it went in, not doubled.
    QCOMPARE(SqlText(QStringLiteral("it's")).toString(), QStringLiteral("it's"));
    QVERIFY(SqlDate(QString()).isNull());
    QCOMPARE(SqlDate(QStringLiteral("2024/04/01")).toDate(), QDate(2024, 4, 1));
    QCOMPARE(NullToEmpty(QVariant()), QString());
    QCOMPARE(NullToEmpty(QVariant(42)), QStringLiteral("42"));
    // Dates are rendered with slashes, the same form SqlDate reads.
    QCOMPARE(NullToEmpty(QVariant(QDate(2024, 4, 1))), QStringLiteral("2024/04/01"));
}

void TstConnection::tableFieldList() {
    TestDbProgram p;
    p.Exec("Create Table one (only_col TEXT)");
    DbConnection cn;
    QVERIFY(OpenDbConnectionAt(p.DbPath(), cn));
    // Column names come back in declared order, joined by a comma and a space, and an unknown
    // table yields the empty string.
    QCOMPARE(TableFieldList(cn, "one"), QStringLiteral("only_col"));
    QCOMPARE(
        TableFieldList(cn, "tblDatCommon"),
        QStringLiteral("MainKey, FormCode, KarteNo, KarteNoBranch, CreDate, LText000, LText001, "
                       "LText002, LText003, LText004, LText005, LText006, RowVersion"));
    QCOMPARE(TableFieldList(cn, "no_such_table"), QString());
}

void TstConnection::closeIsHarmless() {
    DbConnection empty;
    // Closing a connection that was never opened must do nothing.
    CloseDbConnection(empty);
    QVERIFY(!empty.HoldsConnection());
    TestDbProgram p;
    DbConnection cn;
    QVERIFY(OpenDbConnectionAt(p.DbPath(), cn));
    CloseDbConnection(cn);
    QVERIFY(!cn.IsOpen());
    // A second close and a rollback on a closed connection must both pass quietly.
    CloseDbConnection(cn);
    cn.RollbackAndClose();  // nothing in progress: nothing reported
}

namespace {
// Another program (the chart system) holding the write lock for a while.
void HoldWriteLock(const QString& path, int ms, std::atomic<bool>* locked) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // BEGIN IMMEDIATE takes the write lock at once, and the flag is set only after the UPDATE, so
    // the caller's spin loop ends only once the lock is really held. Return codes are not checked.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "UPDATE tblMasSystemA SET Name01 = 'held'", nullptr, nullptr, nullptr);
    *locked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // The lock is released only here, ms milliseconds after the flag was set.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}
}  // namespace

void TstConnection::writerWaitsForAnotherWriter() {
    TestDbProgram p;
    std::atomic<bool> locked = false;
    // 800 ms is well inside the default busy timeout, so the insert should block and then succeed.
    std::thread other(HoldWriteLock, p.DbPath(), 800, &locked);
    while (!locked) std::this_thread::yield();
    const CommonRecord r{0, 0, BaseChartNo(1234), FullChartNo(12345), QStringLiteral("2026/12/10"),
                         {}};
    QElapsedTimer t;
    t.start();
    QVERIFY(InsertCommon(*p.ctx, r) > 0);  // waits, then writes
    other.join();
    // No prompt means the wait was silent, and both transactions' writes survive.
    QVERIFY(p.prompter.shown.empty());
    QCOMPARE(p.Scalar("Select Count(*) From tblDatCommon").toInt(), 1);
    QCOMPARE(p.Scalar("Select Name01 From tblMasSystemA").toString(), QStringLiteral("held"));
}

// The program gives another program 5 s, as the Windows program's engine
// did; the wait itself is had under a short timeout of this session's.
void TstConnection::writerGivesUpAfterTheBusyTimeout() {
    TestDbProgram p;
    // The session must start with the shared default before the test shortens it.
    QCOMPARE(Session(*p.ctx).limits.busyTimeout, kBusyTimeout);
    ShortBusyTimeout shortWait(*p.ctx, std::chrono::milliseconds(400));
    std::atomic<bool> locked = false;
    // The lock is held for 1500 ms, longer than the 400 ms wait, so the insert must give up.
    std::thread other(HoldWriteLock, p.DbPath(), 1500, &locked);
    while (!locked) std::this_thread::yield();
    const CommonRecord r{0, 0, BaseChartNo(1234), FullChartNo(12345), QStringLiteral("2026/12/10"),
                         {}};
    QElapsedTimer waited;
    waited.start();
    // An expected condition for the caller to tell, not the end of the program.
    QVERIFY_THROWS_EXCEPTION(ondrel::DatabaseBusy, (void)InsertCommon(*p.ctx, r));
    // 390 rather than 400 leaves room for timer granularity while still proving that the insert
    // waited.
    QVERIFY2(waited.elapsed() >= 390, qPrintable(QString::number(waited.elapsed())));
    other.join();
    QVERIFY(p.prompter.shown.empty());
    // The refused attempt left no partial row.
    QCOMPARE(p.Scalar("Select Count(*) From tblDatCommon").toInt(), 0);
    QVERIFY(InsertCommon(*p.ctx, r) > 0);  // tried again once the lock is gone
    QCOMPARE(p.Scalar("Select Count(*) From tblDatCommon").toInt(), 1);
}

// The lists show a record's person by name; the whole text is the tooltip.
void TstConnection::personNameOfARecord_data() {
    // The name is everything after the first space, so a space inside the name survives.
    QTest::addColumn<QString>("person");
    QTest::addColumn<QString>("name");
    QTest::newRow("signed in") << PersonWith("nurse01 山田花子", "ws1") << "山田花子";
    QTest::newRow("a name with a space") << PersonWith("doc1 佐藤 一郎", "ws1") << "佐藤 一郎";
    // With an empty first part the result is the second argument.
    QTest::newRow("nobody signed in") << PersonWith({}, "taro") << "taro";
    // Text not in the built form comes back unchanged.
    QTest::newRow("an old record by hand") << "受付"
                                           << "受付";
    QTest::newRow("empty") << ""
                           << "";
}

void TstConnection::personNameOfARecord() {
    QFETCH(QString, person);
    QFETCH(QString, name);
    QCOMPARE(PersonName(person), name);
}

// A stored text's bytes give exactly what QString::fromUtf8 gives, valid
// or not.
void TstConnection::storedTextAsQtDecodesIt_data() {
    QTest::addColumn<QByteArray>("bytes");
    // The rows run from valid text of every UTF-8 sequence length to malformed input, and each
    // must decode to whatever Qt's decoder gives.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ascii") << QByteArray("Office 12 \t\r\n");
    QTest::newRow("japanese") << QStringLiteral("塩分を控えめに。ｶﾀｶﾅ、ひらがな").toUtf8();
    QTest::newRow("two-byte") << QStringLiteral("café ×÷").toUtf8();
    QTest::newRow("four-byte") << QStringLiteral("𠮷野家 😀").toUtf8();
    // The explicit length keeps the embedded NUL, which a C-string read would cut off.
    QTest::newRow("nul inside") << QByteArray("a\0b", 3);
    QTest::newRow("private use escape") << QStringLiteral("\uE000\uE0000").toUtf8();
    QTest::newRow("noncharacters") << QByteArray("\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xB7\x90");
    QTest::newRow("bom") << QByteArray(
        "\xEF\xBB\xBF"
        "abc");
    QTest::newRow("cut in the middle") << QStringLiteral("指導").toUtf8().chopped(1);
    QTest::newRow("stray continuation") << QByteArray(
        "a\x80"
        "b");
    QTest::newRow("overlong") << QByteArray("\xC0\xAF\xE0\x80\xAF");
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80");
    QTest::newRow("latin-1") << QByteArray("caf\xE9");
}

void TstConnection::storedTextAsQtDecodesIt() {
    QFETCH(QByteArray, bytes);
    QCOMPARE(TextFromUtf8(bytes.constData(), bytes.size()),
             QString::fromUtf8(bytes.constData(), bytes.size()));
}

QTEST_GUILESS_MAIN(TstConnection)
#include "tst_connection.moc"
