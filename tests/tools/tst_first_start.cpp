/*
 * Checks two first-start steps against throwaway folders: which program folder is found from the
 * executable's folder and the environment, and what the first set-up writes or refuses. Each test
 * builds its layout under a QTemporaryDir, so every compared path is the temporary root plus a
 * fixed suffix. programFolder also checks the template and link folders derived from that layout.
 * setUp snapshots the tree before ApplyFirstSetup, so a refusal can be shown to change nothing. On
 * success it reads back the settings file, the copied template and the folders made.
 */
#include <QtTest>

#include "admin/db_tool.h"
#include "core/ini_file.h"
#include "core/link_file.h"
#include "core/program_folder.h"
#include "setup/first_start.h"
#include "test_support.h"

using namespace ondrel;
using namespace ondrel::test;

// Data-driven QtTest: each slot takes its rows from the matching _data slot, and
// QTEST_GUILESS_MAIN runs it without a GUI.
class TstFirstStart : public QObject {
    Q_OBJECT
  private slots:
    void programFolder_data();
    void programFolder();
    void setUp_data();
    void setUp();
};

// Where the window and ondrel-link look for Ondrel.ini, for the layouts a
// clinic has: a program folder as always, an unpacked folder without
// settings yet, and a system installation (bin/ or lib/ondrel/ under the
// prefix that holds share/ondrel/).
void TstFirstStart::programFolder_data() {
    QTest::addColumn<QString>("layout");  // folder | unpacked | installed | private
    QTest::addColumn<QString>("ondrelHome");
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("expected");  // relative to the temporary root
    QTest::newRow("program folder with its settings") << "folder"
                                                      << ""
                                                      << ""
                                                      << "/bin";
    QTest::newRow("unpacked, writable, no settings yet") << "unpacked"
                                                         << ""
                                                         << ""
                                                         << "/bin";
    // The test moves an absolute XDG value under the temporary root, so "/data" becomes root/data
    // and the program folder is expected at root/data/ondrel.
    QTest::newRow("installed: XDG data folder") << "installed"
                                                << ""
                                                << "/data"
                                                << "/data/ondrel";
    QTest::newRow("installed: ONDREL_HOME") << "installed"
                                            << "/clinic"
                                            << "/data"
                                            << "/clinic";
    QTest::newRow("ONDREL_HOME over a writable executable folder") << "unpacked"
                                                                   << "/clinic"
                                                                   << ""
                                                                   << "/clinic";
    QTest::newRow("ONDREL_HOME over settings beside the program") << "folder"
                                                                  << "/clinic"
                                                                  << ""
                                                                  << "/clinic";
    QTest::newRow("installed: no XDG, home") << "installed"
                                             << ""
                                             << ""
                                             << "/home/.local/share/ondrel";
    // "relative" does not start with '/', so it reaches ProgramFolderFor unprefixed, and the
    // expected folder falls back to the home folder's .local/share/ondrel.
    QTest::newRow("installed: relative XDG ignored") << "installed"
                                                     << ""
                                                     << "relative"
                                                     << "/home/.local/share/ondrel";
}

void TstFirstStart::programFolder() {
    QFETCH(QString, layout);
    QFETCH(QString, ondrelHome);
    QFETCH(QString, xdg);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    const QString root = tmp.path();
    // With empty settings the unpacked and installed rows differ only in whether
    // share/ondrel/Template exists, and only the folder layout gets an Ondrel.ini in bin.
    const QString bin = root + (layout == u"private" ? "/lib/ondrel" : "/bin");
    QDir().mkpath(bin);
    // Settings beside the program win even in an installed layout.
    if (layout != u"unpacked") QDir(root).mkpath(QStringLiteral("share/ondrel/Template"));
    if (layout == u"folder") WriteBytes(root + QStringLiteral("/bin/Ondrel.ini"), "[System]\r\n");
    // Empty ONDREL_HOME and XDG stay empty. Home always points at root/home, so the home fallback
    // in the expected column lands inside the temporary root too.
    FolderEnvironment env{ondrelHome.isEmpty() ? QString() : root + ondrelHome,
                          xdg.isEmpty() || !xdg.startsWith(u'/') ? xdg : root + xdg,
                          root + QStringLiteral("/home")};
    QCOMPARE(ProgramFolderFor(bin, env), root + expected);
    // Only the unpacked layout, which has no share/ondrel/Template, is expected to use
    // bin/Template.
    QCOMPARE(ShippedTemplateFolder(bin), layout == u"unpacked"
                                             ? bin + QStringLiteral("/Template")
                                             : root + QStringLiteral("/share/ondrel/Template"));
    // The link folder sits beside the program folder: for "/data/ondrel" it is
    // root/data/1-99リンクバーZEV.
    QCOMPARE(LinkFolderFor(root + expected),
             QFileInfo(root + expected).path() + QStringLiteral("/1-99リンクバーZEV"));
}

