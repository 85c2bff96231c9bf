/*
 * Drives the main window through a WindowFixture and checks what it shows and what it stores. The
 * fixture supplies a settings file, memo rows, a chart number to open with, and a prompter that
 * records and answers questions. The cases cover opening from settings, building the seven pages,
 * tab availability from the master table, and twip layout at 96 DPI. They also cover the
 * horizontal scroll strip, closing with a question, typed chart numbers, link-file polling, saved
 * window placement, the Enter key and accessibility texts. Each case builds its own fixture, and
 * any prompter answer is queued before the action that asks.
 */
#include <QAccessible>
#include <QCheckBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

#include "core/ini_file.h"
#include "core/link_file.h"
#include "gui/twips.h"
#include "gui/window_placement.h"
#include "window_fixture.h"
#include "windows/main/date_list_grid.h"
#include "windows/main/main_layout.h"

using namespace ondrel;
using namespace ondrel::test;

class TstMainWindow : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { SetUpApplication(*qApp); }
    void opening_data();
    void opening();
    void unregisteredStartLoadsNothing();
    void pageOrder_data();
    void pageOrder();
    void tabSetup_data();
    void tabSetup();
    void geometryAt96Dpi();
    void scrollRange_data();
    void scrollRange();
    void resizeShowsScrollStrip();
    void closing();
    void chartNumber_data();
    void chartNumber();
    void linkPoll_data();
    void linkPoll();
    void linkPollWaitsForOpenBox();
    void placement_data();
    void placement();
    void enterKey();
    void accessibleDescriptions();
};

// A DefaultTab outside the seven tabs (9, -1) opens tab 0. Only PrintFlg=1 ticks the print box; 2
// leaves it clear. KarteNoInput=1 shows the chart number box in place of the label.
void TstMainWindow::opening_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("boxShown");
    QTest::addColumn<bool>("printFlg");
    QTest::newRow("defaults") << QStringList{} << 0 << false << false;
    QTest::newRow("DefaultTab 3, box offered, PrintFlg 1")
        << QStringList{"DefaultTab=3", "KarteNoInput=1", "PrintFlg=1"} << 3 << true << true;
    QTest::newRow("DefaultTab 9 opens tab 0, PrintFlg 2 clear")
        << QStringList{"DefaultTab=9", "PrintFlg=2"} << 0 << false << false;
    QTest::newRow("DefaultTab -1") << QStringList{"DefaultTab=-1"} << 0 << false << false;
}

void TstMainWindow::opening() {
    QFETCH(QStringList, keys);
    QFETCH(int, tab);
    QFETCH(bool, boxShown);
    QFETCH(bool, printFlg);
    WindowFixture f;
    f.SetIni(keys);
    // One memo each in categories 3 and 0, so the memo text shown proves which category was loaded
    // for the opening tab.
    f.AddMemo(3, 12345, "2024-04-01", "tab three");
    f.AddMemo(0, 12345, "2024-04-02", "tab zero");
    f.Open();
    auto& w = *f.window;
    QCOMPARE(w.windowTitle(), QStringLiteral("指導指示管理"));
    // To a screen reader: a window with the clinic's title.
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(&w);
    QVERIFY(seen);
    QCOMPARE(seen->role(), QAccessible::Window);
    QCOMPARE(seen->text(QAccessible::Name), QStringLiteral("指導指示管理"));
    QCOMPARE(w.CurrentTab(), tab);
    QCOMPARE(w.LoadedCategory(), tab);
    QCOMPARE(Ctl<QCheckBox>(w, "chkPrintFlg")->isChecked(), printFlg);
    // The box and the header frame come and go together, and lblInfo shows exactly when they do
    // not.
    QCOMPARE(Ctl<QLineEdit>(w, "txtPersonalID")->isVisible(), boxShown);
    QCOMPARE(Ctl<QFrame>(w, "shpHeader", 0)->isVisible(), boxShown);
    QCOMPARE(Ctl<QLabel>(w, "lblInfo", 0)->isVisible(), !boxShown);
    QCOMPARE(Ctl<QLabel>(w, "lblInfo", 0)->text(), QStringLiteral("1234"));
    // The whole number is read: the branch beside the base, or in the box.
    auto* branch = Ctl<QLabel>(w, "lblInfoBranch");
    QCOMPARE(branch->isVisible(), !boxShown);
    QCOMPARE(branch->text(), QStringLiteral("-5"));
    // lblInfo holds only the base 1234, and the branch 5 sits in its own label. That label must
    // start no further left than where 1234 ends, so the two never overlap.
    QVERIFY(branch->x() >=
            Ctl<QLabel>(w, "lblInfo", 0)->x() +
                Ctl<QLabel>(w, "lblInfo", 0)->fontMetrics().horizontalAdvance("1234"));
    // In the box the whole number is written with the dash, base then branch.
    if (boxShown) QCOMPARE(Ctl<QLineEdit>(w, "txtPersonalID")->text(), QStringLiteral("1234-5"));
    QCOMPARE(Ctl<QPlainTextEdit>(w, "txtLData", tab)->toPlainText(),
             tab == 3 ? QStringLiteral("tab three") : QStringLiteral("tab zero"));
    QVERIFY(Ctl<QWidget>(w, "picGroup", tab)->isVisible());
    // Only the prefix is checked, so the newest memo's header fits either way: 04/01 on tab 3,
    // 04/02 on tab 0.
    QVERIFY(Ctl<QPlainTextEdit>(w, "txtPast", tab)
                ->toPlainText()
                .startsWith(QStringLiteral("●2024/04/0")));
    // The link-file poll timer must already be running once the window is open.
    QVERIFY(Ctl<QTimer>(w, "timTimer")->isActive());
    QVERIFY(f.prompter.shown.empty());
}

