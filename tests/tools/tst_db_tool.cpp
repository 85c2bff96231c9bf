#include <QProcess>
#include <QtTest>

#include "admin/db_tool.h"
#include "core/app_error.h"
#include "core/ini_file.h"
#include "core/link_file.h"
#include "data/db_connection.h"
#include "data/memo_search.h"
#include "data/memo_store.h"
#include "data/patient_lookup.h"
#include "data/server_records.h"
#include "data/session.h"
#include "data/staff.h"
#include "data/tables.h"
#include "test_db.h"

using namespace ondrel;
using namespace ondrel::test;

class TstDbTool : public QObject {
    Q_OBJECT

    static int Run(const QString& tool, const QStringList& args, QString* err = nullptr,
                   QString* out = nullptr, const QByteArray& input = {}) {
        QProcess p;
        p.start(qEnvironmentVariable("ONDREL_TEST_BIN") + "/../../tools/" + tool, args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        if (err) *err = QString::fromUtf8(p.readAllStandardError());
        if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

  private slots:
    void initMakesAPrivateFileOnceWithDefaultNames();
    void importPatients_data();
    void importPatients();
    void importClinic();
    void demo();
    void linkTool();
    void commandLines_data();
    void commandLines();
    void programWithoutDisplay();
    void manualPagesNameEveryCommand();
    void copyBetweenEngines();
    void importMemos_data();
    void importMemos();
    void importMemosRefusedWhole_data();
    void importMemosRefusedWhole();
    void importMaster();
    void failedImportLeavesTheFileWhole_data();
    void passwordNeverPrintedNorPassedOn_data();
    void passwordNeverPrintedNorPassedOn();
    void failedImportLeavesTheFileWhole();
    void serverInit();
    void serverSearchFoldKept();
    void staffCommands();
};

void TstDbTool::initMakesAPrivateFileOnceWithDefaultNames() {
    TestProgram p;
    const QString db = p.Root() + "/new.db";
    QCOMPARE(Run("ondrel-db", {"init", db}), 0);
    QCOMPARE(QFile::permissions(db) &
                 (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QString err;
    const QByteArray before = ReadBytes(db);
    QCOMPARE(Run("ondrel-db", {"init", db}, &err), 1);  // refuses an existing file
    QVERIFY(err.contains(QStringLiteral("既にファイルがあります")));
    QCOMPARE(ReadBytes(db), before);
    p.WriteIniText({"[System]", "SystemDB=" + db});
    p.ctx->settings.SystemDB = db;
    DbConnection cn;
    QVERIFY(OpenDbConnectionAt(p.ctx->settings.SystemDB, cn));
    QSqlQuery q = RunQuery(cn, "Select Name01, Name07, Check02, Check07 From tblMasSystemA");
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("所見補助１"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("所見補助７"));
    QCOMPARE(q.value(2).toString(), QStringLiteral("1"));
    QCOMPARE(q.value(3).toString(), QStringLiteral("1"));
    QVERIFY(!q.next());
}

void TstDbTool::importPatients_data() {
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");  // part of the error, or the name of 12345 after import
    const QString header = "カルテ番号,氏名,性別コード,年号,生年,月,日\r\n";
    QTest::newRow("utf-8 with BOM, replaces 12345")
        << ("\xEF\xBB\xBF" +
            (header + "12345,\"佐藤, 一郎\",1,S,50,1,2\r\n20001,\"引用\"\"符\"\"\",2,H,1,2,3\r\n")
                .toUtf8())
        << 0 << "佐藤, 一郎";
    QTest::newRow("cp932") << ToCp932(header + "12345,髙橋　～①,1,S,50,1,2\r\n") << 0
                           << "髙橋　～①";
    QTest::newRow("line break inside quotes")
        << (header + "12345,\"二行\n目\",1,S,50,1,2\n").toUtf8() << 0 << "二行\n目";
    QTest::newRow("short line") << (header + "12345,a,1,S,50,1,2\r\n20001,b,1\r\n").toUtf8() << 1
                                << "3 行目";
    QTest::newRow("unclosed quote")
        << (header + "12345,a,1,S,50,1,2\r\n20001,\"b,1,S,1,1,1\r\n").toUtf8() << 1 << "3 行目";
    QTest::newRow("chart number not a number")
        << (header + "12345,a,1,S,50,1,2\r\nabc,b,1,S,1,1,1\r\n").toUtf8() << 1 << "3 行目";
    QTest::newRow("unknown column") << QByteArray("カルテ番号,好物\r\n1,寿司\r\n") << 1 << "好物";
    QTest::newRow("a chart number twice")
        << (header + "20001,a,1,S,50,1,2\r\n20002,b,1,S,1,1,1\r\n20001,c,1,S,1,1,1\r\n").toUtf8()
        << 1 << "4 行目: カルテ番号 20001 は 2 行目にもあります";
    QTest::newRow("chart number 0")
        << (header + "0,a,1,S,50,1,2\r\n").toUtf8() << 1 << "2 行目: カルテ番号が 1 から";
    QTest::newRow("chart number beyond 32 bits")
        << (header + "2147483648,a,1,S,50,1,2\r\n").toUtf8() << 1 << "2 行目: カルテ番号が 1 から";
    QTest::newRow("a name of 10 MB")
        << (header + "20001," + QString(10000000, u'名') + ",1,S,50,1,2\r\n").toUtf8() << 1
        << "2 行目: 氏名 が長すぎます（255 文字までです）";
    QTest::newRow("a UTF-8 line among code page 932 ones")
        << ToCp932(header + "20001,髙橋,1,S,50,1,2\r\n") +
               QByteArray("20002,日本語UTF8,1,S,1,1,1\r\n")
        << 1 << "3 行目: UTF-8 の行とシフトJIS の行が混ざっています";
    QTest::newRow("not code page 932") << ToCp932(header + "20001,髙橋,1,S,50,1,2\r\n") +
                                              QByteArray("20002,\x82\xff,1,S,1,1,1\r\n")
                                       << 1 << "3 行目: シフトJIS として読めない文字があります";
    QTest::newRow("a NUL byte") << (header.toUtf8() + QByteArray("20001,a\0b,1,S,50,1,2\r\n", 23))
                                << 1 << "2 行目: NUL 文字があります";
}

void TstDbTool::importPatients() {
    QFETCH(QByteArray, csv);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    TestDbProgram p;
    WriteBytes(p.Root() + "/p.csv", csv);
    QString err, out;
    QCOMPARE(
        Run("ondrel-db", {"import-patients", p.OwnerDbPath(), p.Root() + "/p.csv"}, &err, &out),
        exitCode);
    const QString name = LookUpPatient(*p.ctx, FullChartNo(12345)).value_or(PatientInfo{}).Name;
    if (exitCode == 0) {
        QCOMPARE(name, message);
        QVERIFY2(out.contains(QStringLiteral("うち 1 人は既にあった患者を置き換えました")),
                 qPrintable(out));
        QCOMPARE(p.Scalar("Select Count(*) From 患者マスター Where カルテ番号 = 12345").toInt(), 1);
    } else {
        QVERIFY2(err.contains(message), qPrintable(err));
        QCOMPARE(name, QStringLiteral("山田　太郎"));  // nothing imported
        QCOMPARE(p.Scalar("Select Count(*) From 患者マスター").toInt(), 3);
    }
}

void TstDbTool::importClinic() {
    TestDbProgram p;
    WriteBytes(p.Root() + "/c.csv", ToCp932("医院名称,管理医師\r\nさくら医院,桜井\r\n"));
    QCOMPARE(Run("ondrel-db", {"import-clinic", p.OwnerDbPath(), p.Root() + "/c.csv"}), 0);
    const ClinicInfo c = LoadClinicInfo(*p.ctx);
    QCOMPARE(c.ClinicName, QStringLiteral("さくら医院"));
    QCOMPARE(c.Doctor, QStringLiteral("桜井"));
    QCOMPARE(p.Scalar("Select Count(*) From 医院情報").toInt(), 1);
}

void TstDbTool::demo() {
    TestProgram p;
    const QString db = p.Root() + "/demo.db";
    QCOMPARE(Run("ondrel-db", {"demo", db}), 0);
    p.ctx->settings.SystemDB = db;
    const auto patient = LookUpPatient(*p.ctx, FullChartNo(12345));
    QVERIFY(patient);
    QVERIFY(!patient->Name.isEmpty());
    QVERIFY(!patient->BirthDate.isEmpty());
    DbConnection cn;
    QVERIFY(OpenDbConnectionAt(p.ctx->settings.SystemDB, cn));
    QSqlQuery q = RunQuery(cn, "Select Count(*), Count(Distinct 年号) From 患者マスター");
    QVERIFY(q.next());
    QVERIFY(q.value(0).toInt() >= 50);
    QVERIFY(q.value(1).toInt() >= 4);
    q = RunQuery(cn, "Select Count(Distinct FormCode) From tblDatCommon Where KarteNo = 1234");
    QVERIFY(q.next());
    QVERIFY(q.value(0).toInt() >= 3);
    // Every demo memo has its first revision: the records hold from the start.
    QString out;
    QCOMPARE(Run("ondrel-db", {"verify", db}, nullptr, &out), 0);
    QVERIFY2(out.contains(QStringLiteral("異常はありません")), qPrintable(out));
}

void TstDbTool::linkTool() {
    TestProgram p;
    const QString file = LinkFileFor(p.Folder());
    QCOMPARE(Run("ondrel-link", {"--file", file, "12345"}), 0);
    QCOMPARE(ReadIniString(file, "Patient.Info", "KarteNoBranch"), QStringLiteral("12345"));
    QCOMPARE(ReadIniString(file, "Patient.Info", "Status"), QStringLiteral("1"));
    QCOMPARE(Run("ondrel-link", {"--folder", LinkFolderFor(p.Folder()), "--status", "0"}), 0);
    QCOMPARE(ReadIniString(file, "Patient.Info", "Status"), QStringLiteral("0"));
}

// Every tool answers --help, refuses what it does not know with its usage
// and status 2, never makes a missing folder, and says what it did.
void TstDbTool::commandLines_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");  // {root}: the test's folder, {db}: its database
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");  // expected in standard output
    QTest::addColumn<QString>("err");  // expected in standard error
    const QString link = "{root}/1-99リンクバーZEV";
    for (const char* tool : {"ondrel-link", "ondrel-db", "ondrel-report"})
        QTest::newRow(qPrintable(QString(tool) + " --help"))
            << tool << QStringList{"--help"} << 0 << "使い方"
            << "";
    QTest::newRow("link: --help is no chart number")
        << "ondrel-link" << QStringList{"--folder", link, "--hepl"} << 2 << ""
        << "知らない指定";
    QTest::newRow("link: letters")
        << "ondrel-link" << QStringList{"--folder", link, "abc"} << 2 << ""
        << "数字";
    QTest::newRow("link: two numbers")
        << "ondrel-link" << QStringList{"--folder", link, "12345", "678"} << 2 << ""
        << "使い方";
    QTest::newRow("link: missing folder")
        << "ondrel-link" << QStringList{"--folder", "{root}/1-99リンクバー", "12345"} << 1 << ""
        << "リンクフォルダがありません";
    QTest::newRow("link: written") << "ondrel-link" << QStringList{"--folder", link, "1234-5"} << 0
                                   << "KarteNoBranch=1234-5 Status=1"
                                   << "";
    QTest::newRow("link: a line break in the status")
        << "ondrel-link" << QStringList{"--folder", link, "--status", "1\nStatus=9", "12345"} << 2
        << ""
        << "状態は数字で指定して下さい";
    QTest::newRow("db: unknown option") << "ondrel-db" << QStringList{"init", "--force"} << 2 << ""
                                        << "使い方";
    QTest::newRow("db: staff alone") << "ondrel-db" << QStringList{"staff"} << 2 << ""
                                     << "ondrel-db staff add FILE";
    QTest::newRow("db: staff, unknown sub-command")
        << "ondrel-db" << QStringList{"staff", "remove", "{db}"} << 2 << ""
        << "ondrel-db staff role FILE";
    QTest::newRow("db: phrases alone") << "ondrel-db" << QStringList{"phrases"} << 2 << ""
                                       << "ondrel-db phrases import FILE";
    QTest::newRow("db: import says how many")
        << "ondrel-db" << QStringList{"import-patients", "{db}", "{root}/p.csv"} << 0
        << "患者マスターへ 2 行を取り込みました。"
        << "";
    QTest::newRow("db: unknown column lists the known ones")
        << "ondrel-db" << QStringList{"import-clinic", "{db}", "{root}/p.csv"} << 1 << ""
        << "使える列名: 医院名称, 医院郵便番号";
    QTest::newRow("report: unknown option")
        << "ondrel-report"
        << QStringList{"--folder", "{root}/prog", "--chart", "12345", "--category", "0", "--x", "1"}
        << 2 << ""
        << "使い方";
    QTest::newRow("report: chart not a number")
        << "ondrel-report"
        << QStringList{"--folder", "{root}/prog", "--chart", "12x", "--category", "0"} << 2 << ""
        << "使い方";
    // One chart number form in every tool: 1234-5 or 12345; a base number
    // alone names the patients it may mean.
    const QString both = QStringLiteral("1234-5 山田　太郎、1234-6");
    for (const char* chart : {"1234-5", "12345"})
        QTest::newRow(qPrintable(QStringLiteral("log: chart %1").arg(chart)))
            << "ondrel-db" << QStringList{"log", "{db}", "--chart", chart} << 0 << "日時,入力者"
            << "";
    QTest::newRow("log: a base number alone")
        << "ondrel-db" << QStringList{"log", "{db}", "--chart", "1234"} << 1 << "" << both;
    QTest::newRow("log: not a chart number")
        << "ondrel-db" << QStringList{"log", "{db}", "--chart", "12-34"} << 2 << ""
        << "使い方";
    QTest::newRow("report: a base number alone")
        << "ondrel-report"
        << QStringList{"--folder", "{root}/prog", "--chart", "1234", "--category", "0"} << 1 << ""
        << both;
    QTest::newRow("report: not registered")
        << "ondrel-report"
        << QStringList{"--folder", "{root}/prog", "--chart", "9999-9", "--category", "0"} << 1 << ""
        << "カルテ番号が登録されていません。";
    QTest::newRow("report: missing program folder")
        << "ondrel-report"
        << QStringList{"--folder", "{root}/nowhere", "--chart", "12345", "--category", "0"} << 1
        << ""
        << "Ondrel.ini がありません";
}

void TstDbTool::commandLines() {
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    TestDbProgram p;
    WriteBytes(p.Root() + "/p.csv", ToCp932("カルテ番号,氏名\r\n1,一\r\n2,二\r\n"));
    for (QString& a : args) a.replace("{root}", p.Root()).replace("{db}", p.OwnerDbPath());
    QString stdErr, stdOut;
    QCOMPARE(Run(tool, args, &stdErr, &stdOut), status);
    QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
    // A command's own usage, not the whole list.
    if (args.value(0) == u"staff" || args.value(0) == u"phrases")
        QVERIFY2(!stdErr.contains("ondrel-db init"), qPrintable(stdErr));
    QVERIFY(!QFileInfo::exists(p.Root() + "/1-99リンクバー"));
    QVERIFY(!QFileInfo::exists(p.Root() + "/nowhere"));
    QVERIFY(!QFileInfo::exists(p.Root() + "/1-99リンクバーZEV/--help"));
    if (status == 2) QVERIFY(!QFileInfo::exists(LinkFileFor(p.Folder())));
}

// Started where no display can be opened: one sentence, not Qt's abort.
void TstDbTool::programWithoutDisplay() {
    for (const char* display : {"", ":987"}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        if (*display)
            env.insert("DISPLAY", display);
        else
            env.remove("DISPLAY");
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("ONDREL_TEST_BIN") + "/../../src/ondrel", {});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("デスクトップにログイン"));
        // What the command line asks is answered all the same.
        for (const char* asked : {"--help", "--version"}) {
            p.start(qEnvironmentVariable("ONDREL_TEST_BIN") + "/../../src/ondrel", {asked});
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitCode(), 0);
            const QString out = QString::fromUtf8(p.readAllStandardOutput());
            QVERIFY2(out.startsWith(asked == std::string_view("--help") ? "使い方: ondrel"
                                                                        : "ondrel 0."),
                     qPrintable(out));
        }
    }
}

