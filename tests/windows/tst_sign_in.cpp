#include <sqlite3.h>

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <thread>

#include "admin/db_tool.h"
#include "data/access_log.h"
#include "data/db_connection.h"
#include "data/revisions.h"
#include "data/staff.h"
#include "gui/message_box_prompter.h"
#include "gui/modal.h"
#include "report/office.h"
#include "window_fixture.h"
#include "windows/main/date_list_grid.h"
#include "windows/main/frm_records.h"
#include "windows/main/frm_search.h"
#include "windows/main/sign_in_panel.h"
#include "windows/print/frm_print.h"
#include "windows/settings/frm_env.h"

using namespace ondrel;
using namespace ondrel::test;

namespace {

QByteArray PasswordOf(const char* login) { return QByteArray("pw-") + login + "-x"; }

// The clinic's staff for these tests; every password is "pw-", the login and "-x".
void AddStaff(const TestDbProgram& p, const char* login, const char* name, const char* role) {
    QCOMPARE(tool::StaffAdd(p.OwnerDbPath(), QString::fromLatin1(login), QString::fromUtf8(name),
                            QString::fromLatin1(role), PasswordOf(login)),
             QString());
}

// The last revision's person, and the sign-in records (chart 0) in order.
QString LastChangedBy(const TestDbProgram& p) {
    return p.Scalar("Select ChangedBy From tblDatRevision Order By RevisionKey Desc").toString();
}

QStringList SignInRecords(const TestDbProgram& p) {
    QStringList out;
    DbConnection cn;
    if (!OpenDbConnectionAt(p.OwnerDbPath(), cn)) return out;
    for (const AccessRecord& r : ReadAccessLog(cn, {}, {}, 0))
        out << r.action + u'|' + r.person.section(u' ', 0, 0);
    return out;
}

// Another program holding a file's write lock until the end of the scope.
class WriteLockHolder {
  public:
    explicit WriteLockHolder(const QString& path) {
        thread_ = std::thread([this, file = path.toUtf8()] {
            sqlite3* db = nullptr;
            sqlite3_open(file.constData(), &db);
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            locked_ = true;
            while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
        while (!locked_) std::this_thread::yield();
    }
    ~WriteLockHolder() {
        release_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> locked_ = false;
    std::atomic<bool> release_ = false;
    std::thread thread_;
};

// The window opened with the idle lock after `minutes`, its idle clock the
// test's `now`.
void OpenWithIdleLock(WindowFixture& f, int minutes, const qint64& now) {
    f.WriteIniText({"[System]", "Title=指導指示管理", "SystemDB=" + f.DbPath(), "[Security]",
                    QStringLiteral("IdleLockMinutes=%1").arg(minutes)});
    f.Open();
    f.window->idleClock = [&now] { return now; };
}

// Every text an accessibility client reaches from the program's root: the
// names, values and descriptions, and each text box's text; only what is
// showing, or all of it.
QStringList AccessibleTexts(bool showingOnly) {
    QStringList out;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* a, int depth) {
        if (!a || !a->isValid() || depth > 40) return;
        if (showingOnly && a->state().invisible) return;
        for (auto t : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
            out << a->text(t);
        if (auto* text = a->textInterface()) out << text->text(0, text->characterCount());
        for (int i = 0; i < a->childCount(); ++i) walk(a->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(qApp), 0);
    return out;
}

// What of patient 12345 and its memo a text may give away.
QStringList PatientTraces(const QStringList& texts, const QString& memo) {
    QStringList found;
    for (const QString& t : texts)
        if (t.contains(QStringLiteral("山田　太郎")) || t.contains(QStringLiteral("1234-5")) ||
            t.contains(memo))
            found << t;
    return found;
}
}  // namespace

class TstSignIn : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { SetUpApplication(*qApp); }
    void withoutStaffNothingChanges();
    void answers_data();
    void answers();
    void fiveWrongPasswordsWaitAMinute();
    void panelByKeyboard();
    void idleLockAndTheNextPerson();
    void linkFollowedWhileLocked();
    void memoKeptForThePreviousPerson();
    void draftOnlyForItsWriter();
    void clerkCannotWrite();
    void lockedWindowDoesNotClose();
    void typedMemoWaitsUnderTheLock_data();
    void typedMemoWaitsUnderTheLock();
    void staffTableChangedByHand();
    void whatToDoNextIsSaid();
    void lockDropsAnOpenMenu();
    void lockComesOverEveryWindow_data();
    void lockComesOverEveryWindow();
};

// A clinic without staff (or with nobody active) works as before.
void TstSignIn::withoutStaffNothingChanges() {
    WindowFixture f;
    f.Open();
    QVERIFY(!f.window->StartSignIn());
    QVERIFY(f.window->findChildren<SignInPanel*>().isEmpty());
    AddStaff(f, "nurse01", "山田花子", "nurse");
    QVERIFY(tool::StaffDisable(f.OwnerDbPath(), "nurse01").isEmpty());
    QVERIFY(!f.window->StartSignIn());
    QVERIFY(Ctl<QPushButton>(*f.window, "cmdProcess", 7)->isEnabled());
    f.window->Rtn_DataSave(false);
    QVERIFY(!LastChangedBy(f).contains(u' '));  // the account alone
}

void TstSignIn::answers_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("logged");  // who the failure's record names
    const QString wrong = QStringLiteral("職員IDまたはパスワードが違います");
    const QString unknown = QStringLiteral("不明な職員ID");
    QTest::newRow("right") << "nurse01" << PasswordOf("nurse01") << true << QString() << QString();
    QTest::newRow("wrong password")
        << "nurse01" << QByteArray("pw-nurse02") << false << wrong << "nurse01";
    QTest::newRow("unknown login") << "ghost" << PasswordOf("ghost") << false << wrong << unknown;
    QTest::newRow("a password typed as the login")
        << "doc01Isha-2026!" << QByteArray() << false << wrong << unknown;
    QTest::newRow("empty") << "" << QByteArray() << false << wrong << unknown;
    QTest::newRow("absurd login") << QString(1000, u'あ') << QByteArray(10000, 'x') << false
                                  << wrong << unknown;
    QTest::newRow("disabled") << "gone" << PasswordOf("gone") << false << "無効になっています"
                              << "gone";
    QTest::newRow("row by plain SQL")
        << "chief" << PasswordOf("chief") << false << "登録が正しくない"
        << "chief";
}

void TstSignIn::answers() {
    QFETCH(QString, login);
    QFETCH(QByteArray, password);
    QFETCH(bool, signedIn);
    QFETCH(QString, told);
    QFETCH(QString, logged);
    WindowFixture f;
    AddStaff(f, "nurse01", "山田花子", "nurse");
    AddStaff(f, "gone", "退職者", "nurse");
    QVERIFY(tool::StaffDisable(f.OwnerDbPath(), "gone").isEmpty());
    AddStaff(f, "chief", "院長", "doctor");
    f.Exec("Update tblMasStaff Set Role = 'chief' Where Login = 'chief'");
    f.Open();
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    QVERIFY(w.Locked());
    auto* panel = w.findChild<SignInPanel*>();
    QVERIFY(panel && panel->isVisible() && panel->geometry() == w.rect());
    Ctl<QLineEdit>(*panel, "txtStaffId")->setText(login);  // as typed
    QCOMPARE(w.SignInAs(login, password), signedIn);
    QCOMPARE(w.Locked(), !signedIn);
    QCOMPARE(panel->isVisible(), !signedIn);
    if (signedIn) {
        QCOMPARE(Ctl<QLabel>(w, "lblStaff")->text(),
                 QStringLiteral("サインイン中：nurse01 山田花子（看護師）"));
        QCOMPARE(SignInRecords(f), QStringList{QStringLiteral("サインイン|nurse01")});
        QCOMPARE(w.ShownChartNo()->value, 12345);  // the start's patient, now
    } else {
        const QString message = Ctl<QLabel>(*panel, "lblSignInMessage")->text();
        QVERIFY2(message.contains(told), qPrintable(message));
        QVERIFY(Ctl<QLineEdit>(*panel, "txtPassword")->text().isEmpty());
        // Nothing typed stays on screen or in the log unless it is a staff login.
        QCOMPARE(Ctl<QLineEdit>(*panel, "txtStaffId")->text().isEmpty(), logged == u"不明な職員ID");
        const QStringList records = SignInRecords(f);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].section(u'|', 0, 0),
                 QStringLiteral("サインイン失敗（%1）").arg(logged));
    }
}