// The date lists and histories of the pages not on show are built after the
// first paint: each page still reads, draws and tabs as designed.
void TstMainWindow::pageOrder_data() {
    QTest::addColumn<int>("defaultTab");
    QTest::addColumn<int>("page");
    QTest::newRow("page shown at the start") << 0 << 0;
    QTest::newRow("page switched to while opening") << 3 << 3;
    QTest::newRow("page built after the first paint") << 0 << 3;
}

void TstMainWindow::pageOrder() {
    QFETCH(int, defaultTab);
    QFETCH(int, page);
    WindowFixture f;
    f.SetIni({QStringLiteral("DefaultTab=%1").arg(defaultTab)});
    f.AddMemo(page, 12345, "2024-04-01", "older");
    f.AddMemo(page, 12345, "2024-04-02", "newer");
    f.Open();
    auto& w = *f.window;
    const QStringList designed{"grdDateList", "txtPast",  "lblTitle", "dtpCreData",
                               "lblTitle",    "cmdQuote", "txtLData"};
    // All seven pages must have the same widget children in the designed order, the pages built
    // late included. children() keeps creation order, so a late build that adds widgets in another
    // order fails here.
    for (int c = 0; c < 7; ++c) {
        QStringList names;
        for (QObject* o : Ctl<QWidget>(w, "picGroup", c)->children()) {
            if (o->isWidgetType()) names << o->objectName();
        }
        QCOMPARE(names, designed);
    }
    // Row three (default 0, page 3) switches to a page built after the first paint. That page must
    // still hold both rows and show the newest memo first in its history.
    Ctl<QTabWidget>(w, "tabMain")->setCurrentIndex(page);
    auto* grid = Ctl<DateListGrid>(w, "grdDateList", page);
    auto* past = Ctl<QPlainTextEdit>(w, "txtPast", page);
    QVERIFY(grid->isVisible());
    QVERIFY(past->isVisible());
    QCOMPARE(grid->RowCount(), 2);
    QVERIFY(past->toPlainText().startsWith(QStringLiteral("●2024/04/02")));

    // Focus changes and key clicks only take effect while the window is active.
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    // Tab inside the date box moves between its fields; the steps around it.
    auto* date = Ctl<QDateEdit>(w, "dtpCreData", page);
    auto* memo = Ctl<QPlainTextEdit>(w, "txtLData", page);
    // Each tuple names the widget focused, the key pressed and the widget expected to take focus.
    // The failure message names the step.
    const std::vector<std::tuple<QWidget*, Qt::Key, QWidget*>> steps{
        {grid, Qt::Key_Tab, past}, {past, Qt::Key_Tab, date}, {memo, Qt::Key_Backtab, date}};
    for (const auto& [from, key, to] : steps) {
        from->setFocus();
        QVERIFY(from->hasFocus());
        QTest::keyClick(from, key);
        QVERIFY2(to->hasFocus(), qPrintable(from->objectName() + " → " + to->objectName()));
    }
}

