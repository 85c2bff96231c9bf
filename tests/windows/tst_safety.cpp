// Faults found under stress: the wrong patient, a lost or changed memo.
#include <sqlite3.h>
#include <sys/resource.h>

#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <thread>

#include "core/app_error.h"
#include "core/link_file.h"
#include "window_fixture.h"

using namespace ondrel;
using namespace ondrel::test;

namespace {

// Another program (the chart system, an import) holding the write lock until
// it is let go, or for a given time.
class WriteLockHolder {
  public:
    // A thread opens its own SQLite connection and takes the write lock with BEGIN IMMEDIATE; the
    // constructor spins until locked_ is set, so the lock is held by the time the test goes on.
    WriteLockHolder(const QString& path, int maxMs) {
        thread_ = std::thread([this, file = path.toUtf8(), maxMs] {
            sqlite3* db = nullptr;
            sqlite3_open(file.constData(), &db);
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            locked_ = true;
            // The wait runs in 10 ms steps until Release or maxMs; with 1000 it gives up after 100
            // steps and rolls back, which lets the lock go.
            for (int waited = 0; !release_ && waited < maxMs; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
        while (!locked_) std::this_thread::yield();
    }
    // Destruction releases the lock, so a holder made in a block holds it only until the block
    // ends.
    ~WriteLockHolder() { Release(); }
    // Calling this twice is harmless: after the first join the thread is no longer joinable.
    void Release() {
        release_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    // Both flags are atomic because the test thread and the lock thread each read what the other
    // writes.
    std::atomic<bool> locked_ = false;
    std::atomic<bool> release_ = false;
    std::thread thread_;
};

// Each character, line breaks and separators included, is sent as a text-only key click with
// Key_unknown, so it reaches the memo box as typed text.
void TypeText(QWidget* w, const QString& text) {
    for (QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

}  // namespace

class TstSafety : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { SetUpApplication(*qApp); }
    void longChartNumbers_data();
    void longChartNumbers();
    void typingStillLimited();
    void tornLinkFile();
    void busyDatabase_data();
    void busyDatabase();
    void shortLockWaitsAndSaves();
    void viewedMemoStoredUnchanged_data();
    void viewedMemoStoredUnchanged();
    void enterSavesFirst();
    void fullDiskKeepsTheText();
};

// The whole value is checked, never one cut to the box's ten characters; a
// link value that is no chart number is told and the patient shown stays.
void TstSafety::longChartNumbers_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("box");
    QTest::addColumn<qint64>("shown");
    QTest::addColumn<QString>("message");
    const QString wrong = QStringLiteral("カルテ番号が不正です。");
    // The first three rows do not fit a 32-bit chart number: all are refused with the message, and
    // 12345 stays shown in the box as 1234-5.
    QTest::newRow("11 digits") << "12345678901"
                               << "1234-5" << qint64(12345) << wrong;
    QTest::newRow("beyond 32 bits") << "1099511627776"
                                    << "1234-5" << qint64(12345) << wrong;
    // 2147483648 is one more than the largest 32-bit signed number.
    QTest::newRow("just beyond") << "2147483648"
                                 << "1234-5" << qint64(12345) << wrong;
    // 2147483647 is the largest that fits; it is registered below, and the box shows it with the
    // last digit after a dash.
    QTest::newRow("10 digits, registered") << "2147483647"
                                           << "214748364-7" << qint64(2147483647) << QString();
    QTest::newRow("10 digits with dash") << "214748364-7"
                                         << "214748364-7" << qint64(2147483647) << QString();
}

void TstSafety::longChartNumbers() {
    QFETCH(QString, link);
    QFETCH(QString, box);
    QFETCH(qint64, shown);
    QFETCH(QString, message);
    WindowFixture f;
    f.Exec(
        QStringLiteral("Insert Into 患者マスター (カルテ番号, 氏名) Values (2147483647, '十桁')"));
    f.SetIni({"KarteNoInput=1"});
    f.Open();
    // The link file is written with the row's value; the check is then run once by hand instead of
    // waiting for the timer.
    f.WriteLink("1", link);
    f.window->Rtn_LinkCheck();
    QCOMPARE(Ctl<QLineEdit>(*f.window, "txtPersonalID")->text(), box);
    // A chart that is not shown becomes -1, which no row expects, so the comparison fails in that
    // case.
    QCOMPARE(qint64(f.window->ShownChartNo().value_or(FullChartNo(-1)).value), shown);
    QCOMPARE(f.prompter.Texts(), message.isEmpty() ? QStringList() : QStringList{message});
}

void TstSafety::typingStillLimited() {
    WindowFixture f;
    f.SetIni({"KarteNoInput=1"});
    f.Open();
    auto* box = Ctl<QLineEdit>(*f.window, "txtPersonalID");
    box->clear();
    box->setFocus();
    // Twelve digits are typed but the box keeps ten.
    QTest::keyClicks(box, "123456789012");
    QCOMPARE(box->text(), QStringLiteral("1234567890"));
}

// The link bar rewrites the file in place while it is read: a value seen
// once is taken only when a second read a moment later agrees.
void TstSafety::tornLinkFile() {
    WindowFixture f;
    f.Open();
    const QString path = LinkFileFor(f.Folder());
    // The file is written cut off, with no chart number, as the link bar leaves it halfway through
    // a rewrite.
    WriteBytes(path, "[Patient.Info]\r\nStatus=1\r\nKarteNoBranch=1");
    // The fixture clock's pause, between the two reads, writes a complete file for 12346; the two
    // reads disagree, so 12345 stays and no message is shown.
    f.clock.onPause = [&] { f.WriteLink("1", "12346"); };
    f.window->Rtn_LinkCheck();
    QCOMPARE(f.window->ShownChartNo()->value, 12345);
    QVERIFY(f.prompter.shown.empty());
    // With the pause no longer writing, both reads see the complete file and 12346 is taken.
    f.clock.onPause = nullptr;
    f.window->Rtn_LinkCheck();
    QCOMPARE(f.window->ShownChartNo()->value, 12346);
    QVERIFY(f.prompter.shown.empty());
}

// The lock outlasts the busy timeout: the user is told, the program, the
// patient, the page and the text stay, and the same command works later.
void TstSafety::busyDatabase_data() {
    QTest::addColumn<QString>("command");
    // Each row runs one command that touches the database: save, a tab change, a link check, Enter
    // in the chart box, and a new memo.
    for (const char* c : {"save", "category", "link", "enter", "new"}) QTest::newRow(c) << c;
}

void TstSafety::busyDatabase() {
    QFETCH(QString, command);
    WindowFixture f;
    const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "before");
    f.Open();
    auto& w = *f.window;
    const QString typed = QStringLiteral("入力した指導内容");
    // Text typed but not yet saved; it must survive the refused command and reach the database on
    // the retry.
    Ctl<QPlainTextEdit>(w, "txtLData", 0)->setPlainText(typed);
    // The link file names 12346, so the link command would switch patient if the database let it.
    f.WriteLink("1", "12346");
    auto run = [&] {
        if (command == u"save") {
            f.prompter.Answer({true});
            Ctl<QPushButton>(w, "cmdProcess", 4)->click();
        } else if (command == u"category") {
            Ctl<QTabWidget>(w, "tabMain")->setCurrentIndex(1);
        } else if (command == u"link") {
            w.Rtn_LinkCheck();
        } else if (command == u"enter") {
            Ctl<QLineEdit>(w, "txtPersonalID")->setText(QStringLiteral("12346"));
            Ctl<QLineEdit>(w, "txtPersonalID")->setFocus();
            QTest::keyClick(Ctl<QLineEdit>(w, "txtPersonalID"), Qt::Key_Return);
        } else {
            f.prompter.Answer({true});
            Ctl<QPushButton>(w, "cmdProcess", 0)->click();
        }
    };
    const auto memos = [&] { return f.Scalar("Select Count(*) From tblDatCommon").toInt(); };
    {
        // The short busy timeout lasts only for this block; the lock, held for up to 20 seconds,
        // outlasts it.
        ShortBusyTimeout shortWait(*f.ctx);
        WriteLockHolder lock(f.DbPath(), 20000);
        run();
        // Save and new first ask their question, answered yes, and then tell of the busy database,
        // which makes two messages; the other commands make one.
        QCOMPARE(f.prompter.Texts().size(), command == u"save" || command == u"new" ? 2 : 1);
        QCOMPARE(f.prompter.Texts().last(), DatabaseBusyMessage());
        QCOMPARE(w.ShownChartNo()->value, 12345);
        QCOMPARE(w.CurrentTab(), 0);
        QCOMPARE(w.LoadedCategory(), 0);
        QCOMPARE(Ctl<QPlainTextEdit>(w, "txtLData", 0)->toPlainText(), typed);
        QVERIFY(Ctl<QWidget>(w, "picGroup", 0)->isVisible());
        // Still one memo: the refused new memo added no row.
        QCOMPARE(memos(), 1);
    }
    f.prompter.shown.clear();
    // The lock is gone once the block ends, so the same command runs again without the busy
    // message.
    run();
    QVERIFY(f.prompter.Texts().filter(DatabaseBusyMessage()).isEmpty());
    if (command == u"new") {
        QCOMPARE(memos(), 2);
    } else {
        // Every command except new stores the typed text in the existing memo, either by saving it
        // or on the way to another patient or page.
        QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
                 typed);
    }
}

void TstSafety::shortLockWaitsAndSaves() {
    WindowFixture f;
    const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "before");
    f.Open();
    Ctl<QPlainTextEdit>(*f.window, "txtLData", 0)->setPlainText(QStringLiteral("after"));
    // The lock is held for one second, and this test does not shorten the busy timeout; the tab
    // change waits for the lock, saves, and shows no message.
    WriteLockHolder lock(f.DbPath(), 1000);
    Ctl<QTabWidget>(*f.window, "tabMain")->setCurrentIndex(1);
    QVERIFY(f.prompter.shown.empty());
    QCOMPARE(f.window->LoadedCategory(), 1);
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             QStringLiteral("after"));
}