// The panel is worked by the keyboard (Enter moves on, then signs in), keeps
// its boxes' size under a long message, and is empty after サインアウト.
void TstSignIn::panelByKeyboard() {
    WindowFixture f;
    AddStaff(f, "nurse01", "山田花子", "nurse");
    f.Open();
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    auto* panel = w.findChild<SignInPanel*>();
    auto* id = Ctl<QLineEdit>(*panel, "txtStaffId");
    auto* password = Ctl<QLineEdit>(*panel, "txtPassword");
    const QSize idSize = id->size(), passwordSize = password->size();
    const int passwordTop = password->mapTo(&w, QPoint()).y();
    panel->Tell(QString(200, u'長'));
    QCoreApplication::processEvents();
    QCOMPARE(id->size(), idSize);
    QCOMPARE(password->size(), passwordSize);
    QCOMPARE(password->mapTo(&w, QPoint()).y(), passwordTop);
    QVERIFY(id->height() >= id->fontMetrics().height());

    w.activateWindow();
    id->setFocus();
    QTest::keyClicks(id, "nurse01");
    QTest::keyClick(id, Qt::Key_Return);
    QVERIFY(password->hasFocus());
    QVERIFY(w.Locked());
    QTest::keyClicks(password, QString::fromLatin1(PasswordOf("nurse01")));
    QTest::keyClick(password, Qt::Key_Return);
    QVERIFY(!w.Locked());
    QVERIFY(password->text().isEmpty());

    Ctl<QPushButton>(w, "cmdSignOut")->click();
    QVERIFY(w.Locked());
    QVERIFY(id->text().isEmpty());
    QVERIFY(password->text().isEmpty());
}