// Every option and command a program's --help names is in its manual page.
void TstDbTool::manualPagesNameEveryCommand() {
    const QString bin = qEnvironmentVariable("ONDREL_TEST_BIN") + "/../../";
    const QStringList programs{"src/ondrel", "tools/ondrel-db", "tools/ondrel-report",
                               "tools/ondrel-link"};
    static const QRegularExpression option(QStringLiteral("--[a-z0-9-]+"));
    static const QRegularExpression command(
        QStringLiteral(
            "^  ondrel-db ([a-z-]+(?: (?:add|list|disable|password|role|export|import))?)"),
        QRegularExpression::MultilineOption);
    for (const QString& program : programs) {
        QProcess p;
        p.start(bin + program, {"--help"});
        QVERIFY(p.waitForFinished(30000));
        const QString help = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(!help.isEmpty(), qPrintable(program));
        const QString name = program.section(u'/', -1);
        QString page = QString::fromUtf8(
            ReadBytes(QStringLiteral(ONDREL_SOURCE_DIR "/packaging/man/%1.1").arg(name)));
        // As the page reads: escapes and font changes gone.
        page.replace(QStringLiteral("\\-"), QStringLiteral("-"));
        static const QRegularExpression font(QStringLiteral("\\\\f[BIRP]"));
        page.remove(font);
        QStringList named;
        for (const auto& m : option.globalMatch(help)) named << m.captured(0);
        for (const auto& m : command.globalMatch(help)) named << m.captured(1);
        for (const QString& n : named)
            QVERIFY2(page.contains(n), qPrintable(name + ": " + n + " not in its manual page"));
    }
}

