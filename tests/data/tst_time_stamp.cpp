// Trusted time stamps against a local authority made by the test itself:
// openssl's own TSA (ts -reply) with a CA and a signer the test creates.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "data/time_stamp.h"

using namespace ondrel;

class TstTimeStamp : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void grantedAndChecked();
    void refused_data();
    void refused();

  private:
    // Runs openssl in the authority's folder; its output, or a failure.
    bool OpenSsl(const QStringList& args);
    QByteArray Reply(const QByteArray& query);
    QByteArray ReadFile(const QString& name) const;
    void WriteFile(const QString& name, const QByteArray& bytes) const;
    // A CA of its own with a signer under it; false when openssl is not there.
    bool MakeAuthority(const QString& prefix);

    QTemporaryDir dir_;
};

namespace {

const QByteArray kLine = "ondrel-anchor RevisionKey=42 Digest=0123abcd";

const char* const kConfig = R"(
[ req ]
distinguished_name = dn
[ dn ]
[ ca_ext ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
[ tsa_ext ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = ./serial
signer_cert = ./tsa.crt
certs = ./ca.crt
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.2
digests = sha256
accuracy = secs:1
ordering = no
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
crypto_device = builtin
)";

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

QByteArray TstTimeStamp::ReadFile(const QString& name) const {
    QFile f(dir_.filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TstTimeStamp::WriteFile(const QString& name, const QByteArray& bytes) const {
    QFile f(dir_.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("not written");
}

bool TstTimeStamp::MakeAuthority(const QString& prefix) {
    const auto req = [&](const QStringList& more) {
        return OpenSsl(QStringList{"req", "-config", "tsa.cnf"} + more);
    };
    return req({"-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", prefix + "ca.key", "-out",
                prefix + "ca.crt", "-subj", "/CN=Test CA " + prefix, "-days", "30", "-extensions",
                "ca_ext"}) &&
           req({"-newkey", "rsa:2048", "-nodes", "-keyout", prefix + "tsa.key", "-out",
                prefix + "tsa.csr", "-subj", "/CN=Test TSA " + prefix}) &&
           OpenSsl({"x509", "-req", "-in", prefix + "tsa.csr", "-CA", prefix + "ca.crt", "-CAkey",
                    prefix + "ca.key", "-CAcreateserial", "-out", prefix + "tsa.crt", "-days",
                    "30", "-extfile", "tsa.cnf", "-extensions", "tsa_ext"});
}

void TstTimeStamp::initTestCase() {
    QVERIFY(dir_.isValid());
    WriteFile("tsa.cnf", kConfig);
    WriteFile("serial", "01\n");
    QVERIFY(MakeAuthority({}));
    QVERIFY(MakeAuthority("other-"));
}

QByteArray TstTimeStamp::Reply(const QByteArray& query) {
    WriteFile("query.tsq", query);
    QFile::remove(dir_.filePath("reply.tsr"));
    if (!OpenSsl({"ts", "-reply", "-config", "tsa.cnf", "-queryfile", "query.tsq", "-out",
                  "reply.tsr"}))
        return {};
    return ReadFile("reply.tsr");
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
    QCOMPARE(CheckTimeStamp(reply, kLine, dir_.filePath("ca.crt")), QString());
    WriteFile("line.txt", kLine);
    QVERIFY(OpenSsl({"ts", "-verify", "-data", "line.txt", "-in", "reply.tsr", "-CAfile",
                     "ca.crt", "-untrusted", "tsa.crt"}));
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
        told = CheckTimeStamp(reply, kLine + "x", dir_.filePath("ca.crt"));
        QVERIFY(!ReadTimeStampReply(reply, query, kLine + "x").problem.isEmpty());
    } else if (what == u"ca") {
        told = CheckTimeStamp(reply, kLine, dir_.filePath("other-ca.crt"));
    } else if (what == u"nonce") {
        told = ReadTimeStampReply(reply, MakeTimeStampQuery(kLine), kLine).problem;
    } else if (what == u"cut") {
        reply.chop(40);
        told = CheckTimeStamp(reply, kLine, dir_.filePath("ca.crt"));
        QVERIFY(!ReadTimeStampReply(reply, query, kLine).problem.isEmpty());
    } else {
        told = CheckTimeStamp("<html>busy</html>", kLine, dir_.filePath("ca.crt"));
    }
    QVERIFY2(!told.isEmpty(), qPrintable(what));
}

QTEST_MAIN(TstTimeStamp)
#include "tst_time_stamp.moc"