// Counted per login: the fifth wrong password makes that login wait a
// minute, even with the right one; other logins go on.
void TstSignIn::fiveWrongPasswordsWaitAMinute() {
    TestDbProgram p;
    AddStaff(p, "nurse01", "山田花子", "nurse");
    AddStaff(p, "doc1", "佐藤一郎", "doctor");
    qint64 now = 0;
    SignInCheck check([&] { return now; });
    DbConnection cn;
    QVERIFY(OpenDbConnectionAt(p.DbPath(), cn));
    using O = SignInCheck::Outcome;
    for (int i = 0; i < SignInCheck::kTries; ++i)
        QCOMPARE(check.Try(cn, "nurse01", "wrong").outcome, O::Wrong);
    const auto waiting = check.Try(cn, "nurse01", PasswordOf("nurse01"));
    QCOMPARE(waiting.outcome, O::Waiting);
    QVERIFY2(waiting.message.contains(QStringLiteral("あと 60 秒")), qPrintable(waiting.message));
    QCOMPARE(check.Try(cn, "doc1", PasswordOf("doc1")).outcome, O::SignedIn);
    now = SignInCheck::kWaitMs - 1;
    QCOMPARE(check.Try(cn, "nurse01", PasswordOf("nurse01")).outcome, O::Waiting);
    now = SignInCheck::kWaitMs;
    // A server keeps the wait by its own clock: its minute passed.
    if (OnServer()) p.Exec("Update tblSignInFailure Set Until = Null");
    QCOMPARE(check.Try(cn, "nurse01", PasswordOf("nurse01")).outcome, O::SignedIn);
    // Four wrong and a right one: the count starts again.
    for (int i = 0; i < SignInCheck::kTries - 1; ++i) check.Try(cn, "doc1", "wrong");
    QCOMPARE(check.Try(cn, "doc1", PasswordOf("doc1")).outcome, O::SignedIn);
    QCOMPARE(check.Try(cn, "doc1", "wrong").outcome, O::Wrong);
}