// A file to a server and back (a file to a file without a server): every
// table, keys kept, texts exact, the next key after the copied ones; a target
// with memos is refused whole.
void TstDbTool::copyBetweenEngines() {
    TestDbProgram p;
    static const char16_t oddText[] = u"改行\r\nNUL\u0000絵文字😀 髙①～ 'quote'";
    const QString odd = QString::fromUtf16(oddText, std::size(oddText) - 1);
    const qint32 a = p.AddMemo(0, 12345, "2024-04-01", odd);
    p.AddMemo(3, 12346, "2023-01-31", QStringLiteral("別の患者"));
    p.Exec("Delete From tblDatCommon Where MainKey = ?", {a});  // a gap in the keys
    const qint32 b = p.AddMemo(0, 12345, "2024-04-02", odd);
    p.Exec("Update tblDatCommon Set RowVersion = 7 Where MainKey = ?", {b});
    p.Exec("Update tblMasSystemA Set Name03 = '服薬指導'");
    p.Exec("Update 医院情報 Set 医院名称 = 'みどり内科'");

    const QString file = p.Root() + "/copy.db";
    const QString other = OnServer() ? NewServerDatabase() : p.Root() + "/copy2.db";
    QString report, report2;
    QCOMPARE(tool::CopyDatabase(p.OwnerDbPath(), file, &report), QString());
    QCOMPARE(tool::CopyDatabase(file, other, &report2), QString());
    QCOMPARE(report2, report);  // same counts, same memo digest
    QVERIFY2(report.contains(QStringLiteral("tblDatCommon 2 行")), qPrintable(report));

    TestProgram q;
    q.ctx->settings.SystemDB = OnServer() ? AsWorkstation(other) : other;
    const auto memo = ReadCommon(*q.ctx, 0, BaseChartNo(1234), FetchMode::ByKey, b);
    QVERIFY(memo);
    QCOMPARE(memo->LText[0], odd);
    QCOMPARE(memo->RowVersion, 7);
    QCOMPARE(memo->CreDate, QStringLiteral("2024/04/02"));
    QCOMPARE(LookUpPatient(*q.ctx, FullChartNo(12346))->Name, QStringLiteral("山田　花子"));
    const CommonRecord fresh{0, 1, BaseChartNo(1234), FullChartNo(12345), "2026/12/10", {}};
    QCOMPARE(InsertCommon(*q.ctx, fresh), b + 1);

    QString err;
    QCOMPARE(Run("ondrel-db", {"copy", p.OwnerDbPath(), other}, &err), 1);
    QVERIFY2(err.contains(QStringLiteral("既にメモがあります")), qPrintable(err));
    if (OnServer()) DropServerDatabase(other);
}

