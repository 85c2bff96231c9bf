// What a new clinic user hit in the first hour with the windows.
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include "core/ini_file.h"
#include "gui/twips.h"
#include "report/office.h"
#include "window_fixture.h"
#include "windows/main/date_list_grid.h"
#include "windows/print/frm_print.h"
#include "windows/settings/frm_env.h"

using namespace ondrel;
using namespace ondrel::test;

// Qt Test cases for the main window and its settings and print dialogs. Each test slot builds its
// own WindowFixture, so no window, ini or prompter answer carries over from one case to the next.
class TstFirstHour : public QObject {
    Q_OBJECT

  private slots:
    // Runs once before any test slot, so the application setup is done before the first window is
    // built.
    void initTestCase() { SetUpApplication(*qApp); }
    void pagesLaidOutWhateverTabOpens_data();
    void pagesLaidOutWhateverTabOpens();
    void highlightFollowsTheRowPutBack_data();
    void highlightFollowsTheRowPutBack();
    void escapeDoesNothingInDialogs_data();
    void escapeDoesNothingInDialogs();
    void tabLeavesTheMemoBox();
    void stayOnTopActsOnAnyChange();
    void linkFileFollowedAtOnce();
    void ctrlSIsSave();
    void typedDates_data();
    void typedDates();
    void calendarInJapanese();
    void outerSizeSavedAndRestored();
};

// Every page sits at its designed place in the tab strip, also when the
// window opens on another tab than the first.
void TstFirstHour::pagesLaidOutWhateverTabOpens_data() {
    QTest::addColumn<int>("defaultTab");
    // One row opens on the first tab and two on later tabs. Each row name is the tab index, so a
    // failure points at the tab.
    for (int t : {0, 3, 6}) QTest::newRow(qPrintable(QString::number(t))) << t;
}

void TstFirstHour::pagesLaidOutWhateverTabOpens() {
    QFETCH(int, defaultTab);
    WindowFixture f;
    // The memo goes on the tab the window will open on, so that page has content when it is laid
    // out.
    f.AddMemo(defaultTab, 12345, "2024-04-01", "memo");
    f.SetIni({"DefaultTab=" + QString::number(defaultTab)});
    f.Open();
    auto* tabs = Ctl<QTabWidget>(*f.window, "tabMain");
    QCOMPARE(tabs->currentIndex(), defaultTab);
    const int dpi = LogicalDpi(f.window.get());
    // The designed place is given in twips and turned into pixels at the window's DPI. At 96 dpi,
    // with 15 twips to a pixel, this is (21, 51).
    const QPoint designed(TwipsToPixels(315, dpi), TwipsToPixels(765, dpi));
    QCOMPARE(Ctl(*f.window, "picGroup", defaultTab)->mapTo(tabs, QPoint(0, 0)), designed);
    // Moves to a page that was not shown at open, to check that hidden pages get the same offset.
    tabs->setCurrentIndex(defaultTab == 0 ? 1 : 0);
    QCOMPARE(Ctl(*f.window, "picGroup", tabs->currentIndex())->mapTo(tabs, QPoint(0, 0)), designed);
}

// いいえ to a pick puts the row back, and the light-red highlight with it.
void TstFirstHour::highlightFollowsTheRowPutBack_data() {
    QTest::addColumn<bool>("byMouse");
    QTest::newRow("mouse") << true;
    QTest::newRow("arrow key") << false;
}

void TstFirstHour::highlightFollowsTheRowPutBack() {
    QFETCH(bool, byMouse);
    WindowFixture f;
    f.AddMemo(0, 12345, "2024-04-01", "older");
    f.AddMemo(0, 12345, "2024-05-01", "newer");
    f.Open();
    auto* grid = Ctl<DateListGrid>(*f.window, "grdDateList", 0);
    // Queues a No for the next question. Moving off the first row asks whether to discard edits,
    // and the answer decides whether the move stands.
    f.prompter.Answer({false});
    if (byMouse) {
        const QRect second = grid->visualRect(grid->model()->index(1, 0));
        // Clicks the centre of the second row's cell. This goes through the view's mouse handling,
        // not through setCurrentIndex.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, second.center());
    } else {
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Down);
    }
    // Exactly one prompt, the discard-edits question, must have been shown for either way of
    // moving.
    QCOMPARE(f.prompter.Texts(), QStringList{"編集したデータは失われます。よろしいですか。"});
    QCOMPARE(grid->CurrentRow(), 0);
    // Both the current row and the selection, which carries the highlight, must be back on row 0.
    // A lone selection of row 1 would leave the highlight on the wrong row.
    const auto selected = grid->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected[0].row(), 0);
}

// The Windows forms had no cancel button: Esc leaves them open. Closing them
// saves their placement.
void TstFirstHour::escapeDoesNothingInDialogs_data() {
    QTest::addColumn<QString>("form");
    QTest::newRow("設定") << "frmEnv";
    QTest::newRow("印刷") << "frmPrint";
}