// The window locks after the idle minutes; the memo on screen is written
// under the person who typed it once another signs in, and each person's
// saves name them.
void TstSignIn::idleLockAndTheNextPerson() {
    WindowFixture f;
    AddStaff(f, "nurse01", "山田花子", "nurse");
    AddStaff(f, "doc1", "佐藤一郎", "doctor");
    f.AddMemo(0, 12345, "2024-04-01", "前");
    qint64 now = 0;
    OpenWithIdleLock(f, 3, now);
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    QVERIFY(w.SignInAs("nurse01", PasswordOf("nurse01")));
    Ctl<QPlainTextEdit>(w, "txtLData", 0)->setPlainText(QStringLiteral("山田さんの入力"));
    now = 3 * 60000 - 1;
    w.CheckIdle();
    QVERIFY(!w.Locked());
    // What she searched for is not offered to the next person.
    QStringList searched;
    w.runSearch = [&](FrmSearch& d) {
        searched << d.Text();
        Ctl<QLineEdit>(d, "txtSearch")->setText(QStringLiteral("山田さんの検索"));
    };
    w.OpenSearch();
    now = 3 * 60000;
    w.CheckIdle();
    QVERIFY(w.Locked());
    QCOMPARE(Ctl<QLabel>(*w.findChild<SignInPanel*>(), "lblSignInMessage")->text(),
             QStringLiteral("一定時間操作がなかったため、画面をロックしました。"));
    QVERIFY(!Ctl<QWidget>(w, "picMain", 0)->isEnabled());
    QVERIFY(w.findChild<SignInPanel*>()->isVisible());

    QVERIFY(!w.SignInAs("doc1", "wrong"));
    QVERIFY(w.SignInAs("doc1", PasswordOf("doc1")));
    QVERIFY2(LastChangedBy(f).startsWith(QStringLiteral("nurse01 山田花子")),
             qPrintable(LastChangedBy(f)));
    QCOMPARE(Ctl<QPlainTextEdit>(w, "txtLData", 0)->toPlainText(),
             QStringLiteral("山田さんの入力"));
    Ctl<QPlainTextEdit>(w, "txtLData", 0)->setPlainText(QStringLiteral("佐藤の追記"));
    f.prompter.Answer({true});
    Ctl<QPushButton>(w, "cmdProcess", 4)->click();
    QVERIFY2(LastChangedBy(f).startsWith(QStringLiteral("doc1 佐藤一郎")),
             qPrintable(LastChangedBy(f)));
    w.OpenSearch();
    QCOMPARE(searched, (QStringList{QString(), QString()}));
    const qint32 shownKey = w.MainKeyShown(0).value();
    Ctl<QPushButton>(w, "cmdSignOut")->click();
    QVERIFY(!w.ShownChartNo());  // nothing of the patient under the lock
    QVERIFY(w.Locked());
    QVERIFY(Ctl<QLabel>(*w.findChild<SignInPanel*>(), "lblSignInMessage")->text().isEmpty());
    QCOMPARE(SignInRecords(f),
             (QStringList{"サインイン|nurse01", "ロック|nurse01", "サインイン失敗（doc1）|nurse01",
                          "サインイン|doc1", "サインアウト|doc1"}));
    // The 変更履歴 names them both.
    const auto revisions = ReadRevisions(*f.ctx, shownKey);
    QStringList people;
    for (const Revision& r : revisions) people << r.changedBy.section(u' ', 0, 1);
    QVERIFY2(people.contains(QStringLiteral("nurse01 山田花子")) &&
                 people.contains(QStringLiteral("doc1 佐藤一郎")),
             qPrintable(people.join(u'|')));
}

// Before anyone signed in, nothing of a patient is in the window, neither
// the start's nor the link bar's: each waits and opens for the first person.
void TstSignIn::linkFollowedWhileLocked() {
    WindowFixture f;
    AddStaff(f, "nurse01", "山田花子", "nurse");
    f.AddMemo(0, 12345, "2024-04-01", "最初の患者のメモ");
    f.Open("12345");
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    const auto nothingShown = [&] {
        QVERIFY(!w.ShownChartNo());
        for (const char* name : {"txtPersonalID"})
            QVERIFY(Ctl<QLineEdit>(w, name)->text().isEmpty());
        for (int i : {0, 1, 2, 4, 6}) QVERIFY(Ctl<QLabel>(w, "lblInfo", i)->text().isEmpty());
        for (int c = 0; c < kCategoryCount; ++c) {
            QVERIFY(Ctl<QPlainTextEdit>(w, "txtLData", c)->toPlainText().isEmpty());
            QVERIFY(Ctl<QPlainTextEdit>(w, "txtPast", c)->toPlainText().isEmpty());
            QCOMPARE(Ctl<DateListGrid>(w, "grdDateList", c)->Model().rowCount(), 0);
        }
        // Nor anything an accessibility client reaches, showing or not.
        const QStringList traces =
            PatientTraces(AccessibleTexts(false), QStringLiteral("最初の患者のメモ"));
        QVERIFY2(traces.isEmpty(), qPrintable(traces.join(u'|')));
    };
    nothingShown();
    f.WriteLink("1", "12346");
    w.Rtn_LinkCheck();
    nothingShown();
    QVERIFY(w.Locked());
    QVERIFY(w.findChild<SignInPanel*>()->isVisible());
    QVERIFY(w.SignInAs("nurse01", PasswordOf("nurse01")));
    QCOMPARE(w.ShownChartNo()->value, 12346);
}