// ondrel-db staff, one step after another on one database: what each says
// and how it ends (0 done, 1 refused, 2 wrong usage).
void TstDbTool::staffCommands() {
    TestDbProgram p;
    const QString db = p.OwnerDbPath();
    struct Step {
        QStringList args;
        QByteArray input;
        int exit;
        const char16_t* says;
    };
    const QByteArray longPassword(10000, 'x');
    const Step steps[] = {
        {{"add", db, "dbnurse01", "山田花子", "nurse"}, "secret-pw\n", 0, u"登録しました"},
        {{"add", db, "dbnurse01", "山田花子", "nurse"}, "secret-pw\n", 1, u"既に登録されています"},
        {{"add", db, "dbdoc1", "佐藤一郎", "surgeon"},
         "secret-pw\n",
         1,
         u"役割「surgeon」はありません"},
        {{"add", db, "doc 1", "佐藤一郎", "doctor"}, "secret-pw\n", 1, u"職員ID"},
        {{"add", db, "", "佐藤一郎", "doctor"}, "secret-pw\n", 1, u"職員IDが空です"},
        {{"add", db, QString(33, u'a'), "佐藤一郎", "doctor"}, "secret-pw\n", 1, u"32 文字"},
        {{"add", db, "dbdoc1", "", "doctor"}, "secret-pw\n", 1, u"氏名が空です"},
        {{"add", db, "dbdoc1", "佐藤\n一郎", "doctor"}, "secret-pw\n", 1, u"制御文字"},
        {{"add", db, "dbdoc1", QString(65, u'名'), "doctor"}, "secret-pw\n", 1, u"64 文字"},
        {{"add", db, "dbdoc1", "佐藤一郎", "doctor"}, "", 1, u"パスワードが入力されませんでした"},
        {{"add", db, "dbdoc1", "佐藤一郎", "doctor"}, "\n", 1, u"パスワードが空です"},
        {{"add", db, "dbdoc1", "佐藤一郎", "doctor"}, longPassword, 1, u"256 文字"},
        {{"add", db, "dbdoc1", "佐藤一郎", "doctor"}, "x\n", 1, u"8 文字以上"},
        {{"add", db, "dbdoc1", "佐藤一郎", "doctor"}, "1234567\n", 1, u"8 文字以上"},
        {{"add", db, "doctor01", "佐藤一郎", "doctor"}, "Doctor01\n", 1, u"職員IDと同じ"},
        {{"add", db, "dbdoc1", "佐藤一郎", "doctor"}, "pässwörd 日本\r\n", 0, u"登録しました"},
        {{"role", db, "dbdoc1", "admin"}, {}, 0, u"admin にしました"},
        {{"role", db, "ghost", "admin"}, {}, 1, u"職員ID「ghost」は登録されていません"},
        {{"role", db, "dbdoc1", "root"}, {}, 1, u"役割「root」はありません"},
        {{"password", db, "dbdoc1"}, "new one!\n", 0, u"パスワードを変えました"},
        {{"password", db, "dbdoc1"}, "short\n", 1, u"8 文字以上"},
        {{"password", db, "ghost"}, "new one!\n", 1, u"登録されていません"},
        {{"disable", db, "dbnurse01"}, {}, 0, u"無効にしました"},
        {{"disable", db, "ghost"}, {}, 1, u"登録されていません"},
        {{"add", db, "doc2"}, {}, 2, u"使い方"},
        {{"remove", db, "dbdoc1"}, {}, 2, u"使い方"},
        {{"list", db, "--all"}, {}, 2, u"使い方"},
    };
    for (const Step& step : steps) {
        QString err, out;
        const int exit = Run("ondrel-db", QStringList{"staff"} + step.args, &err, &out, step.input);
        const QString said = out + err;
        QVERIFY2(exit == step.exit && said.contains(QString::fromUtf16(step.says)),
                 qPrintable(step.args.join(u' ') + QStringLiteral(" → %1: ").arg(exit) + said));
    }
    if (OnServer()) {
        // Each person a login of the server, in their role's group alone; the
        // server keeps the password (SCRAM), the table no hash.
        QVERIFY(p.Scalar("Select PasswordHash From tblMasStaff Where Login = 'dbdoc1'").isNull());
        for (const char* fact :
             {"Select rolpassword Like 'SCRAM-SHA-256$%' From pg_authid Where rolname = 'dbdoc1'",
              "Select pg_has_role('dbdoc1', 'ondrel_admin', 'MEMBER') And Not "
              "pg_has_role('dbdoc1', 'ondrel_doctor', 'MEMBER')",
              "Select Not rolcanlogin From pg_roles Where rolname = 'dbnurse01'",
              "Select Not Exists (Select 1 From pg_roles Where rolname In ('doc 1', 'doctor01'))"})
            QVERIFY2(p.Scalar(fact).toBool(), fact);
        DbConnection as;
        as.UseLogin(std::make_shared<const ServerLogin>("dbdoc1", "new one!"));
        QVERIFY(OpenDbConnectionAt(p.DbPath(), as));
        // A login of the server that is not one of ours is never taken over.
        QString err;
        QCOMPARE(Run("ondrel-db", {"staff", "add", db, "ondrel_ws", "名前", "nurse"}, &err, nullptr,
                     "secret-pw\n"),
                 1);
        QVERIFY2(err.contains(QStringLiteral("同じ名前のログイン")), qPrintable(err));
    } else {
        // Only the hash is kept, and it takes the password given last.
        const QString hash =
            p.Scalar("Select PasswordHash From tblMasStaff Where Login = 'dbdoc1'").toString();
        QVERIFY(hash.startsWith(QStringLiteral("$argon2id$")));
        QVERIFY(PasswordMatches(hash, "new one!"));
        QVERIFY(!PasswordMatches(hash, "pässwörd 日本"));
    }
    // A row written by plain SQL with a role the program does not know is
    // listed as unusable, not dropped and not taken for another role.
    p.Exec("Insert Into tblMasStaff Values ('x', 'X', 'superuser', 1, 'plain')");
    QString out;
    QCOMPARE(Run("ondrel-db", {"staff", "list", db}, nullptr, &out), 0);
    QCOMPARE(out.split(u'\n', Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("職員ID\t氏名\t役割\t状態"),
                          QStringLiteral("dbdoc1\t佐藤一郎\tadmin\t有効"),
                          QStringLiteral("dbnurse01\t山田花子\tnurse\t無効"),
                          QStringLiteral("x\tX\t\t使えません（役割「superuser」はありません）")}));
    if (OnServer()) {  // the workstations' login neither changes nor reads the staff
        for (const QStringList& args : {QStringList{"staff", "disable", p.DbPath(), "dbdoc1"},
                                        QStringList{"staff", "list", p.DbPath()}}) {
            QString err;
            QCOMPARE(Run("ondrel-db", args, &err), 1);
            QVERIFY2(
                err.contains(QStringLiteral("権限")) || err.contains(QStringLiteral("permission")),
                qPrintable(err));
        }
    }
    // A copy takes the staff along; a server's people have their passwords
    // set on a file copy before they sign in there.
    const QString copy = p.Root() + "/copy.db";
    QCOMPARE(tool::CopyDatabase(db, copy), QString());
    QCOMPARE(Run("ondrel-db", {"staff", "list", copy}, nullptr, &out), 0);
    QVERIFY2(
        out.contains(
            OnServer()
                ? QStringLiteral("dbdoc1\t佐藤一郎\t\t使えません（パスワードが登録されていません）")
                : QStringLiteral("dbdoc1\t佐藤一郎\tadmin\t有効")),
        qPrintable(out));
}