void TstMainWindow::unregisteredStartLoadsNothing() {
    WindowFixture f;
    f.AddMemo(0, 12345, "2024-04-02", "x");
    // Opening with an unknown chart number shows one message. Tabs, buttons and all seven pages
    // then stay empty, and the memo stored for 12345 must not appear.
    f.Open(QStringLiteral("99999"));
    auto& w = *f.window;
    QCOMPARE(f.prompter.Texts(), QStringList{"カルテ番号99999は登録されていません。"});
    QVERIFY(!Ctl<QTabWidget>(w, "tabMain")->isVisible());
    QVERIFY(!Ctl<QWidget>(w, "picButton")->isVisible());
    QVERIFY(!w.ShownKarteNo());
    for (int c = 0; c < 7; ++c) {
        QVERIFY(!w.MainKeyShown(c));
        QCOMPARE(Ctl<DateListGrid>(w, "grdDateList", c)->RowCount(), 0);
        QVERIFY(Ctl<QPlainTextEdit>(w, "txtPast", c)->toPlainText().isEmpty());
    }
}

void TstMainWindow::tabSetup_data() {
    QTest::addColumn<QString>("sql");
    // Tab 0 is always enabled. In the last row Check02 to Check05 decide tabs 1 to 4: only an
    // exact '1' enables, so a trailing blank, a leading zero, NULL and 0 all disable. The doubled
    // quote is SQL escaping, so Name01 reads O'Brien and becomes tab 0's caption and the page
    // title. With no master row all six tabs are off and the caption is empty.
    QTest::addColumn<QList<bool>>("enabled");  // tabs 1..6
    QTest::addColumn<QString>("caption0");
    QTest::newRow("all in use") << "" << QList<bool>{true, true, true, true, true, true}
                                << "所見補助１";
    QTest::newRow("no master row") << "Delete From tblMasSystemA"
                                   << QList<bool>{false, false, false, false, false, false} << "";
    QTest::newRow("'1 ', '01', NULL and 0")
        << "Update tblMasSystemA Set Name01 = 'O''Brien', Check02 = '1 ', Check03 = '01', Check04 "
           "= NULL, Check05 = 0"
        << QList<bool>{false, false, false, false, true, true} << "O'Brien";
}

void TstMainWindow::tabSetup() {
    QFETCH(QString, sql);
    QFETCH(QList<bool>, enabled);
    QFETCH(QString, caption0);
    WindowFixture f;
    if (!sql.isEmpty()) f.Exec(sql);
    f.Open();
    auto& w = *f.window;
    QVERIFY(Ctl<QTabWidget>(w, "tabMain")->isTabEnabled(0));
    for (int i = 1; i < 7; ++i)
        QCOMPARE(Ctl<QTabWidget>(w, "tabMain")->isTabEnabled(i), enabled[i - 1]);
    QCOMPARE(Ctl<QTabWidget>(w, "tabMain")->tabText(0), caption0);
    QCOMPARE(Ctl<QLabel>(w, "lblTitle", 0)->text(), caption0);
    // After the settings dialog an empty table keeps the availability as it was.
    f.Exec("Delete From tblMasSystemA");
    // Rtn_TabSet rereads the now empty table. Availability keeps its earlier values while the
    // caption is cleared.
    w.Rtn_TabSet();
    for (int i = 1; i < 7; ++i)
        QCOMPARE(Ctl<QTabWidget>(w, "tabMain")->isTabEnabled(i), enabled[i - 1]);
    QCOMPARE(Ctl<QTabWidget>(w, "tabMain")->tabText(0), QString());
}

