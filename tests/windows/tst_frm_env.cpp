/*
 * These tests cover the settings dialog FrmEnv. They check how it shows the rows of tblMasSystemA,
 * how its save button asks and stores names and flags, and the length limit on names. They also
 * cover the stay-on-top box that rewrites the ini and ends the program, the focus order driven by
 * Enter, and how the main window rebuilds its tabs from saved settings. Each test builds a new
 * WindowFixture and calls Form_Load before looking at controls. Results are read back through
 * f.Scalar and ReadIniString. txtData i holds Name0(i+1) and chkData i holds Check0(i+1).
 */
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include "core/ini_file.h"
#include "window_fixture.h"
#include "windows/settings/frm_env.h"

using namespace ondrel;
using namespace ondrel::test;

class TstFrmEnv : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { SetUpApplication(*qApp); }
    void display_data();
    void display();
    void saveAsksThenStoresNamesAsTyped_data();
    void saveAsksThenStoresNamesAsTyped();
    void nameLength();
    void topmostClickWritesAndEnds_data();
    void topmostClickWritesAndEnds();
    void tabOrderAndEnter();
    void mainWindowRebuildsTabs();
};

void TstFrmEnv::display_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("names");
    // The six flags expected on chkData 1 to 6, which show Check02 to Check07.
    QTest::addColumn<QList<bool>>("checks");  // 1..6
    QTest::newRow("empty table") << "Delete From tblMasSystemA"
                                 << QStringList{"", "", "", "", "", "", ""}
                                 << QList<bool>{false, false, false, false, false, false};
    // Only the text '1' counts as set. The tests expect '0', NULL, 'x' and '1 ' with a trailing
    // space to show clear, and integer 1 to show set. A NULL name shows as an empty box.
    QTest::newRow("flags 1, 0, NULL, x, integer 1")
        << "Update tblMasSystemA Set Name02 = NULL, Check02 = '1', Check03 = '0', Check04 = NULL, "
           "Check05 = 'x', "
           "Check06 = 1, Check07 = '1 '"
        << QStringList{"所見補助１", "",           "所見補助３", "所見補助４",
                       "所見補助５", "所見補助６", "所見補助７"}
        << QList<bool>{true, false, false, false, true, false};
}

void TstFrmEnv::display() {
    QFETCH(QString, sql);
    QFETCH(QStringList, names);
    QFETCH(QList<bool>, checks);
    WindowFixture f;
    f.Exec(sql);
    FrmEnv d(*f.ctx);
    d.Form_Load();
    for (int i = 0; i < 7; ++i) QCOMPARE(Ctl<QLineEdit>(d, "txtData", i)->text(), names[i]);
    // The first flag box is always checked and cannot be changed, even with an empty table.
    QVERIFY(Ctl<QCheckBox>(d, "chkData", 0)->isChecked() &&
            !Ctl<QCheckBox>(d, "chkData", 0)->isEnabled());
    for (int i = 1; i < 7; ++i)
        QCOMPARE(Ctl<QCheckBox>(d, "chkData", i)->isChecked(), checks[i - 1]);
}

void TstFrmEnv::saveAsksThenStoresNamesAsTyped_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("written");
    QTest::newRow("Yes") << QStringList{} << QList<bool>{true} << true << true;
    QTest::newRow("No") << QStringList{} << QList<bool>{false} << true << false;
    // With MessageFlg1=1 the dialog saves without asking, so no answer is queued.
    QTest::newRow("MessageFlg1 1")
        << QStringList{"MessageFlg1=1"} << QList<bool>{} << false << true;
}