// On a server, init lays out the tables once and the group role the clinic's
// logins join: memos and category names writable, the chart tables readable,
// no table made or changed through it.
void TstDbTool::serverInit() {
    if (!OnServer()) QSKIP("needs the test server");
    const QString db = NewServerDatabase();
    QString err, out;
    QCOMPARE(Run("ondrel-db", {"init", db}, &err, &out), 0);
    // Run again, it leaves the tables and gives the role its rights anew
    // (what a workstation told of a missing right is sent to do).
    DbConnection cn;
    QVERIFY(OpenDbConnectionAt(db, cn));
    RunChange(cn, "Insert Into tblMasSystemA (Name01) Values ('残る')");
    RunChange(cn, "REVOKE EXECUTE ON FUNCTION ondrel_memo_change FROM ondrel_users");
    RunChange(cn, "GRANT INSERT ON tblDatRevision TO ondrel_users");  // as an older version had
    QCOMPARE(Run("ondrel-db", {"init", db}, &err, &out), 0);
    QVERIFY2(out.contains(QStringLiteral("既にシステムデータベースがあります")) &&
                 out.contains(QStringLiteral("権限を設定し直しました")),
             qPrintable(out));
    {
        QSqlQuery kept = RunQuery(cn, "Select Count(*) From tblMasSystemA Where Name01 = '残る'");
        QVERIFY(kept.next() && kept.value(0).toInt() == 1);
    }
    // Memos and records change only through the server's functions. While
    // nobody has to sign in the workstations' login may do what any person
    // may; once someone has to, it may only learn that and count a wrong
    // password, and each person may what their role may.
    const auto may = [](const char* who, const char* table, const char* right) {
        return QStringLiteral("has_table_privilege('%1', '%2', '%3')")
            .arg(QLatin1String(who), QString::fromUtf8(table), QLatin1String(right));
    };
    const QString callable = QStringLiteral(
        "(Select bool_or(has_function_privilege('%1', oid, 'EXECUTE')) From pg_proc "
        "Where proname = '%2')");
    QStringList always{
        may("ondrel_users", "tblmassystema", "SELECT"),
        "NOT " + may("ondrel_users", "患者マスター", "INSERT"),
        "NOT " + may("ondrel_users", "tbldatcommon", "TRUNCATE"),
        "NOT has_schema_privilege('ondrel_users', 'public', 'CREATE')",
        "NOT has_sequence_privilege('ondrel_users', 'tbldatcommon_mainkey_seq', 'USAGE')",
        "NOT " + may("ondrel_staff", "tblsigninfailure", "SELECT"),
        callable.arg("ondrel_users", "ondrel_sign_in_failed"),
        may("ondrel_nurse", "tbldatcommon", "SELECT"),
        may("ondrel_clerk", "tblaccesslog", "SELECT"),
        may("ondrel_admin", "tblmasphrase", "INSERT"),
    };
    for (const char* right : {"INSERT", "UPDATE", "DELETE"}) {
        for (const char* table : {"tbldatcommon", "tbldatrevision", "tblaccesslog", "tblmasstaff"})
            always << "NOT " + may("ondrel_admin", table, right);
    }
    for (const QString& f : ServerRecordEntryPoints()) always << callable.arg("ondrel_clerk", f);
    for (const char* f : {"ondrel_append_revision", "ondrel_access_row", "ondrel_stored_text",
                          "ondrel_person", "ondrel_acting_role"})
        always << "NOT " + callable.arg("ondrel_staff", QLatin1String(f));
    const QStringList open{may("ondrel_users", "tbldatcommon", "SELECT"),
                           may("ondrel_users", "tblmassystema", "UPDATE"),
                           callable.arg("ondrel_users", "ondrel_memo_change")};
    const QStringList signInOn{"NOT " + may("ondrel_users", "tbldatcommon", "SELECT"),
                               "NOT " + may("ondrel_users", "tblmasstaff", "SELECT"),
                               "NOT " + may("ondrel_users", "tblmassystema", "UPDATE"),
                               "NOT " + callable.arg("ondrel_users", "ondrel_memo_change"),
                               "NOT " + callable.arg("ondrel_users", "ondrel_access_log")};
    const auto hold = [&](const QStringList& checks) {
        for (const QString& c : checks) {
            bool holds = false;
            try {
                QSqlQuery q = RunQuery(cn, "Select " + c);
                holds = q.next() && q.value(0).toBool();
            } catch (const AppError& e) {
                QFAIL(qPrintable(c + u' ' + e.detail()));
            }
            QVERIFY2(holds, qPrintable(c));
        }
    };
    hold(always + open);
    QCOMPARE(tool::StaffAdd(db, "initnurse", QStringLiteral("看護師"), "nurse", "pw-initnurse-x"),
             QString());
    hold(always + signInOn);
    // Init again keeps it so.
    QCOMPARE(Run("ondrel-db", {"init", db}, &err, &out), 0);
    hold(always + signInOn);
    cn.RollbackAndClose();
    DropServerDatabase(db);
}