void TstMainWindow::geometryAt96Dpi() {
    WindowFixture f;
    f.AddMemo(0, 12345, "2024-04-01", "memo");
    f.Open();
    auto& w = *f.window;
    // Sizes are designed in twips and checked in pixels. At other DPIs the pixel numbers differ,
    // so the case is skipped there.
    if (LogicalDpi(&w) != 96) QSKIP("needs 96 DPI");
    // Maps a control's origin into window coordinates, so nested controls compare against the
    // window's own edges.
    auto at = [&](QWidget* c) { return QRect(c->mapTo(&w, QPoint(0, 0)), c->size()); };
    // At 96 DPI one pixel is 15 twips: 16545 / 15 = 1103 and 12120 / 15 = 808.
    QCOMPARE(w.size(), QSize(1103, 808));  // 16545 × 12120
    QCOMPARE(at(Ctl<QPushButton>(w, "cmdProcess", 6)), QRect(15 + 963, 15, 100, 31));  // 閉じる
    QCOMPARE(at(Ctl<QTabWidget>(w, "tabMain")), QRect(15, 15 + 51, 1070, 673));
    QCOMPARE(at(Ctl<QWidget>(w, "picGroup", 0)).topLeft(), QPoint(15 + 21, 15 + 51 + 51));
    QCOMPARE(Ctl<DateListGrid>(w, "grdDateList", 0)->size(), QSize(163, 601));
    QCOMPARE(at(Ctl<QPlainTextEdit>(w, "txtLData", 0)).topLeft() -
                 at(Ctl<QWidget>(w, "picGroup", 0)).topLeft(),
             QPoint(606, 135));
    QCOMPARE(Ctl<QPlainTextEdit>(w, "txtLData", 0)->size(), QSize(409, 466));
    QCOMPARE(at(Ctl<QPushButton>(w, "cmdProcess", 4)),
             QRect(15 + 627 + 108, 15 + 102 + 9, 94, 31));                               // 保存
    // The trailing twip values round to whole pixels: 567 / 15 = 37.8 gives 38, 454 / 15 ≈ 30.3
    // gives 30, and 2130 / 15 = 142.
    QCOMPARE(Ctl<DateListGrid>(w, "grdDateList", 0)->horizontalHeader()->height(), 38);  // 567
    QCOMPARE(Ctl<DateListGrid>(w, "grdDateList", 0)->rowHeight(0), 30);                  // 454
    QCOMPARE(Ctl<DateListGrid>(w, "grdDateList", 0)->columnWidth(0), 142);               // 2130
}

void TstMainWindow::scrollRange_data() {
    QTest::addColumn<int>("viewport");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("large");
    // The content width is fixed at 16080 twips. Every row fits a maximum of (16080 − viewport) /
    // 10, rounded half to even and never below 0. For example, 9910 gives 6170 / 10 = 617, 16076
    // gives 0.4 → 0, and 16055 gives 2.5 → 2. The small step is 36 in every row, and the large
    // step is 36 when nothing scrolls.
    QTest::newRow("as designed, 16320") << 16320 << 0 << 36;
    QTest::newRow("equal widths") << 16080 << 0 << 36;
    QTest::newRow("9910") << 9910 << 617 << 617;
    QTest::newRow("5000") << 5000 << 1108 << 369;
    QTest::newRow("16076: maximum rounds to 0") << 16076 << 0 << 36;
    QTest::newRow("16055: 2.5 rounds to even 2") << 16055 << 2 << 2;
}

void TstMainWindow::scrollRange() {
    QFETCH(int, viewport);
    QFETCH(int, maximum);
    QFETCH(int, large);
    // The second argument is the content width, the same 16080 the data rows assume.
    const ScrollRange r = Rtn_ScrollRange(viewport, 16080);
    QCOMPARE(r.smallStep, 36);
    QCOMPARE(r.maximum, maximum);
    QCOMPARE(r.largeStep, large);
}

void TstMainWindow::resizeShowsScrollStrip() {
    WindowFixture f;
    f.Open();
    auto& w = *f.window;
    QVERIFY(!Ctl<QWidget>(w, "picScroll")->isVisible());
    QCOMPARE(Ctl<QScrollBar>(w, "hsbScroll")->maximum(), 0);
    const int dpi = LogicalDpi(&w);
    // Narrowing the window to 10135 twips leaves less room than the content needs, so the scroll
    // strip must appear.
    w.resize(TwipsToPixels(10135, dpi), w.height());
    QCoreApplication::processEvents();
    QVERIFY(Ctl<QWidget>(w, "picScroll")->isVisible());
    QCOMPARE(PixelsToTwips(Ctl<QWidget>(w, "picScroll")->width(), dpi),
             10005);  // 10000 at the pixel grid
    // One step of slack is allowed, since the viewport width passes through whole pixels before
    // the maximum is worked out.
    QVERIFY(std::abs(Ctl<QScrollBar>(w, "hsbScroll")->maximum() - 617) <= 1);
    Ctl<QScrollBar>(w, "hsbScroll")->setValue(100);
    // One scroll unit is 10 twips: a value of 100 shifts picMain(1) left by 1000 twips.
    QCOMPARE(Ctl<QWidget>(w, "picMain", 1)->x(), -TwipsToPixels(1000, dpi));
    // Wider again: the maximum falls to 0 and the content comes back.
    w.resize(TwipsToPixels(16545, dpi), w.height());
    QCoreApplication::processEvents();
    // Back at the designed width the offset returns to 0 and the strip hides again.
    QCOMPARE(Ctl<QWidget>(w, "picMain", 1)->x(), 0);
    QVERIFY(!Ctl<QWidget>(w, "picScroll")->isVisible());
}

