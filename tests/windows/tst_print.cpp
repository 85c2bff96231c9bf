/*
 * Qt Test cases for printing memos of the shown page: range reports through FrmPrint, a
 * single-memo report, PDF output, the dialog's Enter-key focus order, and an office process that
 * fails to start. initTestCase starts one headless Office with its own pipe and profile, and the
 * cases share it until cleanupTestCase terminates it. Prepare must run before a case drives
 * printing: it copies the template, seeds memos, opens the window on tab 1 and points the window's
 * printMemo and openPrintDialog hooks at office_. Cells then reads the generated spreadsheet's
 * sheet name and three cells, or returns an empty list when no file was written. Questions and
 * messages are checked through the fixture's prompter.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include "core/ini_file.h"
#include "report/office.h"
#include "window_fixture.h"
#include "windows/print/frm_print.h"

using namespace ondrel;
using namespace ondrel::test;

class TstPrint : public QObject {
    Q_OBJECT

    QTemporaryDir officeHome_;
    // This is created in initTestCase, so the hooks set in Prepare and the reads in Cells need it
    // to exist before any case runs.
    std::unique_ptr<Office> office_;

    void Prepare(WindowFixture& f) {
        QDir(f.Folder()).mkpath("Template");
        QDir(f.Folder()).mkpath("帳票");
        QFile::copy(QStringLiteral(ONDREL_TEMPLATE), f.Folder() + "/Template/指導指示管理.xls");
        f.AddMemo(1, 12345, "2026-12-03", "first day");  // today − 7
        f.AddMemo(1, 12345, "2026-12-10", "last day, A");
        f.AddMemo(1, 12345, "2026-12-10", "last day, B");
        // This memo is one day before the range and must not appear in the report.
        f.AddMemo(1, 12345, "2026-12-02", "before the range");
        // This memo is in category 2, while the window shows tab 1, so it is excluded.
        f.AddMemo(2, 12345, "2026-12-05", "other category");
        f.Open();
        // Tab 1 matches the category 1 memos seeded above.
        Ctl<QTabWidget>(*f.window, "tabMain")->setCurrentIndex(1);
        // The hook routes Rtn_DataPrint to the test's office instead of the window's default.
        f.window->printMemo = [&](FrmOndrel& w) {
            Rtn_DataPrint(*f.ctx, *office_, w.MemoReport(), w.ShownChartNo());
        };
        f.window->openPrintDialog = [&](FrmOndrel& w) {
            FrmPrint d(
                *f.ctx,
                PrintSubject{w.ReportHeader(), w.ShownKarteNo(), w.CurrentTab(), w.ShownChartNo()},
                *office_, &w);
            d.Form_Load();
            d.show();
            // The dialog opens with the range 2026-12-03 to 2026-12-10, which covers the first and
            // last seeded days and leaves out 12-02.
            QCOMPARE(Ctl<QDateEdit>(d, "dtpData", 0)->date(), QDate(2026, 12, 3));
            QCOMPARE(Ctl<QDateEdit>(d, "dtpData", 1)->date(), QDate(2026, 12, 10));
            // cmdProcess 0 runs the report, and the dialog must close afterward.
            Ctl<QPushButton>(d, "cmdProcess", 0)->click();
            QVERIFY(!d.isVisible());
        };
    }
    QStringList Cells(const WindowFixture& f) {
        const QString out = f.Folder() + "/帳票/指導指示管理-1234.xls";
        // No file means no report, which is how rangeReport checks its "No" row.
        if (!QFile::exists(out)) return {};
        auto doc = office_->LoadForReading(out);
        QStringList cells{doc->FirstSheetName(), doc->CellText(2, 3), doc->CellText(4, 1),
                          doc->CellText(6, 1)};
        doc->Close();
        return cells;
    }

  private slots:
    void initTestCase() {
        SetUpApplication(*qApp);
        OfficeConfig c;
        // The process ID in the pipe name keeps concurrently running test processes on separate
        // office instances.
        c.pipeName = QStringLiteral("ondrel-test-print-%1").arg(QCoreApplication::applicationPid());
        c.profileDir = officeHome_.path() + "/profile";
        c.withDisplay = false;
        office_ = std::make_unique<Office>(c);
    }
    void cleanupTestCase() { office_->Terminate(); }

    void rangeReport_data();
    void rangeReport();
    void singleMemoSavesThenReports();
    void enterMovesThroughTheDialog();
    void pdfSaved_data();
    void pdfSaved();
    void brokenOfficeKeepsTheWindow();
};

void TstPrint::rangeReport_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("reported");
    QTest::newRow("Yes") << QStringList{} << QList<bool>{true} << 1 << true;
    QTest::newRow("No: no report") << QStringList{} << QList<bool>{false} << 1 << false;
    // MessageFlg2=1 skips the confirmation, so no answer is queued and the report is produced at
    // once.
    QTest::newRow("MessageFlg2 1: at once")
        << QStringList{"MessageFlg2=1"} << QList<bool>{} << 0 << true;
}

void TstPrint::rangeReport() {
    QFETCH(QStringList, keys);
    QFETCH(QList<bool>, answers);
    QFETCH(int, questions);
    QFETCH(bool, reported);
    WindowFixture f;
    // The ini keys are written before Prepare opens the window.
    f.SetIni(keys);
    Prepare(f);
    // With chkPrintFlg ticked, cmdProcess 5 goes through the range dialog rather than printing the
    // single memo.
    Ctl<QCheckBox>(*f.window, "chkPrintFlg")->setChecked(true);
    for (bool a : answers) f.prompter.Answer({a});
    Ctl<QPushButton>(*f.window, "cmdProcess", 5)->click();
    // Only the dialog's own question; 印刷 with the box ticked asks none.
    QCOMPARE(int(f.prompter.shown.size()), questions);
    if (questions)
        QCOMPARE(f.prompter.Texts()[0], QStringLiteral("データを印刷します。よろしいですか。"));
    if (!reported) {
        QVERIFY(Cells(f).isEmpty());
        return;
    }
    // Each memo appears as "●date (weekday)", its body and a blank line, in date order, with the
    // two same-day memos in insertion order.
    QCOMPARE(Cells(f),
             (QStringList{"所見補助２", "令和8年12月3日 ～ 令和8年12月10日",
                          "1234\u3000\u3000山田　太郎",
                          "●2026/12/03 (木)\nfirst day\n\n●2026/12/10 (木)\nlast day, A\n\n"
                          "●2026/12/10 (木)\nlast day, B\n\n"}));
    // The print dialog's window state is written to the ini under frmPrint.
    QCOMPARE(ReadIniString(f.IniPath(), "frmPrint", "WindowState"), QStringLiteral("0"));
}

void TstPrint::singleMemoSavesThenReports() {
    WindowFixture f;
    f.SetIni({"MessageFlg2=1"});
    Prepare(f);
    auto& w = *f.window;
    // chkPrintFlg is left as the window opened it, so cmdProcess 5 prints only the shown memo,
    // after saving the edit.
    Ctl<QPlainTextEdit>(w, "txtLData", 1)->setPlainText(QStringLiteral("edited\nbefore printing"));
    Ctl<QPushButton>(w, "cmdProcess", 5)->click();
    QVERIFY(f.prompter.shown.empty());  // neither the save nor the print question
    // The saved text has CR LF line ends, while the report cell shows \n.
    QCOMPARE(f.Scalar("Select LText001 From tblDatCommon Where MainKey = ?", {*w.MainKeyShown(1)})
                 .toString(),
             QStringLiteral("edited\r\nbefore printing"));
    QCOMPARE(Cells(f), (QStringList{"所見補助２", "令和8年12月10日", "1234\u3000\u3000山田　太郎",
                                    "edited\nbefore printing"}));
}

// An office that aborts at start (as one whose shared cache it may not read
// does): told once, with the log named; window, patient, page and text stay.
void TstPrint::brokenOfficeKeepsTheWindow() {
    WindowFixture f;
    f.SetIni({"MessageFlg2=1"});
    Prepare(f);
    OfficeConfig c;
    c.pipeName = QStringLiteral("ondrel-test-broken-%1").arg(QCoreApplication::applicationPid());
    c.profileDir = f.Root() + "/broken-profile";
    c.soffice = f.Root() + "/soffice";
    c.logFile = f.Folder() + "/office.log";
    WriteBytes(c.soffice, "#!/bin/sh\necho 'DeploymentException' >&2\nexit 1\n");
    // The owner gets read and execute permission only, so the script can be run.
    QFile::setPermissions(c.soffice, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    Office broken(c);
    f.window->printMemo = [&](FrmOndrel& w) {
        Rtn_DataPrint(*f.ctx, broken, w.MemoReport(), w.ShownChartNo());
    };
    auto& w = *f.window;
    const QString typed = QStringLiteral("印刷する前に入力した内容");
    Ctl<QPlainTextEdit>(w, "txtLData", 1)->setPlainText(typed);
    Ctl<QPushButton>(w, "cmdProcess", 5)->click();
    // Exactly one message is shown, and it names the log file.
    QCOMPARE(f.prompter.Texts().size(), 1);
    QVERIFY2(f.prompter.Texts()[0].contains(c.logFile), qPrintable(f.prompter.Texts()[0]));
    QVERIFY(w.isVisible());
    // The patient, the tab and the typed text are all unchanged after the failure.
    QCOMPARE(w.ShownChartNo()->value, 12345);
    QCOMPARE(w.CurrentTab(), 1);
    QCOMPARE(Ctl<QPlainTextEdit>(w, "txtLData", 1)->toPlainText(), typed);
    // The office's stderr output is captured in the configured log file.
    QVERIFY(QString::fromUtf8(ReadBytes(c.logFile)).contains("DeploymentException"));
}

// PDF保存: the range as PDF in 帳票, handed to the desktop's viewer; no
// question, as nothing is printed. Without a viewer the user is told where
// the file is.
void TstPrint::pdfSaved_data() {
    QTest::addColumn<bool>("viewer");
    QTest::newRow("a viewer") << true;
    QTest::newRow("no viewer") << false;
}

void TstPrint::pdfSaved() {
    QFETCH(bool, viewer);
    WindowFixture f;
    Prepare(f);
    auto& w = *f.window;
    // The dialog is built directly and never shown, so cmdProcess 2 can be clicked without the
    // openPrintDialog hook.
    FrmPrint d(*f.ctx,
               PrintSubject{w.ReportHeader(), w.ShownKarteNo(), w.CurrentTab(), w.ShownChartNo()},
               *office_, &w);
    d.Form_Load();
    QString opened;
    // The replacement records the path it is given and returns viewer, simulating whether a viewer
    // exists.
    d.openPdf = [&](const QString& path) {
        opened = path;
        return viewer;
    };
    Ctl<QPushButton>(d, "cmdProcess", 2)->click();
    QCOMPARE(opened, f.Folder() + "/帳票/指導指示管理-1234-5.pdf");
    // The saved file begins with the %PDF header.
    QVERIFY(ReadBytes(opened).startsWith("%PDF"));
    QCOMPARE(
        f.prompter.Texts(),
        viewer ? QStringList()
               : QStringList{QStringLiteral("PDF を保存しました: %1（開くソフトが見つかりません）")
                                 .arg(opened)});
}

void TstPrint::enterMovesThroughTheDialog() {
    WindowFixture f;
    f.Open();
    FrmPrint d(*f.ctx,
               PrintSubject{f.window->ReportHeader(), f.window->ShownKarteNo(),
                            f.window->CurrentTab(), f.window->ShownChartNo()},
               *office_, f.window.get());
    d.Form_Load();
    d.show();
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QApplication::setActiveWindow(&d);  // offscreen leaves the main window active
    Ctl<QDateEdit>(d, "dtpData", 0)->setFocus();
    // Each Enter moves focus to the next widget in this list, and the last entry wraps back to the
    // first date.
    const QList<QWidget*> order{
        Ctl<QDateEdit>(d, "dtpData", 1),      Ctl<QPushButton>(d, "cmdProcess", 0),
        Ctl<QPushButton>(d, "cmdProcess", 2), Ctl<QComboBox>(d, "cboPrinter"),
        Ctl<QPushButton>(d, "cmdProcess", 3), Ctl<QPushButton>(d, "cmdProcess", 1),
        Ctl<QDateEdit>(d, "dtpData", 0)};
    d.grab().save(qEnvironmentVariable("ONDREL_TEST_BIN") + "/print-dialog.png");
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // A QDateEdit passes focus to an inner child, so a child of the expected widget also
        // counts. The message names the widgets when the check fails.
        QVERIFY2(
            next->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == next,
            qPrintable(QApplication::focusWidget()->objectName() + " / " +
                       QApplication::focusWidget()->accessibleDescription() + " / " +
                       next->accessibleDescription()));
        QVERIFY(next->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == next);
    }
    QVERIFY(d.isVisible());  // Enter on 印刷 only moved on
    // Walking through the dialog with Enter asks no question.
    QVERIFY(f.prompter.shown.empty());
}

QTEST_MAIN(TstPrint)
#include "tst_print.moc"