void TstFirstHour::escapeDoesNothingInDialogs() {
    QFETCH(QString, form);
    WindowFixture f;
    f.Open();
    // FrmPrint's constructor takes an Office, and an Office needs an OfficeConfig. These two lines
    // only satisfy that.
    OfficeConfig unused;
    Office office(unused);
    std::unique_ptr<QDialog> d;
    if (form == u"frmEnv") {
        auto env = std::make_unique<FrmEnv>(*f.ctx, f.window.get());
        env->Form_Load();
        d = std::move(env);
    } else {
        auto print = std::make_unique<FrmPrint>(*f.ctx, PrintSubject{}, office, f.window.get());
        print->Form_Load();
        d = std::move(print);
    }
    d->show();
    QTest::keyClick(d.get(), Qt::Key_Escape);
    QVERIFY(d->isVisible());
    // Esc must not have run the close path either, since that path is what writes WindowState.
    QCOMPARE(ReadIniString(f.IniPath(), form, "WindowState"), QString());
    Ctl<QPushButton>(*d, "cmdProcess", 1)->click();  // 閉じる
    QVERIFY(!d->isVisible());
    // Closing through the button stores the placement, with WindowState 0 for a normal window.
    QCOMPARE(ReadIniString(f.IniPath(), form, "WindowState"), QStringLiteral("0"));
}

void TstFirstHour::tabLeavesTheMemoBox() {
    WindowFixture f;
    f.AddMemo(0, 12345, "2024-04-01", "memo");
    f.Open();
    // Both calls are needed so the window is active and the keyboard focus checks below see real
    // focus.
    f.window->activateWindow();
    QApplication::setActiveWindow(f.window.get());
    auto* box = Ctl<QPlainTextEdit>(*f.window, "txtLData", 0);
    box->setFocus();
    QVERIFY(box->hasFocus());
    // Tab must move focus on instead of being typed into the memo, so the text stays exactly
    // "memo".
    QTest::keyClick(box, Qt::Key_Tab);
    QVERIFY(!box->hasFocus());
    QCOMPARE(box->toPlainText(), QStringLiteral("memo"));
}

// A screen reader toggles the box without a click: the same as the click.
void TstFirstHour::stayOnTopActsOnAnyChange() {
    WindowFixture f;
    FrmEnv d(*f.ctx);
    d.Form_Load();
    d.show();
    // toggle() changes the state without a mouse event. It must still write the setting and end
    // the program, which the test sees as a thrown ProgramEnded.
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, Ctl<QCheckBox>(d, "chkWindowTop")->toggle());
    QCOMPARE(ReadIniString(f.IniPath(), "System", "WindowTop"), QStringLiteral("1"));
}

// The link bar's change shows without waiting for the 10 s poll.
void TstFirstHour::linkFileFollowedAtOnce() {
    WindowFixture f;
    // The link file names chart 12345 before opening, then 12346 after. Only the second value can
    // come from a change noticed while the window is open.
    f.WriteLink("1", "12345");
    f.Open();
    f.WriteLink("1", "12346");
    // Retries for up to 3 s, well under the 10 s poll. value_or gives a default chart number while
    // none is shown, so the comparison keeps retrying instead of failing on an empty value.
    QTRY_COMPARE_WITH_TIMEOUT(f.window->ShownChartNo().value_or(FullChartNo()).value, 12346, 3000);
    QVERIFY(f.prompter.shown.empty());
}

void TstFirstHour::ctrlSIsSave() {
    WindowFixture f;
    // AddMemo returns the row's MainKey, which the database check at the end uses.
    const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "before");
    f.Open();
    f.window->activateWindow();
    QApplication::setActiveWindow(f.window.get());
    auto* box = Ctl<QPlainTextEdit>(*f.window, "txtLData", 0);
    box->setPlainText(QStringLiteral("after"));
    box->setFocus();
    // The Yes is queued before the key press, because the save question is asked during the Ctrl+S
    // handling.
    f.prompter.Answer({true});
    QTest::keyClick(box, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(f.prompter.Texts(), QStringList{"データを保存します。よろしいですか。"});
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             QStringLiteral("after"));
}

// A whole date typed into a picker, with or without the slashes, is that date.
void TstFirstHour::typedDates_data() {
    QTest::addColumn<QString>("typed");
    // Where the expected date is invalid, the input must be rejected and the box must keep the
    // date it had before typing.
    QTest::addColumn<QDate>("date");   // invalid: the date the box had
    QTest::addColumn<int>("section");  // where the typing begins
    const int year = QDateTimeEdit::YearSection, day = QDateTimeEdit::DaySection;
    QTest::newRow("with slashes") << "2025/01/01" << QDate(2025, 1, 1) << year;
    QTest::newRow("digits only") << "20250101" << QDate(2025, 1, 1) << year;
    QTest::newRow("one-digit parts") << "2025/1/1" << QDate(2025, 1, 1) << year;
    QTest::newRow("one-digit month") << "2025/9/30" << QDate(2025, 9, 30) << year;
    QTest::newRow("one-digit day") << "1999/12/5" << QDate(1999, 12, 5) << year;
    // Row names say what is typed. The section column says whether typing starts on the year or
    // the day.
    QTest::newRow("8 digits from the day") << "20261201" << QDate(2026, 12, 1) << day;
    QTest::newRow("6 digits") << "261201" << QDate(2026, 12, 1) << day;
    QTest::newRow("4 digits, this year")
        << "0315" << QDate(QDate::currentDate().year(), 3, 15) << day;
    // Month 13 and day 32, and below them 30 February, cannot be dates, so the box must stay
    // unchanged.
    QTest::newRow("impossible 8 digits") << "20261332" << QDate() << day;
    QTest::newRow("Feb 30 as 4 digits") << "0230" << QDate() << day;
    // Four digits into the year alone change the year (month and day kept).
    QTest::newRow("a year alone") << "2031" << QDate(2031, 1, 1) << year;
}