void TstMainWindow::closing() {
    WindowFixture f;
    f.SetIni({"DefaultTab=0", "PrintFlg=0"});
    f.Open();
    const QByteArray before = ReadBytes(f.IniPath());
    Ctl<QTabWidget>(*f.window, "tabMain")->setCurrentIndex(2);
    Ctl<QCheckBox>(*f.window, "chkPrintFlg")->setChecked(true);
    // No to the lose-edits question keeps the window open, and the settings file stays byte for
    // byte as before.
    f.prompter.Answer({false});
    QVERIFY(!f.window->close());
    QVERIFY(f.window->isVisible());
    QCOMPARE(ReadBytes(f.IniPath()), before);
    QCOMPARE(f.prompter.Texts().back(),
             QStringLiteral("編集したデータは失われます。よろしいですか。"));
    // Yes closes the window. It writes the current tab 2, the ticked print box as 1, and the
    // window placement under frmOndrel.
    f.prompter.Answer({true});
    QVERIFY(f.window->close());
    const QString ini = f.IniPath();
    QCOMPARE(ReadIniString(ini, "System", "DefaultTab"), QStringLiteral("2"));
    QCOMPARE(ReadIniString(ini, "System", "PrintFlg"), QStringLiteral("1"));
    QCOMPARE(ReadIniString(ini, "frmOndrel", "WindowState"), QStringLiteral("0"));
    QVERIFY(!ReadIniString(ini, "frmOndrel", "WinWidth").isEmpty());
    // The bytes before the DefaultTab key are unchanged, so the keys are updated within the
    // existing file.
    QVERIFY(ReadBytes(ini).startsWith(before.left(before.indexOf("DefaultTab"))));
    // Switched off: no question at all.
    WindowFixture g;
    g.SetIni({"MessageFlg3=1"});
    g.Open();
    // MessageFlg3=1 lets close succeed with no answer queued.
    QVERIFY(g.window->close());
    QVERIFY(g.prompter.shown.empty());
}

void TstMainWindow::chartNumber_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("karteNo");  // -1: no patient shown
    QTest::addColumn<QString>("message");
    // For the typed box the last digit is the branch: 12345 becomes base 1234, branch 5, shown as
    // 1234-5. Blanks and dashes are dropped first, so 1-2-3-4-5 gives the same result. A single 7
    // gives base 0, branch 7.
    QTest::newRow("1234-5") << "1234-5"
                            << "1234-5" << 1234 << "";
    QTest::newRow("12345") << "12345"
                           << "1234-5" << 1234 << "";
    QTest::newRow("1-2-3-4-5") << "1-2-3-4-5"
                               << "1234-5" << 1234 << "";
    QTest::newRow(" 12345 with blanks") << " 12345 "
                                        << "1234-5" << 1234 << "";
    QTest::newRow("7") << "7"
                       << "0-7" << 0 << "";
    // Text without digits, empty text and a value beyond 32 bits are refused as 不正 and left in the
    // box as typed. A valid but unknown number gets its own message.
    QTest::newRow("abc") << "abc"
                         << "abc" << -1 << "カルテ番号が不正です。";
    QTest::newRow("empty") << ""
                           << "" << -1 << "カルテ番号が不正です。";
    QTest::newRow("beyond 32 bits") << "9999999999"
                                    << "9999999999" << -1 << "カルテ番号が不正です。";
    QTest::newRow("not registered") << "99999"
                                    << "99999" << -1 << "カルテ番号99999は登録されていません。";
}