void TstFrmEnv::saveAsksThenStoresNamesAsTyped() {
    QFETCH(QStringList, keys);
    QFETCH(QList<bool>, answers);
    QFETCH(bool, asked);
    QFETCH(bool, written);
    WindowFixture f;
    f.SetIni(keys);
    FrmEnv d(*f.ctx);
    d.Form_Load();
    d.show();
    // The apostrophes check that quotes in a name are stored as typed.
    const QString apostrophe = QStringLiteral("O'Brien's 指導");
    const QString full =
        QString(14, u'漢') + QStringLiteral("😀");  // 15 characters, 16 UTF-16 units
    Ctl<QLineEdit>(d, "txtData", 0)->setText(apostrophe);
    Ctl<QLineEdit>(d, "txtData", 1)->setText(full);
    // A cleared name is stored as NULL, not as an empty string. See the Name03 check below.
    Ctl<QLineEdit>(d, "txtData", 2)->clear();
    Ctl<QCheckBox>(d, "chkData", 3)->setChecked(false);
    for (bool a : answers) f.prompter.Answer({a});
    Ctl<QPushButton>(d, "cmdProcess", 0)->click();
    QVERIFY(!d.isVisible());  // closes whatever the answer
    QCOMPARE(f.prompter.shown.size(), size_t(asked ? 1 : 0));
    if (asked)
        QCOMPARE(f.prompter.Texts()[0], QStringLiteral("データを保存します。よろしいですか。"));
    QCOMPARE(f.Scalar("Select Name01 From tblMasSystemA").toString(),
             written ? apostrophe : QStringLiteral("所見補助１"));
    QCOMPARE(f.Scalar("Select Name02 From tblMasSystemA").toString(),
             written ? full : QStringLiteral("所見補助２"));
    QCOMPARE(f.Scalar("Select Name03 From tblMasSystemA").isNull(), written);
    QCOMPARE(f.Scalar("Select Check04 From tblMasSystemA").toString(),
             written ? QStringLiteral("0") : QStringLiteral("1"));
    // Check02 was left alone and reads '1' whether or not the save ran.
    QCOMPARE(f.Scalar("Select Check02 From tblMasSystemA").toString(), QStringLiteral("1"));
    // Closing wrote the dialog's placement.
    QCOMPARE(ReadIniString(f.IniPath(), "frmEnv", "WindowState"), QStringLiteral("0"));
}

void TstFrmEnv::nameLength() {
    WindowFixture f;
    FrmEnv d(*f.ctx);
    d.Form_Load();
    d.show();
    QLineEdit* box = Ctl<QLineEdit>(d, "txtData", 4);
    box->clear();
    box->setFocus();
    // The limit is 15 characters, so the last two keys are dropped.
    QTest::keyClicks(box, "abcdefghijklmnopq");  // 17 keys
    QCOMPARE(box->text(), QStringLiteral("abcdefghijklmno"));
    // A paste in the middle keeps what fits of it and the whole rest of the name.
    box->setText(QStringLiteral("一二三四五六七八九十"));
    box->setCursorPosition(2);
    QGuiApplication::clipboard()->setText(QStringLiteral("😀ABCDEFGH"));
    box->paste();
    // Ten characters leave room for five, so the paste keeps the emoji and ABCD. The tail of the
    // name survives whole and the result is 15 characters.
    QCOMPARE(box->text(), QStringLiteral("一二😀ABCD三四五六七八九十"));
    QCOMPARE(CharacterCount(box->text()), 15);
    // The cursor position counts UTF-16 units, and the emoji takes two: 2 + 2 + 4 = 8.
    QCOMPARE(box->cursorPosition(), 2 + 2 + 4);
}

void TstFrmEnv::topmostClickWritesAndEnds_data() {
    QTest::addColumn<QString>("windowTop");
    QTest::addColumn<bool>("shownChecked");
    QTest::addColumn<QString>("written");
    QTest::newRow("0 → 1") << "0" << false << "1";
    QTest::newRow("1 → 0") << "1" << true << "0";
    // Any value but "1" shows as clear, so a click on a stored 2 writes 1.
    QTest::newRow("2 shows clear, → 1") << "2" << false << "1";
}

