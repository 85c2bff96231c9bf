// Trusted time stamps over the chain's head (ondrel-db stamp, verify
// --stamps), against a time-stamp authority the test starts on 127.0.0.1.
#include <QDir>
#include <QProcess>
#include <QtTest>

#include "core/app_error.h"
#include "data/db_connection.h"
#include "test_db.h"

using namespace ondrel;
using namespace ondrel::test;

// Runs the ondrel-db tool and openssl as child processes against the one authority held in tsa_
// for the whole run; each test sets that authority's answer before it stamps.
class TstStamp : public QObject {
    Q_OBJECT

    static int Run(const QString& program, const QStringList& args, QString* out = nullptr) {
        // stdout and stderr are joined into one string, so a check need not know which stream a
        // message went to.
        QProcess p;
        p.start(program, args);
        p.waitForFinished(120000);
        if (out) *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        // A process that crashes or is killed gives -1, which no test expects, so a crash fails
        // every exit-code comparison.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    static int Tool(const QStringList& args, QString* out = nullptr) {
        // The tool is found two folders above ONDREL_TEST_BIN, under tools/.
        return Run(qEnvironmentVariable("ONDREL_TEST_BIN") + "/../../tools/ondrel-db", args, out);
    }
    static void Memo(TestDbProgram& p, const QString& text) {
        // Every memo here has the same first three arguments (0, 12345 and the date), so each call
        // only moves the chain's head on with new text.
        p.AddMemo(0, 12345, QStringLiteral("2026-12-01"), text);
    }

  private slots:
    // Stops the whole run before any test if the authority is not up, rather than letting each
    // test fail on its own.
    void initTestCase() { QVERIFY2(tsa_.Running(), "the local authority did not start"); }
    void checkedByOpensslAlone();
    void rewrittenHistoryNamed();
    void keptStampsAppendOnly();
    void authorityFailingTold_data();
    void authorityFailingTold();

  private:
    // Shared by all tests; the answer it was last told to give stays in force until the next
    // Answer call.
    LocalTsa tsa_;
};