void TstMainWindow::chartNumber() {
    QFETCH(QString, typed);
    QFETCH(QString, box);
    QFETCH(int, karteNo);
    QFETCH(QString, message);
    WindowFixture f;
    f.SetIni({"KarteNoInput=1"});
    // Opens on 12346, so a successful 12345 entry is a real switch of patient.
    f.Open(QStringLiteral("12346"));
    auto& w = *f.window;
    Ctl<QLineEdit>(w, "txtPersonalID")->setText(typed);
    Ctl<QLineEdit>(w, "txtPersonalID")->setFocus();
    // Return in the box submits the number.
    QTest::keyClick(Ctl<QLineEdit>(w, "txtPersonalID"), Qt::Key_Return);
    QCOMPARE(Ctl<QLineEdit>(w, "txtPersonalID")->text(), box);
    if (karteNo >= 0) {
        QVERIFY(f.prompter.shown.empty());
        QCOMPARE(w.ShownKarteNo()->value, karteNo);
        QCOMPARE(Ctl<QLabel>(w, "lblInfo", 0)->text(), QString::number(karteNo));
        QVERIFY(Ctl<QTabWidget>(w, "tabMain")->isVisible());
        QVERIFY(!Ctl<QLabel>(w, "lblInfo", 2)->text().isEmpty());
    } else {
        // On refusal there is exactly one message, titled with the window title. The screen is
        // cleared rather than left on the previous patient.
        QCOMPARE(f.prompter.Texts(), QStringList{message});
        QCOMPARE(f.prompter.shown[0].title, QStringLiteral("指導指示管理"));
        QVERIFY(!w.ShownKarteNo());
        for (int i : {0, 1, 2, 4, 6}) QVERIFY(Ctl<QLabel>(w, "lblInfo", i)->text().isEmpty());
        QVERIFY(!Ctl<QTabWidget>(w, "tabMain")->isVisible());
        QVERIFY(!Ctl<QWidget>(w, "picButton")->isVisible());
    }
}

void TstMainWindow::linkPoll_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("chartAfter");  // -1: no patient
    QTest::addColumn<int>("messages");    // after two polls
    QTest::addColumn<bool>("saved");
    auto link = [](const char* status, const char* k) {
        // The link file is CP932 text in a [Patient.Info] section; only Status=1 asks for a
        // switch.
        return ToCp932(QStringLiteral("[Patient.Info]\r\nStatus=%1\r\nKarteNoBranch=%2\r\n")
                           .arg(QString::fromUtf8(status), QString::fromUtf8(k)));
    };
    // Each row is polled twice, so the message count shows a bad file is reported once, not on
    // every poll. A switch to another patient saves the unsaved edit first without asking. The
    // unregistered row saves too, while unreadable numbers and the same patient, with or without
    // the dash, save nothing.
    QTest::newRow("no file") << QByteArray() << 12345 << 0 << false;
    QTest::newRow("status 0") << link("0", "12346") << 12345 << 0 << false;
    QTest::newRow("no status key")
        << QByteArray("[Patient.Info]\r\nKarteNoBranch=12346\r\n") << 12345 << 0 << false;
    QTest::newRow("same patient") << link("1", "12345") << 12345 << 0 << false;
    QTest::newRow("same patient with dash") << link("1", "1234-5") << 12345 << 0 << false;
    QTest::newRow("other patient, saved first") << link("1", "12346") << 12346 << 0 << true;
    QTest::newRow("unregistered, told once") << link("1", "55555") << -1 << 1 << true;
    // Not a chart number: told once, and the patient on screen stays.
    QTest::newRow("garbage, told once")
        << QByteArray("[Patient.Info]\r\nStatus=1\r\nKarteNoBranch=\x82\xff zz\r\n") << 12345 << 1
        << false;
    // Negative, decimal, wrongly dashed, trailing-dash and 20-digit values are all refused here,
    // though the typed box accepted 1-2-3-4-5.
    for (const char* junk : {"-12346", "12346.0", "1-234-6", "1234-6-", "12345678901234567890"})
        QTest::addRow("not a chart number: %s", junk) << link("1", junk) << 12345 << 1 << false;
    // A file that is not text at all gives no message and no switch.
    QTest::newRow("binary file") << QByteArray("\x00\x01\x02[\xff\xfe", 7) << 12345 << 0 << false;
}

void TstMainWindow::linkPoll() {
    QFETCH(QByteArray, file);
    QFETCH(int, chartAfter);
    QFETCH(int, messages);
    QFETCH(bool, saved);
    WindowFixture f;
    const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "before");
    f.Open();
    auto& w = *f.window;
    // An unsaved edit that only a patient switch would write to the database.
    Ctl<QPlainTextEdit>(w, "txtLData", 0)
        ->setPlainText(QStringLiteral("edited, not saved by hand"));
    // A null QByteArray stands for no link file written.
    if (!file.isNull()) WriteBytes(LinkFileFor(f.Folder()), file);
    w.Rtn_LinkCheck();
    w.Rtn_LinkCheck();
    // value_or maps "no patient" to -1, the value the data rows use for it.
    QCOMPARE(w.ShownChartNo().value_or(FullChartNo(-1)).value, chartAfter);
    QCOMPARE(int(f.prompter.shown.size()), messages);
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             saved ? QStringLiteral("edited, not saved by hand") : QStringLiteral("before"));
}