void TstFirstHour::typedDates() {
    QFETCH(QString, typed);
    QFETCH(QDate, date);
    QFETCH(int, section);
    WindowFixture f;
    f.Open();
    OfficeConfig unused;
    Office office(unused);
    FrmPrint d(*f.ctx, PrintSubject{}, office, f.window.get());
    d.Form_Load();
    d.show();
    auto* from = Ctl<QDateEdit>(d, "dtpData", 0);
    from->setFocus();
    const QDate before = from->date();
    // Typing starts in the chosen section. This matters for the short forms, which are only read
    // as whole dates when typing begins on the day.
    from->setSelectedSection(QDateTimeEdit::Section(section));
    QTest::keyClicks(from, typed);
    // Tab leaves the box, which commits the typed text. The date is compared only after that.
    QTest::keyClick(from, Qt::Key_Tab);
    // The "a year alone" row cannot know the box's month and day in advance. It takes them from
    // the date read before typing, so only the year is expected to change.
    if (QByteArray(QTest::currentDataTag()) == "a year alone")
        date = QDate(date.year(), before.month(), before.day());
    QCOMPARE(from->date(), date.isValid() ? date : before);
}

void TstFirstHour::calendarInJapanese() {
    WindowFixture f;
    f.AddMemo(0, 12345, "2030-09-03", "memo");
    f.Open();
    auto* picker = Ctl<QDateEdit>(*f.window, "dtpCreData", 0);
    // The click on the picker's arrow that opens the calendar.
    QTest::mouseClick(picker, Qt::LeftButton, {},
                      QPoint(picker->width() - 8, picker->height() / 2));
    QCalendarWidget* calendar = picker->calendarWidget();
    // Shows September 2030, the month of the memo's date, so the button texts below are fixed.
    calendar->setCurrentPage(2030, 9);
    auto* year = calendar->findChild<QToolButton*>("qt_calendar_yearbutton");
    auto* month = calendar->findChild<QToolButton*>("qt_calendar_monthbutton");
    // The year and month buttons together must read in Japanese order, with 年 and 月.
    QCOMPARE(year->text() + month->text(), QStringLiteral("2030年9月"));
    // The year button must also come before the month button in the layout, not just in the joined
    // text.
    QVERIFY(year->parentWidget()->layout()->indexOf(year) <
            month->parentWidget()->layout()->indexOf(month));
    // Day 1 is Monday in QLocale, so its short name must be 月 in the calendar's locale.
    QCOMPARE(calendar->locale().dayName(1, QLocale::ShortFormat), QStringLiteral("月"));
}

// WinWidth and WinHeight are the outer size, frame included, as Windows
// wrote them: a file carried over opens the window as large as it was.
void TstFirstHour::outerSizeSavedAndRestored() {
    WindowFixture f;
    // The ini is written as raw lines, the way a file carried over would look. Sizes and positions
    // are in twips.
    f.WriteIniText({"[System]", "Title=指導指示管理", "SystemDB=" + f.DbPath(), "[frmOndrel]",
                    "WindowState=0", "WinLeft=1500", "WinTop=1500", "WinWidth=15000",
                    "WinHeight=12000"});
    // Reads the ini into the context before Open, so the window is built with the stored geometry.
    LoadSettings(*f.ctx);
    f.Open();
    // 15000 × 12000 twips at 15 twips to a pixel is 1000 × 800 px for the whole frame. QTRY waits
    // while the window system applies the frame.
    QTRY_COMPARE(f.window->frameGeometry().size(), QSize(1000, 800));
    QVERIFY(f.window->size().width() < 1000);  // the frame is outside the inner size
    // Queues a Yes for the question asked on closing, so close() can return true.
    f.prompter.Answer({true});
    QVERIFY(f.window->close());
    // The saved size is again the outer size in twips, unchanged by the round trip.
    QCOMPARE(ReadIniString(f.IniPath(), "frmOndrel", "WinWidth"), QStringLiteral("15000"));
    QCOMPARE(ReadIniString(f.IniPath(), "frmOndrel", "WinHeight"), QStringLiteral("12000"));
}

QTEST_MAIN(TstFirstHour)
#include "tst_first_hour.moc"