// A server keeps each memo's texts folded for search beside the memo; init
// adds that to a server an older version made (the start asks for it until
// then) and makes it anew when it was folded otherwise.
void TstDbTool::serverSearchFoldKept() {
    if (!OnServer()) QSKIP("needs the test server");
    const QString db = NewServerDatabase();
    QString err, out;
    QCOMPARE(Run("ondrel-db", {"init", db}, &err, &out), 0);
    DbConnection cn;
    QVERIFY(OpenDbConnectionAt(db, cn));
    RunChange(cn,
              "Insert Into tblDatCommon (FormCode, KarteNo, KarteNoBranch, CreDate, LText000) "
              "Values (0, 1234, 12345, '2024-01-01', 'ぐあいをきく')");
    const auto scalar = [&](const QString& sql) {
        QSqlQuery q = RunQuery(cn, sql);
        return q.next() ? q.value(0) : QVariant();
    };
    const QString column =
        "Select %1 From pg_attribute Where attrelid = 'tbldatcommon'::regclass "
        "And attname = 'searchtext' And Not attisdropped";
    const auto kept = [&] {
        QCOMPARE(scalar(column.arg("col_description(attrelid, attnum)")).toString(),
                 QStringLiteral("fold 2"));
        QCOMPARE(scalar(QStringLiteral("Select indisvalid From pg_index Where indexrelid = "
                                       "to_regclass('%1')")
                            .arg(tables::kServerSearchIndex))
                     .toBool(),
                 true);
        QVERIFY(scalar("Select to_regclass('idxdatcommonsearch') Is Null").toBool());
        QCOMPARE(
            scalar("Select Count(*) From tblDatCommon Where SearchText Like '%グアイ%'").toInt(),
            1);
    };
    kept();

    // As an older version left it: no column, an index over the folding.
    RunChange(cn, "Alter Table tblDatCommon Drop Column SearchText");
    RunChange(cn,
              "Create Index idxdatcommonsearch On tblDatCommon Using gin "
              "(ondrel_search_text(LText000, LText001, LText002, LText003, LText004, "
              "LText005, LText006) gin_trgm_ops)");
    TestProgram q;
    q.ctx->settings.SystemDB = AsWorkstation(db);
    QVERIFY2(DatabaseStartProblem(*q.ctx).contains(QStringLiteral("古い形式")),
             qPrintable(DatabaseStartProblem(*q.ctx)));
    QCOMPARE(Run("ondrel-db", {"init", db}, &err, &out), 0);
    kept();
    QCOMPARE(DatabaseStartProblem(*q.ctx), QString());
    SearchRequest asked;
    asked.text = QStringLiteral("グアイ");
    QCOMPARE(SearchMemos(*q.ctx, asked).hits.size(), size_t(1));

    // Folded otherwise (a fold changed since): made anew, not left stale.
    RunChange(cn, "Comment On Column tblDatCommon.SearchText Is 'fold 1'");
    const int before = scalar(column.arg("attnum")).toInt();
    QCOMPARE(Run("ondrel-db", {"init", db}, &err, &out), 0);
    QVERIFY(scalar(column.arg("attnum")).toInt() != before);
    kept();
    cn.RollbackAndClose();
    DropServerDatabase(db);
}