void TstMainWindow::linkPollWaitsForOpenBox() {
    WindowFixture f;
    f.Open();
    f.WriteLink("1", "12346");
    // While a question box is open the poll does nothing. The next poll after it closes performs
    // the switch.
    f.prompter.showing = true;
    f.window->Rtn_LinkCheck();
    QCOMPARE(f.window->ShownChartNo()->value, 12345);
    f.prompter.showing = false;
    f.window->Rtn_LinkCheck();
    QCOMPARE(f.window->ShownChartNo()->value, 12346);
}

void TstMainWindow::placement_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("section");
    QTest::addColumn<QRect>("expected");  // in pixels at 96 DPI; x or y -1: centred
    QTest::addColumn<bool>("maximized");
    QTest::newRow("first start: centred")
        << "frmOndrel" << QStringList{} << QRect(-1, -1, 1103, 808) << false;
    QTest::newRow("saved normal") << "frmOndrel"
                                  << QStringList{"WindowState=0", "WinLeft=1500", "WinTop=3000",
                                                 "WinWidth=12000", "WinHeight=9000"}
                                  << QRect(100, 200, 800, 600) << false;
    QTest::newRow("saved maximised")
        << "frmOndrel"
        << QStringList{"WindowState=2", "WinLeft=0", "WinTop=0", "WinWidth=12000", "WinHeight=9000"}
        << QRect(0, 0, 800, 600) << true;
    QTest::newRow("letters in WinLeft")
        << "frmOndrel" << QStringList{"WindowState=0", "WinLeft=abc", "WinTop=1500"}
        << QRect(-1, 100, 1103, 808) << false;
    QTest::newRow("state not a number")
        << "frmOndrel" << QStringList{"WindowState=x", "WinLeft=150", "WinTop=150"}
        << QRect(10, 10, 1103, 808) << false;
    QTest::newRow("off every screen: centred")
        << "frmOndrel" << QStringList{"WindowState=0", "WinLeft=900000", "WinTop=900000"}
        << QRect(-1, -1, 1103, 808) << false;
    // The test screen is 1920 x 1080; a title bar's height stays free below.
    QTest::newRow("size of memory: the screen's, top-left")
        << "frmOndrel"
        << QStringList{"WindowState=0", "WinLeft=1500", "WinTop=1500", "WinWidth=2147483647",
                       "WinHeight=2147483647"}
        << QRect(0, 0, 1920, 1050) << false;
    // 22800 twips is x 1520, and 1520 + 800 passes 1920, so x moves to 1920 − 800 = 1120 while y
    // stays 200.
    QTest::newRow("partly off the right: moved in")
        << "frmOndrel"
        << QStringList{"WindowState=0", "WinLeft=22800", "WinTop=3000", "WinWidth=12000",
                       "WinHeight=9000"}
        << QRect(1120, 200, 800, 600) << false;
    // frmPrint takes the saved position but keeps its own size.
    QTest::newRow("dialog keeps its size")
        << "frmPrint"
        << QStringList{"WindowState=0", "WinLeft=1500", "WinTop=1500", "WinWidth=12000",
                       "WinHeight=9000"}
        << QRect(100, 100, 1103, 808) << false;
}