// Characters the memo box gives back differently must survive a view, and
// an edit keeps every character the user did not touch.
void TstSafety::viewedMemoStoredUnchanged_data() {
    QTest::addColumn<QString>("stored");
    // Each stored text holds characters the box gives back in another form, such as a no-break
    // space or a lone CR.
    QTest::newRow("no-break space") << QStringLiteral("血圧\u00a0120/80");
    QTest::newRow("line separator") << QStringLiteral("一行目\u2028二行目");
    QTest::newRow("paragraph separator") << QStringLiteral("一段目\u2029二段目");
    QTest::newRow("lone CR") << QStringLiteral("前\r後");
    QTest::newRow("lone LF") << QStringLiteral("前\n後");
    QTest::newRow("CR LF") << QStringLiteral("前\r\n後\r\n");
    QTest::newRow("CR CR LF") << QStringLiteral("a\r\r\nb");
    QTest::newRow("mixed") << QStringLiteral("\u00a0a\rb\nc\r\nd\u2028e\u2029f\tg  ");
}

void TstSafety::viewedMemoStoredUnchanged() {
    QFETCH(QString, stored);
    // The first pass only views the memo; the second types 追記 at the end and at the start, so the
    // stored text must become 追記 + stored + 追記.
    for (const QString& edit : {QString(), QStringLiteral("追記")}) {
        WindowFixture f;
        const qint32 key = f.AddMemo(0, 12345, "2024-04-01", stored);
        f.Open();
        auto* box = Ctl<QPlainTextEdit>(*f.window, "txtLData", 0);
        if (!edit.isEmpty()) {
            box->setFocus();
            box->moveCursor(QTextCursor::End);
            TypeText(box, edit);
            box->moveCursor(QTextCursor::Start);
            TypeText(box, edit);
        }
        // Leaving the page saves it; coming back and leaving again saves the reloaded text once
        // more, and the stored text must still match.
        Ctl<QTabWidget>(*f.window, "tabMain")->setCurrentIndex(1);
        Ctl<QTabWidget>(*f.window, "tabMain")->setCurrentIndex(0);  // shown again and left again
        Ctl<QTabWidget>(*f.window, "tabMain")->setCurrentIndex(1);
        QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
                 edit + stored + edit);
    }
}