namespace {

// A memo with a quote, a line break and characters only code page 932's
// Windows form has.
const QString kOldMemo = QStringLiteral("\"至急\"と伝えた\r\n髙①～の件");

QByteArray Dialect(const QString& dialect) {
    const QString text = QStringLiteral("\"\"至急\"\"と伝えた\r\n髙①～の件");
    if (dialect == u"windows export") {  // code page 932, CR LF, everything quoted
        return ToCp932(
            "\"MainKey\",\"FormCode\",\"KarteNo\",\"KarteNoBranch\",\"CreDate\",\"LText000\","
            "\"LText002\"\r\n"
            "101,0,1234,12345,2019/04/01 0:00:00,\"" +
            text +
            "\",\"\"\r\n"
            "205,2,1234,12345,2020/12/31 0:00:00,\"\",\"二番目\"\r\n");
    }
    if (dialect == u"mdb-export") {  // UTF-8, LF, header bare, dates ISO with time
        return ("MainKey,FormCode,KarteNo,KarteNoBranch,CreDate,LText000,LText002\n"
                "101,0,1234,12345,\"2019-04-01 00:00:00\",\"" +
                text +
                "\",\n"
                "205,2,1234,12345,\"2020-12-31 00:00:00\",,\"二番目\"\n")
            .toUtf8();
    }
    // UTF-8 with a BOM, days alone, names in another case
    return "\xEF\xBB\xBF" +
           (QStringLiteral("mainkey,formcode,karteno,kartenobranch,credate,ltext000,ltext002\r\n"
                           "101,0,1234,12345,2019/4/1,\"") +
            text + QStringLiteral("\",\r\n205,2,1234,12345,2020-12-31,,二番目\r\n"))
               .toUtf8();
}

}  // namespace

// The old system's exports land with their keys; texts exact; the chain holds.
void TstDbTool::importMemos_data() {
    QTest::addColumn<QString>("dialect");
    for (const char* d : {"windows export", "mdb-export", "utf-8 with BOM"}) QTest::newRow(d) << d;
}

void TstDbTool::importMemos() {
    QFETCH(QString, dialect);
    TestDbProgram p;
    const QString csv = p.Root() + "/memos.csv";
    WriteBytes(csv, Dialect(dialect));
    QString err, out;
    QCOMPARE(Run("ondrel-db", {"import-memos", p.OwnerDbPath(), csv}, &err, &out), 0);
    QVERIFY2(out.contains(QStringLiteral("メモを 2 件")), qPrintable(out + err));
    const auto a = ReadCommon(*p.ctx, 0, BaseChartNo(1234), FetchMode::ByKey, 101);
    QVERIFY(a);
    QCOMPARE(a->LText[0], kOldMemo);
    QCOMPARE(a->CreDate, QStringLiteral("2019/04/01"));
    QCOMPARE(a->KarteNoBranch, FullChartNo(12345));
    const auto b = ReadCommon(*p.ctx, 2, BaseChartNo(1234), FetchMode::ByKey, 205);
    QVERIFY(b);
    QCOMPARE(b->LText[2], QStringLiteral("二番目"));
    QVERIFY(p.Scalar("Select LText000 From tblDatCommon Where MainKey = 205").isNull());
    // The next memo the program writes follows the imported keys.
    const CommonRecord next{0, 1, BaseChartNo(1234), FullChartNo(12345), "2026/12/10", {}};
    QCOMPARE(InsertCommon(*p.ctx, next), 206);
    QCOMPARE(Run("ondrel-db", {"verify", p.DbPath()}, nullptr, &out), 0);
}

// A malformed line is named by its number; a key already there refuses the
// whole file: nothing of it is written.
void TstDbTool::importMemosRefusedWhole_data() {
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("told");
    const QByteArray head = "MainKey,FormCode,KarteNo,KarteNoBranch,CreDate,LText000\n";
    QTest::newRow("key already there")
        << head + "300,0,1234,12345,2024-01-01,a\n301,0,1234,12345,2024-01-02,b\n"
        << QStringLiteral("3 行目: MainKey 301 のメモは既にあります");
    QTest::newRow("key twice in the file")
        << head + "300,0,1234,12345,2024-01-01,a\n300,0,1234,12345,2024-01-02,b\n"
        << QStringLiteral("3 行目: MainKey 300 のメモは既にあります");
    QTest::newRow("not a date")
        << head + "300,0,1234,12345,2024-01-01,a\n302,0,1234,12345,01/02/24,b\n"
        << QStringLiteral("3 行目: CreDate が日付ではありません");
    QTest::newRow("not a number")
        << head + "300,0,1234,12345,2024-01-01,a\n\"30x\",0,1234,12345,2024-01-02,\"b\nc\"\n"
        << QStringLiteral("3 行目: MainKey が数字ではありません");
    QTest::newRow("a quote left open")
        << head + "300,0,1234,12345,2024-01-01,a\n302,0,1234,12345,2024-01-02,\"b\n"
        << QStringLiteral("3 行目: 引用符が閉じられていません");
    QTest::newRow("a column too many") << head + "300,0,1234,12345,2024-01-01,a,x\n"
                                       << QStringLiteral("2 行目: 列の数が見出し行と違います");
    QTest::newRow("key 0") << head + "0,0,1234,12345,2024-01-01,a\n"
                           << QStringLiteral("2 行目: MainKey は 1 から 2000000000 までの数字です");
    QTest::newRow("negative key") << head + "-5,0,1234,12345,2024-01-01,a\n"
                                  << QStringLiteral(
                                         "2 行目: MainKey は 1 から 2000000000 までの数字です");
    // No room would be left for the program's new memos.
    QTest::newRow("key near the top")
        << head + "2147483647,0,1234,12345,2024-01-01,a\n"
        << QStringLiteral("2 行目: MainKey は 1 から 2000000000 までの数字です");
    QTest::newRow("key beyond 32 bits") << head + "2147483648,0,1234,12345,2024-01-01,a\n"
                                        << QStringLiteral("2 行目: MainKey が数字ではありません");
    QTest::newRow("a memo of over a million characters")
        << head + "300,0,1234,12345,2024-01-01," + QByteArray(1000001, 'a') + "\n"
        << QStringLiteral("2 行目: LText000 が長すぎます（1000000 文字までです）");
    QTest::newRow("no CreDate column")
        << QByteArray("MainKey,FormCode,KarteNo,KarteNoBranch\n1,0,1,10\n")
        << QStringLiteral("CreDate の列がありません");
}