void TstMainWindow::placement() {
    QFETCH(QString, form);
    QFETCH(QStringList, section);
    QFETCH(QRect, expected);
    QFETCH(bool, maximized);
    TestProgram p;
    if (!section.isEmpty()) p.WriteIniText(QStringList{"[" + form + "]"} + section);
    QWidget w;
    w.setObjectName(form);
    // The starting size, kept whenever no usable size is restored.
    w.resize(1103, 808);
    if (LogicalDpi(&w) != 96) QSKIP("needs 96 DPI");
    RestoreWindowPlacement(*p.ctx, w);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(w.size(), expected.size());
    QCOMPARE(w.windowState().testFlag(Qt::WindowMaximized), maximized);
    if (!maximized) {
        auto centred = [](int start, int screen, int window) {
            // std::nearbyint rounds half to even in the default mode. An area 1920 wide and a
            // window 1103 wide give 960 − 551.5 = 408.5, so 408.
            return start + int(std::nearbyint(screen / 2.0 - window / 2.0));
        };
        QCOMPARE(w.x(),
                 expected.x() >= 0 ? expected.x() : centred(area.x(), area.width(), w.width()));
        QCOMPARE(w.y(),
                 expected.y() >= 0 ? expected.y() : centred(area.y(), area.height(), w.height()));
    }
    // A minimised window writes nothing.
    const QByteArray before = ReadBytes(p.IniPath());
    w.setWindowState(Qt::WindowMinimized);
    SaveWindowPlacement(*p.ctx, w);
    QCOMPARE(ReadBytes(p.IniPath()), before);
}

void TstMainWindow::enterKey() {
    WindowFixture f;
    f.SetIni({"KarteNoInput=1"});
    f.AddMemo(0, 12345, "2024-04-01", "memo");
    f.Open();
    auto& w = *f.window;
    w.activateWindow();
    // In the memo: a line break, the focus stays.
    Ctl<QPlainTextEdit>(w, "txtLData", 0)->setFocus();
    Ctl<QPlainTextEdit>(w, "txtLData", 0)->moveCursor(QTextCursor::End);
    // Return in the memo box inserts a line break after "memo" and keeps the focus there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(Ctl<QPlainTextEdit>(w, "txtLData", 0)->toPlainText(), QStringLiteral("memo\n"));
    QCOMPARE(QApplication::focusWidget(), Ctl<QPlainTextEdit>(w, "txtLData", 0));
    // In the history and the date picker: on to the next control.
    const QString history = Ctl<QPlainTextEdit>(w, "txtPast", 0)->toPlainText();
    // A date edit's focus lands on its inner line edit, so the focused widget is read from the
    // application. The check is that focus left from and every child of it.
    for (QWidget* from : std::initializer_list<QWidget*>{Ctl<QPlainTextEdit>(w, "txtPast", 0),
                                                         Ctl<QDateEdit>(w, "dtpCreData", 0),
                                                         Ctl<DateListGrid>(w, "grdDateList", 0)}) {
        from->setFocus();
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused, Qt::Key_Return);
        QVERIFY2(QApplication::focusWidget() != focused, qPrintable(from->objectName()));
        QVERIFY(!from->isAncestorOf(QApplication::focusWidget()));
    }
    QCOMPARE(Ctl<QPlainTextEdit>(w, "txtPast", 0)->toPlainText(),
             history);  // nothing typed into the history
    // Other keys pass unchanged.
    Ctl<QPlainTextEdit>(w, "txtPast", 0)->setFocus();
    // A plain letter in the read-only history neither moves the focus nor is handled as Enter.
    QTest::keyClick(Ctl<QPlainTextEdit>(w, "txtPast", 0), Qt::Key_A);
    QCOMPARE(QApplication::focusWidget(), Ctl<QPlainTextEdit>(w, "txtPast", 0));
}

void TstMainWindow::accessibleDescriptions() {
    WindowFixture f;
    f.Open();
    auto& w = *f.window;
    QCOMPARE(Ctl<QPlainTextEdit>(w, "txtLData", 3)->accessibleDescription(),
             QStringLiteral("txtLData(3)"));
    QCOMPARE(Ctl<QLabel>(w, "lblInfo", 2)->accessibleDescription(), QStringLiteral("lblInfo(2)"));
    QCOMPARE(Ctl<QPushButton>(w, "cmdProcess", 4)->accessibleDescription(),
             QStringLiteral("cmdProcess(4)"));
    QCOMPARE(Ctl<QLineEdit>(w, "txtPersonalID")->accessibleName(), QStringLiteral("カルテ番号"));
    QCOMPARE(Ctl<DateListGrid>(w, "grdDateList", 0)->accessibleName(), QStringLiteral("日付一覧"));
    // Every control carrying an index property must have a description, so an indexed control
    // added later without one fails this loop.
    for (QWidget* c : w.findChildren<QWidget*>()) {
        if (c->property("index").isValid()) {
            QVERIFY2(!c->accessibleDescription().isEmpty(), qPrintable(c->objectName()));
        }
    }
}

QTEST_MAIN(TstMainWindow)
#include "tst_main_window.moc"