// The token over the line `anchor` prints: kept, written out, and checked
// both by verify and by openssl with nothing of ours.
void TstStamp::checkedByOpensslAlone() {
    tsa_.Answer("ok");
    TestDbProgram p;
    Memo(p, QStringLiteral("最初のメモ"));
    QString out, anchor;
    // Before anything is stamped, verify with --stamps exits 1 and says nothing has been recorded
    // yet.
    QCOMPARE(Tool({"verify", p.DbPath(), "--stamps", tsa_.Ca()}, &out), 1);
    QVERIFY2(out.contains(QStringLiteral("まだ記録されていません")), qPrintable(out));

    const QString tsr = p.Root() + "/head.tsr";
    // The stamp's output must contain the exact line that `anchor` prints, which ties the token to
    // the current head.
    QCOMPARE(Tool({"stamp", p.DbPath(), "--tsa", tsa_.Url(), "--out", tsr}, &out), 0);
    QCOMPARE(Tool({"anchor", p.DbPath()}, &anchor), 0);
    anchor = anchor.trimmed();
    QVERIFY2(out.contains(anchor), qPrintable(out));
    // The last request the authority received carried the RFC 3161 query content type.
    QCOMPARE(tsa_.Requests().last(), QStringLiteral("application/timestamp-query"));
    QCOMPARE(p.Scalar("Select Count(*) From tblDatTimeStamp").toInt(), 1);
    // The day is compared with the real current date, since the tool is run as a separate process
    // without a fixed clock.
    QCOMPARE(p.Scalar("Select Day From tblStampDay").toString(),
             QDate::currentDate().toString(Qt::ISODate));

    // openssl ts -verify -data hashes the file byte for byte, so a trailing line end would give a
    // different digest and fail the check.
    WriteBytes(p.Root() + "/line", anchor.toUtf8());  // no line end
    QCOMPARE(
        Run("openssl",
            {"ts", "-verify", "-data", p.Root() + "/line", "-in", tsr, "-CAfile", tsa_.Ca()}, &out),
        0);
    // The same token checked against a CA that did not issue it must make openssl exit 1.
    QCOMPARE(Run("openssl", {"ts", "-verify", "-data", p.Root() + "/line", "-in", tsr, "-CAfile",
                             tsa_.OtherCa()}),
             1);

    Memo(p, QStringLiteral("次のメモ"));  // the head moves on; the kept one still holds
    QCOMPARE(Tool({"verify", p.DbPath(), "--stamps", tsa_.Ca()}, &out), 0);
    QVERIFY2(out.contains(QStringLiteral("時刻認証 1 個とも合っています")), qPrintable(out));
    // Against the other CA, verify exits 1 and names the failing stamp by its RevisionKey.
    QCOMPARE(Tool({"verify", p.DbPath(), "--stamps", tsa_.OtherCa()}, &out), 1);
    QVERIFY2(out.contains(QStringLiteral("時刻認証（RevisionKey ")) &&
                 out.contains(QStringLiteral("タイムスタンプが正しくありません")),
             qPrintable(out));
    // A copy of the database keeps its stamps, and they still hold.
    const QString copy = p.Root() + "/copy.db";
    // The copy is made from the owner's path, and the copy is then verified directly.
    QCOMPARE(Tool({"copy", p.OwnerDbPath(), copy}, &out), 0);
    QCOMPARE(Tool({"verify", copy, "--stamps", tsa_.Ca()}, &out), 0);
    QVERIFY2(out.contains(QStringLiteral("時刻認証 1 個とも合っています")), qPrintable(out));
    // A CA file that does not exist gives exit 1 with the message that the trusted certificate
    // cannot be read.
    QCOMPARE(Tool({"verify", p.DbPath(), "--stamps", p.Root() + "/none.pem"}, &out), 1);
    QVERIFY2(out.contains(QStringLiteral("信頼する証明書を読めません")), qPrintable(out));
}

// Whoever rewrites the history and every digest after it, and writes new
// anchor files to match, still meets the stamps: each is named.
void TstStamp::rewrittenHistoryNamed() {
    tsa_.Answer("ok");
    TestDbProgram p;
    Memo(p, QStringLiteral("元の記載"));
    QString out, anchor;
    // Two stamps over two different heads; the third memo after them is left unstamped.
    QCOMPARE(Tool({"stamp", p.DbPath(), "--tsa", tsa_.Url()}, &out), 0);
    Memo(p, QStringLiteral("二つ目"));
    QCOMPARE(Tool({"stamp", p.DbPath(), "--tsa", tsa_.Url()}, &out), 0);
    Memo(p, QStringLiteral("三つ目"));
    QCOMPARE(Tool({"verify", p.DbPath(), "--stamps", tsa_.Ca()}, &out), 0);
    QVERIFY2(out.contains(QStringLiteral("時刻認証 2 個とも合っています")), qPrintable(out));

    // The anchor is taken only after the rewrite, so the forged anchor file agrees with the
    // rewritten chain and the anchor check at the next step passes.
    RewriteHistory(p, 1, QStringLiteral("書き換えた記載"));
    QCOMPARE(Tool({"anchor", p.DbPath()}, &anchor), 0);
    WriteBytes(p.Root() + "/forged.anchor", anchor.toUtf8());
    QCOMPARE(Tool({"verify", p.DbPath(), "--anchors", p.Root() + "/forged.anchor"}, &out), 0);
    QCOMPARE(Tool({"verify", p.DbPath(), "--stamps", tsa_.Ca()}, &out), 1);
    // Each of the two stamps reports the rewrite on its own, so the message appears exactly twice;
    // the first stamp is then named by RevisionKey 1.
    QCOMPARE(out.count(QStringLiteral("変更履歴が書き換えられています")), 2);
    QVERIFY2(out.contains(QStringLiteral("時刻認証（RevisionKey 1、")), qPrintable(out));
}