void TstFrmEnv::topmostClickWritesAndEnds() {
    QFETCH(QString, windowTop);
    QFETCH(bool, shownChecked);
    QFETCH(QString, written);
    WindowFixture f;
    f.SetIni({"WindowTop=" + windowTop});
    FrmEnv d(*f.ctx);
    // Form_Load sets the box from the ini. That must not run the change handler that ends the
    // program.
    d.Form_Load();  // setting the box while loading ends nothing
    d.show();
    QCOMPARE(Ctl<QCheckBox>(d, "chkWindowTop")->isChecked(), shownChecked);
    // The dialog stays on top only when the stored value is exactly "1".
    QCOMPARE(d.windowFlags().testFlag(Qt::WindowStaysOnTopHint), windowTop == u"1");
    Ctl<QLineEdit>(d, "txtData", 0)->setText(QStringLiteral("typed, not saved"));
    try {
        QTest::mouseClick(Ctl<QCheckBox>(d, "chkWindowTop"), Qt::LeftButton, {},
                          QPoint(8, Ctl<QCheckBox>(d, "chkWindowTop")->height() / 2));
        // Reached only if the click returns normally instead of ending the program.
        QFAIL("the program did not end");
    } catch (const ProgramEnded& e) {
        QCOMPARE(e.status, 0);
    }
    QCOMPARE(ReadIniString(f.IniPath(), "System", "WindowTop"), written);
    // Before ending, one information message asks the user to restart.
    QCOMPARE(f.prompter.Texts(), QStringList{"システムを終了しますので立ち上げ直して下さい。"});
    QCOMPARE(f.prompter.shown[0].kind, Shown::Information);
    QCOMPARE(ReadIniString(f.IniPath(), "frmEnv", "WindowState"),
             QString());  // no placement written
    // The name typed before the click is not saved, because ending skips the save path.
    QCOMPARE(f.Scalar("Select Name01 From tblMasSystemA").toString(), QStringLiteral("所見補助１"));
}

void TstFrmEnv::tabOrderAndEnter() {
    WindowFixture f;
    FrmEnv d(*f.ctx);
    d.Form_Load();
    d.show();
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    Ctl<QLineEdit>(d, "txtData", 0)->setFocus();
    QList<QWidget*> order;
    for (int i = 0; i < 7; ++i) order << Ctl<QLineEdit>(d, "txtData", i);
    for (int i = 1; i < 7; ++i) order << Ctl<QCheckBox>(d, "chkData", i);
    // The buttons come in order cmdProcess 1 then 0, and focus wraps back to the first name at the
    // end.
    order << Ctl<QPushButton>(d, "cmdProcess", 1) << Ctl<QPushButton>(d, "cmdProcess", 0)
          << Ctl<QCheckBox>(d, "chkWindowTop") << Ctl<QCheckBox>(d, "chkOption", 0)
          << Ctl<QCheckBox>(d, "chkOption", 1) << Ctl<QCheckBox>(d, "chkOption", 2)
          << Ctl<QLineEdit>(d, "txtData", 0);
    for (int k = 1; k < order.size(); ++k) {
        // Enter is sent to whatever has focus, so each step starts from where the previous one
        // left focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), order[k]);
    }
    // Enter on the save button only moved focus, and no save question was shown.
    QVERIFY(f.prompter.shown.empty());  // Enter on 保存 only moved on
}

void TstFrmEnv::mainWindowRebuildsTabs() {
    WindowFixture f;
    // MessageFlg1=1 lets the dialog's save go through with no prompter answer queued.
    f.SetIni({"MessageFlg1=1"});
    f.Open();
    auto& w = *f.window;
    // Replaces the main window's settings hook with a dialog that edits and saves without being
    // shown.
    w.openSettings = [&](FrmOndrel& main) {
        FrmEnv d(*f.ctx, &main);
        d.Form_Load();
        Ctl<QLineEdit>(d, "txtData", 2)->setText(QStringLiteral("栄養指導"));
        Ctl<QCheckBox>(d, "chkData", 5)->setChecked(false);
        Ctl<QPushButton>(d, "cmdProcess", 0)->click();
    };
    // cmdProcess 7 on the main window runs the settings hook, and the window rebuilds its tabs
    // after it.
    Ctl<QPushButton>(w, "cmdProcess", 7)->click();
    // txtData i names tab i, so the third name becomes tab 2's text.
    QCOMPARE(Ctl<QTabWidget>(w, "tabMain")->tabText(2), QStringLiteral("栄養指導"));
    // Clearing chkData 5 disables tab 5, while tab 4, whose flag was left set, stays enabled.
    QVERIFY(!Ctl<QTabWidget>(w, "tabMain")->isTabEnabled(5));
    QVERIFY(Ctl<QTabWidget>(w, "tabMain")->isTabEnabled(4));
}

QTEST_MAIN(TstFrmEnv)
#include "tst_frm_env.moc"