// A patient change by hand saves the memo on screen first, as the link's does.
void TstSafety::enterSavesFirst() {
    WindowFixture f;
    f.SetIni({"KarteNoInput=1"});
    const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "before");
    f.Open();
    auto& w = *f.window;
    Ctl<QPlainTextEdit>(w, "txtLData", 0)->setPlainText(QStringLiteral("typed before Enter"));
    Ctl<QLineEdit>(w, "txtPersonalID")->setText(QStringLiteral("12346"));
    Ctl<QLineEdit>(w, "txtPersonalID")->setFocus();
    QTest::keyClick(Ctl<QLineEdit>(w, "txtPersonalID"), Qt::Key_Return);
    QCOMPARE(w.ShownChartNo()->value, 12346);
    // Changing patient by hand saves at once, with no question and no message.
    QVERIFY(f.prompter.shown.empty());
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             QStringLiteral("typed before Enter"));
}

// The disk fills while the memo is saved: the user is told, patient, page
// and text stay, nothing is half written, and the save goes through once
// there is room again.
void TstSafety::fullDiskKeepsTheText() {
    WindowFixture f;
    const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "before");
    f.Open();
    auto& w = *f.window;
    const QString typed = QString(40000, u'字');  // far more than the file has room for
    Ctl<QPlainTextEdit>(w, "txtLData", 0)->setPlainText(typed);
    {
        // The limit is the file's present size, so the save fails as soon as the file would grow;
        // the limit ends with the block.
        FileSizeLimit full(rlim_t(QFileInfo(f.DbPath()).size()));
        f.prompter.Answer({true});
        Ctl<QPushButton>(w, "cmdProcess", 4)->click();
    }
    // All messages are joined so the check can find the phrase in any of them and print them all
    // on failure.
    const QString told = f.prompter.Texts().join(u'\n');
    QVERIFY2(told.contains(QStringLiteral("画面の内容はそのままです")), qPrintable(told));
    QCOMPARE(w.ShownChartNo()->value, 12345);
    QCOMPARE(Ctl<QPlainTextEdit>(w, "txtLData", 0)->toPlainText(), typed);
    // The stored memo still holds its old text, and the integrity check below shows the file is
    // whole.
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             QStringLiteral("before"));
    QCOMPARE(f.Scalar("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    f.prompter.shown.clear();
    f.prompter.Answer({true});
    // With the limit gone the same save goes through.
    Ctl<QPushButton>(w, "cmdProcess", 4)->click();
    QCOMPARE(f.prompter.Texts().size(), 1);  // the question only
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             typed);
}

QTEST_MAIN(TstSafety)
#include "tst_safety.moc"