// The set-up's choices; a refusal leaves the folder exactly as it was.
void TstFirstStart::setUp_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("database");  // %1: the temporary root
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("withTemplate");
    QTest::addColumn<QString>("refusal");  // part of the message; empty: set up
    using K = SetupChoice::Kind;
    // setUp fills %1 with the temporary root, so this row's database lies inside root/home/ondrel,
    // the folder handed to ApplyFirstSetup.
    QTest::newRow("new file, default place") << int(K::NewFile) << "%1/home/ondrel/ondrel.db"
                                             << "山田医院" << true << "";
    QTest::newRow("new file in a folder not made yet")
        << int(K::NewFile) << "%1/data/clinic/memos.db"
        << "髙橋クリニック" << true << "";
    QTest::newRow("demonstration data") << int(K::Demo) << ""
                                        << "指導指示管理" << true << "";
    QTest::newRow("existing system database") << int(K::ExistingFile) << "%1/old.db"
                                              << "指導指示管理" << true << "";
    QTest::newRow("existing file that is no system database")
        << int(K::ExistingFile) << "%1/other.db"
        << "T" << true << "システムデータベースではありません";
    QTest::newRow("existing file missing") << int(K::ExistingFile) << "%1/none.db"
                                           << "T" << true << "ファイルがありません";
    // old.db is made as a system database before every row, so a new file there collides.
    QTest::newRow("new file where one already is") << int(K::NewFile) << "%1/old.db"
                                                   << "T" << true << "既にあります";
    QTest::newRow("no title") << int(K::Demo) << ""
                              << "  " << true << "タイトル";
    QTest::newRow("title not writable in the settings file") << int(K::Demo) << ""
                                                             << "医院😀" << true << "書けない文字";
    QTest::newRow("server without a URI") << int(K::Server) << "clinic-server/ondrel"
                                          << "T" << true << "postgresql://";
    QTest::newRow("template missing") << int(K::Demo) << ""
                                      << "T" << false << "ひな形";
}

void TstFirstStart::setUp() {
    QFETCH(int, kind);
    QFETCH(QString, database);
    QFETCH(QString, title);
    QFETCH(bool, withTemplate);
    QFETCH(QString, refusal);
    QTemporaryDir tmp;
    const QString root = tmp.path();
    const QString folder = root + QStringLiteral("/home/ondrel");
    const QString shipped = root + QStringLiteral("/share/ondrel/Template");
    QDir(root).mkpath(QStringLiteral("share/ondrel/Template"));
    if (withTemplate) WriteBytes(shipped + QStringLiteral("/指導指示管理.xls"), "template bytes");
    // old.db is a real system database from InitDatabase, while other.db holds plain bytes, so the
    // ExistingFile rows can tell the two apart.
    QVERIFY(tool::InitDatabase(root + QStringLiteral("/old.db")).isEmpty());
    WriteBytes(root + QStringLiteral("/other.db"), "not a database");
    // The snapshot is taken after every fixture exists, so anything a refused set-up leaves behind
    // changes the listing.
    const QStringList before = TreeListing(root);

    SetupChoice choice{SetupChoice::Kind(kind), database.arg(root), title};
    const QString error = ApplyFirstSetup(folder, shipped, choice, QDate(2026, 12, 10));
    if (!refusal.isEmpty()) {
        QVERIFY2(error.contains(refusal), qPrintable(error));
        // The whole tree must match the snapshot: a refusal may leave no folder, settings file or
        // database behind.
        QCOMPARE(TreeListing(root), before);
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString ini = folder + QStringLiteral("/Ondrel.ini");
    // Code page 932 with CR LF, as the clinic's other programs read it.
    const QByteArray bytes = ReadBytes(ini);
    // The title must follow the [System] header at once, byte for byte in CP932. ReadIniString
    // then shows that it decodes back to the same text.
    QVERIFY(bytes.startsWith(ToCp932(QStringLiteral("[System]\r\nTitle=") + title + "\r\n")));
    QCOMPARE(ReadIniString(ini, QStringLiteral("System"), QStringLiteral("Title")), title);
    const QString db = ReadIniString(ini, QStringLiteral("System"), QStringLiteral("SystemDB"));
    // Demo rows carry an empty database string, so their SystemDB is compared with
    // DemoDatabase(folder) instead.
    QCOMPARE(db, kind == int(SetupChoice::Kind::Demo) ? DemoDatabase(folder) : database.arg(root));
    QVERIFY2(tool::SystemDatabaseFileProblem(db).isEmpty(), qPrintable(db));
    QCOMPARE(ReadBytes(folder + QStringLiteral("/Template/指導指示管理.xls")),
             QByteArray("template bytes"));
    // Besides the copied template, a 帳票 folder and the link folder beside the program folder must
    // exist after a set-up that is not refused.
    QVERIFY(QFileInfo(folder + QStringLiteral("/帳票")).isDir());
    QVERIFY(QFileInfo(LinkFolderFor(folder)).isDir());
    // Only the demo database is walked by VerifyDatabase. checked > 0 shows it holds rows, not
    // just empty tables.
    if (kind == int(SetupChoice::Kind::Demo)) {
        QStringList findings;
        qint64 checked = 0;
        QVERIFY(tool::VerifyDatabase(db, &findings, &checked).isEmpty());
        QVERIFY(checked > 0);
    }
}

QTEST_GUILESS_MAIN(TstFirstStart)
#include "tst_first_start.moc"
