// ondrel-db bundle: the records as read-only pages a browser opens anywhere.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include "admin/db_tool.h"
#include "data/memo_change.h"
#include "data/memo_store.h"
#include "data/session.h"
#include "data/staff.h"
#include "data/system_db.h"
#include "test_db.h"

using namespace ondrel;
using namespace ondrel::test;

class TstBundle : public QObject {
    Q_OBJECT
  private slots:
    void wholeDatabaseReadable();
    void refusedOverAFullFolder();
};

namespace {

// The file's mode bits as ls shows them.
int Mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

int Tool(const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.start(qEnvironmentVariable("ONDREL_TEST_BIN") + "/../../tools/ondrel-db", args);
    p.waitForFinished(120000);
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

CommonRecord Typed(int form, const QString& date, const QString& text) {
    CommonRecord r;
    r.FormCode = form;
    r.KarteNo = BaseChartNo(1234);
    r.KarteNoBranch = FullChartNo(12345);
    r.CreDate = date;
    r.LText[size_t(form)] = text;
    return r;
}

}  // namespace

// Every category, empty and awkward texts, a deleted memo, a confirmed memo
// with its amendment, a patient without memos: each page holds what the
// window shows, escaped, once; the sums check; nothing is readable by others.
void TstBundle::wholeDatabaseReadable() {
    TestDbProgram p;
    QCOMPARE(tool::StaffAdd(p.OwnerDbPath(), "bdnurse", QStringLiteral("看護　花子"), "nurse",
                            "pw-bdnurse-x"),
             QString());
    const SignInCheck::Result nurse = WithSystemDb(*p.ctx, [](DbConnection& cn) {
        return SignInCheck().Try(cn, QStringLiteral("bdnurse"), "pw-bdnurse-x");
    });
    QCOMPARE(nurse.outcome, SignInCheck::Outcome::SignedIn);
    Session(*p.ctx).SignIn(nurse.member);

    const QString awkward = QStringLiteral("<script>alert(1)</script> & \"引用\" 'x'");
    const QStringList texts{awkward, QStringLiteral("一行目\r\n二行目 😀"), QString(),
                            QStringLiteral("四"), QStringLiteral("五"), QStringLiteral("六"),
                            QStringLiteral("最後の分類")};
    qint32 first = 0;
    for (int c = 0; c < kCategoryCount; ++c) {
        const qint32 key = InsertCommon(*p.ctx, Typed(c, QStringLiteral("2026/12/0%1").arg(c + 1),
                                                      texts[c]));
        if (c == 3) first = key;
    }
    const qint32 gone = InsertCommon(*p.ctx, Typed(0, QStringLiteral("2026/11/30"),
                                                   QStringLiteral("消したメモ")));
    QCOMPARE(DeleteCommon(*p.ctx, gone, 0), WriteOutcome::Done);
    QCOMPARE(ApplyMemoChange(*p.ctx, {MemoChangeKind::Confirm, first, 0}).outcome,
             WriteOutcome::Done);
    MemoChange amend(MemoChangeKind::Amend, 0, 0,
                     Typed(3, QStringLiteral("2026/12/10"), QStringLiteral("四の訂正")));
    amend.note = {first, QStringLiteral("誤記訂正"), {}};
    QCOMPARE(ApplyMemoChange(*p.ctx, amend).outcome, WriteOutcome::Done);

    const QString folder = p.Root() + QStringLiteral("/控え");
    QString out;
    QCOMPARE(Tool({"bundle", p.OwnerDbPath(), folder}, &out), 0);
    QVERIFY2(out.contains(QStringLiteral("メモ 8 件")), qPrintable(out));

    // Nothing readable by another account.
    for (const QString& dir : {folder, folder + QStringLiteral("/patients")})
        QCOMPARE(Mode(dir), 0700);
    for (const QString& file : {QStringLiteral("index.html"), QStringLiteral("README.txt"),
                                QStringLiteral("SHA256SUMS"), QStringLiteral("patients/12345.html")})
        QCOMPARE(Mode(folder + u'/' + file), 0600);
    QProcess sums;
    sums.setWorkingDirectory(folder);
    sums.start(QStringLiteral("sha256sum"), {QStringLiteral("-c"), QStringLiteral("--quiet"),
                                             QStringLiteral("SHA256SUMS")});
    QVERIFY(sums.waitForFinished(30000));
    QCOMPARE(sums.exitCode(), 0);

    const QString page = Read(folder + QStringLiteral("/patients/12345.html"));
    QCOMPARE(page.count(awkward.toHtmlEscaped()), 1);
    QVERIFY(!page.contains(QStringLiteral("<script>alert")));
    QVERIFY(!page.contains(u"消したメモ"));
    for (const QString& t : {QStringLiteral("二行目 😀"), QStringLiteral("最後の分類"),
                             QStringLiteral("看護　花子"), QStringLiteral("山田　太郎")})
        QVERIFY2(page.count(t) >= 1, qPrintable(t));
    // The confirmed memo, then its amendment under it with who and why.
    const qsizetype memo = page.indexOf(u"<div class=\"memo\">四<"),
                    confirmed = page.indexOf(u"確定 "), heading = page.indexOf(u"追記 "),
                    amended = page.indexOf(u"四の訂正");
    QVERIFY2(heading > memo && amended > heading && confirmed > 0, qPrintable(page));
    QVERIFY(page.contains(QStringLiteral("（理由：誤記訂正）")));
    // Every patient in the list, the one without memos too; no outside file.
    const QString index = Read(folder + QStringLiteral("/index.html"));
    for (const QString& n : {QStringLiteral("1234-5"), QStringLiteral("1234-6"), QStringLiteral("0-7")})
        QVERIFY2(index.contains(u'>' + n + u'<'), qPrintable(n));
    for (const QString& f : {index, page}) {
        QVERIFY(!f.contains(QStringLiteral("http://")) && !f.contains(QStringLiteral("https://")));
        QVERIFY(!f.contains(QStringLiteral("src=")));
    }
    QCOMPARE(QDir(folder + QStringLiteral("/patients")).entryList(QDir::Files).size(), 3);
}

// A folder that holds something is never written into.
void TstBundle::refusedOverAFullFolder() {
    TestDbProgram p;
    const QString folder = p.Root() + QStringLiteral("/full");
    QVERIFY(QDir().mkpath(folder));
    QFile keep(folder + QStringLiteral("/keep.txt"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    QString out;
    QCOMPARE(Tool({"bundle", p.OwnerDbPath(), folder}, &out), 1);
    QVERIFY2(out.contains(QStringLiteral("空ではありません")), qPrintable(out));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});
}

QTEST_MAIN(TstBundle)
#include "tst_bundle.moc"