// A memo that cannot be written when the next person signs in (the database
// is busy) is kept for the person who typed it: the next one sees the
// stored memo, the first gets the text back.
void TstSignIn::memoKeptForThePreviousPerson() {
    if (OnServer()) QSKIP("the file's write lock stands in for a busy database");
    WindowFixture f;
    AddStaff(f, "nurse01", "山田花子", "nurse");
    AddStaff(f, "doc1", "佐藤一郎", "doctor");
    f.AddMemo(0, 12345, "2024-04-01", "前");
    f.Open();
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    QVERIFY(w.SignInAs("nurse01", PasswordOf("nurse01")));
    auto* box = Ctl<QPlainTextEdit>(w, "txtLData", 0);
    box->setPlainText(QStringLiteral("山田さんの入力"));
    w.LockNow(false);
    {
        ShortBusyTimeout shortWait(*f.ctx);
        WriteLockHolder busy(f.OwnerDbPath());
        QVERIFY(w.SignInAs("doc1", PasswordOf("doc1")));
    }
    QVERIFY(!f.prompter.Texts().isEmpty());  // told the database is busy
    QCOMPARE(box->toPlainText(), QStringLiteral("前"));
    w.LockNow(true);
    QVERIFY(w.SignInAs("nurse01", PasswordOf("nurse01")));
    QCOMPARE(box->toPlainText(), QStringLiteral("山田さんの入力"));
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon").toString(), QStringLiteral("前"));
}

// A draft left by a program that ended without a save is offered to the
// person who typed it, never to another who opens the same patient.
void TstSignIn::draftOnlyForItsWriter() {
    WindowFixture f;
    AddStaff(f, "nurse01", "山田花子", "nurse");
    AddStaff(f, "doc1", "佐藤一郎", "doctor");
    f.AddMemo(0, 12345, "2024-04-01", "前");
    f.Open();
    QVERIFY(f.window->StartSignIn());
    QVERIFY(f.window->SignInAs("nurse01", PasswordOf("nurse01")));
    const QString typed = QStringLiteral("山田さんの下書き");
    Ctl<QPlainTextEdit>(*f.window, "txtLData", 0)->setPlainText(typed);
    f.window->LockNow(true);
    f.window.reset();  // ended with nothing saved, as a crash ends it

    f.Open();
    auto& w = *f.window;
    auto* box = Ctl<QPlainTextEdit>(w, "txtLData", 0);
    QVERIFY(w.StartSignIn());
    QVERIFY(w.SignInAs("doc1", PasswordOf("doc1")));
    QTest::qWait(300);
    QVERIFY2(f.prompter.shown.empty(), qPrintable(f.prompter.Texts().join(u'|')));
    QCOMPARE(box->toPlainText(), QStringLiteral("前"));
    w.LockNow(true);
    f.prompter.Answer({true});
    QVERIFY(w.SignInAs("nurse01", PasswordOf("nurse01")));
    QTRY_COMPARE(f.prompter.shown.size(), size_t(1));
    QVERIFY(f.prompter.Texts()[0].startsWith(QStringLiteral("保存されていない入力が残っています")));
    QCOMPARE(box->toPlainText(), typed);
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon").toString(), QStringLiteral("前"));
}