// Kept stamps are never changed or removed, the owner's own SQL included;
// a workstation keeps one only through the server's function, and only over
// a head of the chain.
void TstStamp::keptStampsAppendOnly() {
    tsa_.Answer("ok");
    TestDbProgram p;
    Memo(p, QStringLiteral("メモ"));
    QString out;
    QCOMPARE(Tool({"stamp", p.DbPath(), "--tsa", tsa_.Url()}, &out), 0);
    // Both statements run through the test program's own connection; each must throw AppError to
    // count as refused.
    for (const char* sql :
         {"Update tblDatTimeStamp Set Digest = 'x'", "Delete From tblDatTimeStamp"}) {
        bool refused = false;
        try {
            p.Exec(QLatin1String(sql));
        } catch (const AppError&) {
            refused = true;
        }
        QVERIFY2(refused, sql);
    }
    // The count is still 1 after both refusals, so the Delete removed nothing.
    QCOMPARE(p.Scalar("Select Count(*) From tblDatTimeStamp").toInt(), 1);
    // The workstation part runs only on the server engine.
    if (!OnServer()) return;
    DbConnection ws;
    QVERIFY(OpenDbConnectionAt(p.DbPath(), ws));
    // A direct insert, a call to the keeping function with a digest that does not match the head,
    // and an edit of the day record; each must throw on the workstation connection.
    for (const char* sql :
         {"Insert Into tblDatTimeStamp (RevisionKey, Digest, StampedAt, Token) Values "
          "(1, 'x', 'x', '\\x00')",
          "Select ondrel_stamp_keep('2026-12-10', 'pc', 1, 'not the digest', 'x', '\\x00')",
          "Update tblStampDay Set Problem = 'x'"}) {
        bool refused = false;
        try {
            RunQuery(ws, QLatin1String(sql));
        } catch (const AppError&) {
            refused = true;
        }
        QVERIFY2(refused, sql);
    }
}

// The answer column picks the authority's behaviour or, for "down" and "url", a different address;
// told is the text the tool must print.
void TstStamp::authorityFailingTold_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("told");
    QTest::newRow("down") << "down" << QStringLiteral("時刻認証局に接続できません");
    QTest::newRow("an HTTP error") << "error" << QStringLiteral("HTTP 500");
    QTest::newRow("no reply at all")
        << "garbage" << QStringLiteral("タイムスタンプの応答として読めません");
    QTest::newRow("not a web address") << "url" << QStringLiteral("URL が正しくありません");
}

// Nothing is kept from an authority that does not answer with a token.
void TstStamp::authorityFailingTold() {
    QFETCH(QString, answer);
    QFETCH(QString, told);
    TestDbProgram p;
    Memo(p, QStringLiteral("メモ"));
    tsa_.Answer(answer);
    QString url = tsa_.Url();
    if (answer == u"down") url = QStringLiteral("http://127.0.0.1:9/tsa");
    // A file URL instead of an http one, rejected as an address.
    if (answer == u"url") url = QStringLiteral("file:///etc/passwd");
    QString out;
    QCOMPARE(Tool({"stamp", p.DbPath(), "--tsa", url, "--out", p.Root() + "/x.tsr"}, &out), 1);
    QVERIFY2(out.contains(told), qPrintable(out));
    // After any failure no token row is kept and no --out file is left behind.
    QCOMPARE(p.Scalar("Select Count(*) From tblDatTimeStamp").toInt(), 0);
    QVERIFY(!QFile::exists(p.Root() + "/x.tsr"));
    // Puts the shared authority back to "ok" for the rows that follow.
    tsa_.Answer("ok");
}

QTEST_MAIN(TstStamp)
#include "tst_stamp.moc"
