// Trusted time stamps against a local authority made by the test itself
// (tests/support/tsa.py: openssl's own TSA with a CA and a signer it creates).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "data/time_stamp.h"
#include "test_support.h"

using namespace ondrel;
using namespace ondrel::test;

class TstTimeStamp : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { QVERIFY2(tsa_.Running(), "the local authority did not start"); }
    void grantedAndChecked();
    void refused_data();
    void refused();

  private:
    // Runs openssl in the test's folder; false on a failure.
    bool OpenSsl(const QStringList& args);
    // The authority's reply to a query, as `openssl ts -reply` makes it.
    QByteArray Reply(const QByteArray& query);

    QTemporaryDir dir_;
    LocalTsa tsa_;
};

namespace {

const QByteArray kLine = "ondrel-anchor RevisionKey=42 Digest=0123abcd";

}  // namespace

bool TstTimeStamp::OpenSsl(const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir_.path());
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << "openssl" << args << p.readAllStandardError();
        return false;
    }
    return true;
}

QByteArray TstTimeStamp::Reply(const QByteArray& query) {
    WriteBytes(dir_.filePath("query.tsq"), query);
    QFile::remove(dir_.filePath("reply.tsr"));
    if (!OpenSsl({"ts", "-reply", "-config", tsa_.Config(), "-queryfile", "query.tsq", "-out",
                  "reply.tsr"}))
        return {};
    return ReadBytes(dir_.filePath("reply.tsr"));
}

// Our query answered by the authority: taken with its time, checked again
// later against the CA, and checked by openssl alone over the same line.
void TstTimeStamp::grantedAndChecked() {
    const TimeStampQuery query = MakeTimeStampQuery(kLine);
    QVERIFY(!query.der.isEmpty() && !query.nonce.isEmpty());
    QVERIFY(MakeTimeStampQuery(kLine).nonce != query.nonce);  // fresh each time
    const QByteArray reply = Reply(query.der);
    QVERIFY(!reply.isEmpty());
    const TimeStampAnswer answer = ReadTimeStampReply(reply, query, kLine);
    QCOMPARE(answer.problem, QString());
    QVERIFY(qAbs(answer.time.secsTo(QDateTime::currentDateTimeUtc())) < 120);
    QCOMPARE(CheckTimeStamp(reply, kLine, tsa_.Ca()), QString());
    WriteBytes(dir_.filePath("line.txt"), kLine);
    QVERIFY(
        OpenSsl({"ts", "-verify", "-data", "line.txt", "-in", "reply.tsr", "-CAfile", tsa_.Ca()}));
}

void TstTimeStamp::refused_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("another line") << "line";
    QTest::newRow("another CA") << "ca";
    QTest::newRow("the answer to another query") << "nonce";
    QTest::newRow("a reply cut short") << "cut";
    QTest::newRow("not a reply at all") << "garbage";
}

// Each way a stamp does not hold is named, none taken.
void TstTimeStamp::refused() {
    QFETCH(QString, what);
    const TimeStampQuery query = MakeTimeStampQuery(kLine);
    QByteArray reply = Reply(query.der);
    QVERIFY(!reply.isEmpty());
    QString told;
    if (what == u"line") {
        told = CheckTimeStamp(reply, kLine + "x", tsa_.Ca());
        QVERIFY(!ReadTimeStampReply(reply, query, kLine + "x").problem.isEmpty());
    } else if (what == u"ca") {
        told = CheckTimeStamp(reply, kLine, tsa_.OtherCa());
    } else if (what == u"nonce") {
        told = ReadTimeStampReply(reply, MakeTimeStampQuery(kLine), kLine).problem;
    } else if (what == u"cut") {
        reply.chop(40);
        told = CheckTimeStamp(reply, kLine, tsa_.Ca());
        QVERIFY(!ReadTimeStampReply(reply, query, kLine).problem.isEmpty());
    } else {
        told = CheckTimeStamp("<html>busy</html>", kLine, tsa_.Ca());
    }
    QVERIFY2(!told.isEmpty(), qPrintable(what));
}

QTEST_MAIN(TstTimeStamp)
#include "tst_time_stamp.moc"