// Under the lock the window holds nothing of the patient; what was typed is
// kept and comes back to the same person, still at the version it was read
// at: a change made meanwhile elsewhere is not overwritten.
void TstSignIn::typedMemoWaitsUnderTheLock_data() {
    QTest::addColumn<bool>("changedMeanwhile");
    QTest::newRow("untouched meanwhile") << false;
    QTest::newRow("changed elsewhere meanwhile") << true;
}

void TstSignIn::typedMemoWaitsUnderTheLock() {
    QFETCH(bool, changedMeanwhile);
    WindowFixture f;
    AddStaff(f, "nurse01", "山田花子", "nurse");
    const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "前");
    f.Open();
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    QVERIFY(w.SignInAs("nurse01", PasswordOf("nurse01")));
    auto* box = Ctl<QPlainTextEdit>(w, "txtLData", 0);
    box->setPlainText(QStringLiteral("山田さんの入力"));
    w.LockNow(false);
    QVERIFY(box->toPlainText().isEmpty());
    const QStringList traces =
        PatientTraces(AccessibleTexts(false), QStringLiteral("山田さんの入力"));
    QVERIFY2(traces.isEmpty(), qPrintable(traces.join(u'|')));
    QVERIFY(Ctl<QLabel>(w, "lblInfo", 2)->text().isEmpty());
    QVERIFY(Ctl<QPlainTextEdit>(w, "txtPast", 0)->toPlainText().isEmpty());
    QVERIFY(!w.ShownChartNo());
    if (changedMeanwhile) {
        f.Exec(
            "Update tblDatCommon Set LText000 = '他の端末', RowVersion = RowVersion + 1 "
            "Where MainKey = ?",
            {key});
    }
    QVERIFY(w.SignInAs("nurse01", PasswordOf("nurse01")));
    QCOMPARE(w.ShownChartNo()->value, 12345);
    QCOMPARE(box->toPlainText(), QStringLiteral("山田さんの入力"));
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             changedMeanwhile ? QStringLiteral("他の端末") : QStringLiteral("前"));
    QVERIFY(w.Rtn_DataSave(false));
    // Nothing typed is lost, nothing written elsewhere is overwritten.
    const auto count = [&](const QString& text) {
        return f.Scalar("Select Count(*) From tblDatCommon Where LText000 = ?", {text}).toInt();
    };
    QCOMPARE(f.Scalar("Select Count(*) From tblDatCommon").toInt(), changedMeanwhile ? 2 : 1);
    QCOMPARE(count(QStringLiteral("山田さんの入力")), 1);
    QCOMPARE(count(QStringLiteral("他の端末")), changedMeanwhile ? 1 : 0);
}

// A clerk views and prints; nothing of theirs is written.
void TstSignIn::clerkCannotWrite() {
    WindowFixture f;
    AddStaff(f, "clerk1", "受付太郎", "clerk");
    const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "前");
    f.Open();
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    QVERIFY(w.SignInAs("clerk1", PasswordOf("clerk1")));
    for (int i : {0, 3, 4}) {
        auto* button = Ctl<QPushButton>(w, "cmdProcess", i);
        QVERIFY2(!button->isEnabled(), qPrintable(button->text()));
        QCOMPARE(button->toolTip(), ClerkReason());
    }
    QVERIFY(Ctl<QPushButton>(w, "cmdProcess", 5)->isEnabled());
    QVERIFY(!Ctl<QPushButton>(w, "cmdProcess", 7)->isEnabled());
    QVERIFY(Ctl<QPlainTextEdit>(w, "txtLData", 0)->isReadOnly());
    Ctl<QPlainTextEdit>(w, "txtLData", 0)->setPlainText(QStringLiteral("書けないはず"));
    f.WriteLink("1", "12346");
    w.Rtn_LinkCheck();
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             QStringLiteral("前"));
    bool refused = false;
    w.runRecords = [&](FrmRecords& dialog) {
        auto* restore = Ctl<QPushButton>(dialog, "cmdRestore");
        refused = !restore->isEnabled() && restore->toolTip() == ClerkReason();
    };
    f.WriteLink("1", "12345");
    w.Rtn_LinkCheck();
    w.OpenDeletedMemos(0);
    QVERIFY(refused);
}

void TstSignIn::lockedWindowDoesNotClose() {
    WindowFixture f;
    AddStaff(f, "nurse01", "山田花子", "nurse");
    f.Open();
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    QVERIFY(w.SignInAs("nurse01", PasswordOf("nurse01")));
    w.LockNow(false);
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QVERIFY(f.prompter.shown.empty());
}