void TstDbTool::importMemosRefusedWhole() {
    QFETCH(QByteArray, csv);
    QFETCH(QString, told);
    TestDbProgram p;
    p.Exec(tables::MemoInsertKeyed(),
           {301, 0, 1234, 12345, "2023-01-01", "前からある", QVariant(), QVariant(), QVariant(),
            QVariant(), QVariant(), QVariant(), 0});
    WriteBytes(p.Root() + "/memos.csv", csv);
    QString err;
    QCOMPARE(Run("ondrel-db", {"import-memos", p.OwnerDbPath(), p.Root() + "/memos.csv"}, &err), 1);
    QVERIFY2(err.contains(told), qPrintable(err));
    QCOMPARE(p.Scalar("Select Count(*) From tblDatCommon").toInt(), 1);
}

void TstDbTool::importMaster() {
    TestDbProgram p;
    const QString csv = p.Root() + "/master.csv";
    WriteBytes(csv, ToCp932("\"Name01\",\"Name02\",\"Name03\",\"Check02\",\"Check03\"\r\n"
                            "\"食事指導\",\"運動指導\",\"服薬「髙」①\",\"1\",\"0\"\r\n"));
    QString out, err;
    QCOMPARE(Run("ondrel-db", {"import-master", p.OwnerDbPath(), csv}, &err, &out), 0);
    QCOMPARE(p.Scalar("Select Name03 From tblMasSystemA").toString(),
             QStringLiteral("服薬「髙」①"));
    QCOMPARE(p.Scalar("Select Check03 From tblMasSystemA").toString(), QStringLiteral("0"));
    QCOMPARE(p.Scalar("Select Count(*) From tblMasSystemA").toInt(), 1);
    WriteBytes(csv, "Name01,Colour\nx,y\n");
    QCOMPARE(Run("ondrel-db", {"import-master", p.OwnerDbPath(), csv}, &err), 1);
    QVERIFY2(err.contains(QStringLiteral("知らない列名です: Colour")), qPrintable(err));
    QCOMPARE(p.Scalar("Select Name03 From tblMasSystemA").toString(),
             QStringLiteral("服薬「髙」①"));
}

// A disk that fills in the middle of an import (here: a limit on the size
// of the files the tool may write): the tool says nothing changed, and the
// file on its own is whole, with no journal left for the next opener.
void TstDbTool::failedImportLeavesTheFileWhole_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("row");  // %1: the row's number
    QTest::newRow("memos") << "import-memos"
                           << "MainKey,FormCode,KarteNo,KarteNoBranch,CreDate,LText000"
                           << "%1,0,1234,12345,2024-01-01,";
    QTest::newRow("patients") << "import-patients"
                              << "カルテ番号,氏名,住所１"
                              << "%1,患者,";
}

void TstDbTool::failedImportLeavesTheFileWhole() {
    if (OnServer()) QSKIP("a file's disk");
    QFETCH(QString, command);
    QFETCH(QString, header);
    QFETCH(QString, row);
    TestDbProgram p;
    const QString csv = p.Root() + "/big.csv";
    {
        QString text = header + "\n";
        for (int i = 100; i < 3100; ++i) text += row.arg(i) + QString(200, u'字') + "\n";
        WriteBytes(csv, text.toUtf8());
    }
    const QString db = p.OwnerDbPath();
    const QByteArray before = ReadBytes(db);
    QProcess tool;
    // SIGXFSZ ignored: a write past the limit fails as on a full disk.
    tool.start("sh", {"-c", "trap '' XFSZ; ulimit -f 600; exec \"$0\" \"$@\"",
                      qEnvironmentVariable("ONDREL_TEST_BIN") + "/../../tools/ondrel-db", command,
                      db, csv});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(QString::fromUtf8(tool.readAllStandardError()).contains(QStringLiteral("何も")));
    QVERIFY(QFileInfo(db + "-journal").size() <= 0);
    QCOMPARE(ReadBytes(db), before);
}

// A password in a database URI is refused by every command, as the program
// refuses it in Ondrel.ini, before anything is opened, started or printed:
// the output never holds it, and no server tool is started with it.
void TstDbTool::passwordNeverPrintedNorPassedOn_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");  // {uri}: the URI with the password
    const QStringList commands[] = {
        {"init", "{uri}"},
        {"demo", "{uri}"},
        {"verify", "{uri}"},
        {"log", "{uri}", "--chart", "1234-5"},
        {"backup", "{uri}", "{root}/backup"},
        {"restore", "{root}/x.dump", "{uri}"},
        {"copy", "{uri}", "{root}/copy.db"},
        {"copy", "{root}/copy.db", "{uri}"},
        {"import-patients", "{uri}", "{root}/p.csv"},
        {"import-clinic", "{uri}", "{root}/p.csv"},
        {"import-memos", "{uri}", "{root}/p.csv"},
        {"import-master", "{uri}", "{root}/p.csv"},
    };
    for (const char* form : {"in the user part", "as an option"}) {
        for (const QStringList& c : commands) {
            QTest::addRow("%s, %s %s", form, qPrintable(c[0]), qPrintable(c.mid(1).join(u' ')))
                << "ondrel-db" << (QStringList{form} + c);
        }
        QTest::addRow("%s, ondrel-report with it in Ondrel.ini", form)
            << "ondrel-report"
            << QStringList{form, "--folder", "{root}/prog", "--chart", "12345", "--category", "0"};
    }
}

void TstDbTool::passwordNeverPrintedNorPassedOn() {
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    TestProgram p;
    const QString uri = args.takeFirst() == u"as an option"
                            ? "postgresql://clinic@127.0.0.1:1/ondrel?password=secret"
                            : "postgresql://clinic:secret@127.0.0.1:1/ondrel";
    p.WriteIniText({"[System]", "Title=指導指示管理", "SystemDB=" + uri});
    WriteBytes(p.Root() + "/p.csv", "x\n1\n");
    for (QString& a : args) a.replace("{uri}", uri).replace("{root}", p.Root());
    QString err, out;
    QCOMPARE(Run(tool, args, &err, &out), 1);
    QVERIFY2(!(err + out).contains("secret"), qPrintable(err + out));
    QVERIFY2(err.contains(QStringLiteral("パスワードは書けません")), qPrintable(err));
    QVERIFY(!QFileInfo::exists(p.Root() + "/backup"));
    QVERIFY(!QFileInfo::exists(p.Root() + "/copy.db"));
}

QTEST_GUILESS_MAIN(TstDbTool)
#include "tst_db_tool.moc"