// A staff table changed by hand so that it cannot be read: nobody passes,
// everybody is told why.
void TstSignIn::staffTableChangedByHand() {
    WindowFixture f;
    AddStaff(f, "nurse01", "山田花子", "nurse");
    f.Exec("Drop Table tblMasStaff");
    f.Exec("Create Table tblMasStaff (Login TEXT, Who TEXT)");
    f.Exec("Insert Into tblMasStaff Values ('nurse01', 'x')");
    f.Open();
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    QVERIFY(w.Locked());
    QVERIFY(!w.SignInAs("nurse01", PasswordOf("nurse01")));
    QVERIFY(w.Locked());
    const QString message = Ctl<QLabel>(w, "lblSignInMessage")->text();
    QVERIFY2(message.contains(QStringLiteral("職員の表")), qPrintable(message));
    QVERIFY(f.prompter.shown.empty());
}

// Signed in with no patient, the window says how to choose one; a nurse
// with no phrases is told who can make them.
void TstSignIn::whatToDoNextIsSaid() {
    WindowFixture f;
    AddStaff(f, "nurse01", "山田花子", "nurse");
    f.AddMemo(0, 12345, "2024-04-01", "前");
    f.Open("");
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    auto* hint = Ctl<QLabel>(w, "lblNoPatient");
    QVERIFY(!hint->isVisible());
    QVERIFY(w.SignInAs("nurse01", PasswordOf("nurse01")));
    QVERIFY(hint->isVisible());
    QVERIFY2(hint->text().startsWith(QStringLiteral("患者を選ぶには")), qPrintable(hint->text()));
    QVERIFY(w.OpenPatient(FullChartNo(12345)));
    QVERIFY(!hint->isVisible());
    w.OpenPhrasePopup(0);
    QCOMPARE(f.prompter.Texts().size(), 1);
    QVERIFY2(f.prompter.Texts()[0].contains(QStringLiteral("管理者の職員が")),
             qPrintable(f.prompter.Texts()[0]));
}

// The date list's menu open at the idle lock is dropped with it: nothing of
// the patient's records is offered over the panel.
void TstSignIn::lockDropsAnOpenMenu() {
    WindowFixture f;
    AddStaff(f, "nurse01", "山田花子", "nurse");
    f.AddMemo(0, 12345, "2024-04-01", "前");
    qint64 now = 0;
    OpenWithIdleLock(f, 1, now);
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    QVERIFY(w.SignInAs("nurse01", PasswordOf("nurse01")));
    bool dropped = false;
    QTimer look;
    look.setInterval(10);
    connect(&look, &QTimer::timeout, &w, [&] {
        if (!QApplication::activePopupWidget()) return;
        look.stop();
        now += 60000;
        w.CheckIdle();
        dropped = w.Locked() && !QApplication::activePopupWidget();
        if (QWidget* left = QApplication::activePopupWidget()) left->close();
    });
    look.start();
    auto* grid = Ctl<DateListGrid>(w, "grdDateList", 0);
    emit grid->customContextMenuRequested(QPoint(10, 10));
    QVERIFY(dropped);
    QVERIFY(w.Locked());
    QVERIFY(!w.ShownChartNo());
}

// The idle lock comes over each of our windows and questions: hidden, and
// nothing of them or the patient showing; back as they were for the same
// person; for another they end as if cancelled, and the memo typed before
// is written under the person who typed it.
void TstSignIn::lockComesOverEveryWindow_data() {
    QTest::addColumn<QString>("window");
    QTest::newRow("検索") << "frmSearch";
    QTest::newRow("変更履歴") << "frmRevisions";
    QTest::newRow("削除したメモ") << "frmDeletedMemos";
    QTest::newRow("設定") << "frmEnv";
    QTest::newRow("印刷") << "frmPrint";
    QTest::newRow("定型文") << "frmPhrases";
    QTest::newRow("question") << "question";
}

void TstSignIn::lockComesOverEveryWindow() {
    QFETCH(QString, window);
    WindowFixture f;
    AddStaff(f, "admin1", "管理者", "admin");
    AddStaff(f, "doc1", "佐藤一郎", "doctor");
    f.AddMemo(0, 12345, "2024-04-01", "前回の指導メモ");
    qint64 now = 0;
    MessageBoxPrompter boxes;
    f.prompter.boxes = &boxes;
    OpenWithIdleLock(f, 1, now);
    auto& w = *f.window;
    Office office(OfficeConfig::For(f.Folder()));
    w.openSettings = [&](FrmOndrel& main) {
        FrmEnv d(*f.ctx, &main);
        d.Form_Load();
        RunModal(d);
    };
    w.openPrintDialog = [&](FrmOndrel& main) {
        FrmPrint d(*f.ctx,
                   PrintSubject{main.ReportHeader(), main.ShownKarteNo(), main.CurrentTab(),
                                main.ShownChartNo()},
                   office, &main);
        d.Form_Load();
        RunModal(d);
    };
    QVERIFY(w.StartSignIn());
    QVERIFY(w.SignInAs("admin1", PasswordOf("admin1")));
    Ctl<QPlainTextEdit>(w, "txtLData", 0)->setPlainText(QStringLiteral("管理者の入力"));
    auto* panel = w.findChild<SignInPanel*>();

    bool ran = false;
    const auto whileOpen = [&] {
        QDialog* d = OpenModals().back();
        QCOMPARE(qobject_cast<QMessageBox*>(d) ? QStringLiteral("question") : d->objectName(),
                 window);
        for (const char* who : {"admin1", "doc1"}) {
            now += 60000;
            w.CheckIdle();
            QVERIFY(w.Locked());
            QVERIFY(!d->isVisible());
            QVERIFY(panel->isVisible());
            QCOMPARE(Ctl<QLabel>(*panel, "lblSignInMessage")->text(),
                     QStringLiteral("一定時間操作がなかったため、画面をロックしました。"));
            const QStringList traces =
                PatientTraces(AccessibleTexts(true), QStringLiteral("管理者の入力"));
            QVERIFY2(traces.isEmpty(), qPrintable(traces.join(u'|')));
            QVERIFY(w.SignInAs(who, PasswordOf(who)));
            if (QByteArray(who) == "admin1") {
                QVERIFY(!w.Locked());
                QVERIFY(d->isVisible());
            }
        }
        ran = true;
    };
    // Once the window is open, from inside its wait for the user.
    QTimer look;
    look.setInterval(10);
    connect(&look, &QTimer::timeout, &w, [&] {
        if (OpenModals().empty()) return;
        look.stop();
        whileOpen();
        if (!ran)  // failed: nothing is left waiting for an answer
            for (const auto& d : OpenModals())
                if (d) d->done(QDialog::Rejected);
    });
    look.start();
    if (window == u"frmSearch") {
        w.OpenSearch();
    } else if (window == u"frmRevisions") {
        w.OpenRevisions(0);
    } else if (window == u"frmDeletedMemos") {
        w.OpenDeletedMemos(0);
    } else if (window == u"frmEnv") {
        Ctl<QPushButton>(w, "cmdProcess", 7)->click();
    } else if (window == u"frmPrint") {
        Ctl<QCheckBox>(w, "chkPrintFlg")->setChecked(true);
        Ctl<QPushButton>(w, "cmdProcess", 5)->click();
    } else if (window == u"frmPhrases") {
        w.OpenPhrases(0);
    } else {
        Ctl<QPushButton>(w, "cmdProcess", 3)->click();  // 削除: asks first
    }
    QVERIFY(ran);
    QVERIFY(OpenModals().empty());
    QTRY_VERIFY(!w.Locked());
    QCOMPARE(w.SignedIn()->login, QStringLiteral("doc1"));
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon").toString(),
             QStringLiteral("管理者の入力"));
    QVERIFY2(LastChangedBy(f).startsWith(QStringLiteral("admin1 管理者")),
             qPrintable(LastChangedBy(f)));
    QCOMPARE(SignInRecords(f),
             (QStringList{"サインイン|admin1", "ロック|admin1", "サインイン|admin1",
                          "ロック|admin1", "サインイン|doc1"}));
    QCOMPARE(w.ShownChartNo()->value, 12345);
}

QTEST_MAIN(TstSignIn)
#include "tst_sign_in.moc"
