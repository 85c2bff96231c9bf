/*
 * Drives the main window as a user would, through a WindowFixture: staff are added with the admin
 * tool before the window opens, a user signs in, and buttons found by object name and index are
 * clicked while the fixture's scripted prompter holds each yes/no answer queued in advance.
 * Results are checked on screen (labels, read-only state, tooltips, the history box) and in the
 * database through the fixture's Scalar queries. The amendment reason, send-back comment and
 * pending list are replaced by lambdas on the window so that no real dialog blocks; reasonDialog
 * alone answers the real dialog from a zero-delay timer. The confirmation and approval tests end
 * with VerifyRecords on an owner connection returning an empty list.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "admin/db_tool.h"
#include "data/db_connection.h"
#include "data/revisions.h"
#include "gui/modal.h"
#include "window_fixture.h"
#include "windows/main/date_list_grid.h"
#include "windows/main/frm_pending.h"
#include "windows/main/frm_reason.h"

using namespace ondrel;
using namespace ondrel::test;

// 確定 and 追記 as a user does them, on the engine this run is on.
class TstConfirmWindow : public QObject {
    Q_OBJECT
  private slots:
    // Applies the application setup once before any window is built.
    void initTestCase() { SetUpApplication(*qApp); }
    void withoutSignInNoButtons();
    void confirmThenAmend();
    void reasonDialog();
    void writtenForADoctor();
};

namespace {

// StaffAdd returns an empty string on success; the password is "pw-" + login + "-x", which each
// SignInAs call below repeats.
void AddStaff(const TestDbProgram& p, const char* login, const char* name, const char* role) {
    QCOMPARE(tool::StaffAdd(p.OwnerDbPath(), QString::fromLatin1(login), QString::fromUtf8(name),
                            QString::fromLatin1(role), QByteArray("pw-") + login + "-x"),
             QString());
}

// cmdProcess is a control array: index 0 is 新規作成, 1 確定 or 承認, 2 追記 or 差し戻し, 3 削除 and 4 保存 in these
// tests.
QPushButton* Button(FrmOndrel& w, int i) { return Ctl<QPushButton>(w, "cmdProcess", i); }

}  // namespace

// A clinic without staff sees the window it always had.
void TstConfirmWindow::withoutSignInNoButtons() {
    WindowFixture f;
    f.Open();
    // With no staff, StartSignIn returns false, and the two extra buttons and the label are never
    // created at all, not merely hidden.
    QVERIFY(!f.window->StartSignIn());
    for (int i : {1, 2})
        QVERIFY(!f.window->findChild<QPushButton*>(QStringLiteral("cmdProcess_%1").arg(i)));
    QVERIFY(!f.window->findChild<QLabel*>(QStringLiteral("lblConfirm")));
}

// Sign in, write and save, 確定 (asked), the box read-only and 保存 and 削除
// off, 追記 with a reason, the amendment typed and saved, the history
// showing both under each other, and the original as it was.
void TstConfirmWindow::confirmThenAmend() {
    WindowFixture f;
    AddStaff(f, "cwnurse", "看護　花子", "nurse");
    f.Open();
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    QVERIFY(w.SignInAs(QStringLiteral("cwnurse"), "pw-cwnurse-x"));
    auto* confirm = Button(w, 1);
    auto* amend = Button(w, 2);
    QCOMPARE(confirm->text(), QStringLiteral("確定"));
    QCOMPARE(amend->text(), QStringLiteral("追記"));
    // The accessible description names the control array and index of the button.
    QCOMPARE(confirm->accessibleDescription(), QStringLiteral("cmdProcess(1)"));

    Button(w, 0)->click();  // 新規作成 (nothing shown before: not asked)
    auto* box = Ctl<QPlainTextEdit>(w, "txtLData", 0);
    box->setPlainText(QStringLiteral("血圧手帳を持参するよう指導"));
    // The prompter's answer is queued before the click, since the save asks its question
    // synchronously.
    f.prompter.Answer({true});
    Button(w, 4)->click();  // 保存
    QVERIFY(confirm->isEnabled());
    QVERIFY(!amend->isEnabled());
    QCOMPARE(Ctl<QLabel>(w, "lblConfirm")->text(), QStringLiteral("未確定"));
    // The largest MainKey with FormCode 0 right after saving is the memo just written.
    const qint32 original =
        f.Scalar("Select Max(MainKey) From tblDatCommon Where FormCode = 0").toInt();

    // Asked first: No leaves it as it was.
    f.prompter.Answer({false});
    confirm->click();
    // Answering No leaves the box editable; the question text must contain 確定します.
    QVERIFY(f.prompter.Texts().last().contains(QStringLiteral("確定します")));
    QVERIFY(!box->isReadOnly());
    f.prompter.Answer({true});
    confirm->click();
    QVERIFY(box->isReadOnly());
    QCOMPARE(Ctl<QLabel>(w, "lblConfirm")->text(), QStringLiteral("確定済み"));
    // After 確定, 削除 and 保存 are disabled, and their tooltips point to 追記.
    for (int i : {3, 4}) {
        QVERIFY(!Button(w, i)->isEnabled());
        QVERIFY(Button(w, i)->toolTip().contains(QStringLiteral("追記")));
    }
    QVERIFY(!confirm->isEnabled());
    QVERIFY(amend->isEnabled());
    auto* grid = Ctl<DateListGrid>(w, "grdDateList", 0);
    // The grid's current row shows the confirmed state in its tooltip and ends its accessible text
    // with " 確".
    const QModelIndex row = grid->model()->index(grid->CurrentRow(), 0);
    QCOMPARE(row.data(Qt::ToolTipRole).toString(), QStringLiteral("確定済み"));
    QVERIFY(row.data(Qt::AccessibleTextRole).toString().endsWith(QStringLiteral(" 確")));
    auto* past = Ctl<QPlainTextEdit>(w, "txtPast", 0);
    QVERIFY2(past->toPlainText().contains(QStringLiteral(" 看護　花子")) &&
                 past->toPlainText().contains(QStringLiteral("確定 ")),
             qPrintable(past->toPlainText()));

    // 追記: the reason asked; cancelled, nothing happens.
    w.askAmendReason = [](FrmOndrel&) { return std::optional<QString>(); };
    amend->click();
    QVERIFY(box->isReadOnly());
    w.askAmendReason = [](FrmOndrel&) { return std::optional<QString>(QStringLiteral("誤記訂正")); };
    amend->click();
    QVERIFY(!box->isReadOnly());
    // The amendment starts as an empty box, not a copy of the original text.
    QVERIFY(box->toPlainText().isEmpty());
    QCOMPARE(Ctl<QLabel>(w, "lblConfirm")->text(), QStringLiteral("追記（未保存）"));
    box->setPlainText(QStringLiteral("血圧手帳は毎朝記入"));
    f.prompter.Answer({true});
    Button(w, 4)->click();
    const qint32 amendment =
        f.Scalar("Select Max(MainKey) From tblDatCommon Where FormCode = 0").toInt();
    // The amendment is a new row with a larger key, and the reason is stored on that new key's
    // revision.
    QVERIFY(amendment > original);
    QCOMPARE(f.Scalar("Select Reason From tblDatRevision Where MainKey = ?", {amendment}).toString(),
             QStringLiteral("誤記訂正"));
    QCOMPARE(Ctl<QLabel>(w, "lblConfirm")->text(), QStringLiteral("未確定"));
    // The history: the original, its confirmation, then the amendment under it.
    const QString history = past->toPlainText();
    const qsizetype at = history.indexOf(QStringLiteral("血圧手帳を持参")),
                    heading = history.indexOf(QStringLiteral("●追記 ")),
                    added = history.indexOf(QStringLiteral("血圧手帳は毎朝記入"));
    // indexOf positions must rise: original text, then the 追記 heading, then the added text.
    QVERIFY2(at >= 0 && heading > at && added > heading, qPrintable(history));
    QVERIFY(history.contains(QStringLiteral("看護　花子（理由：誤記訂正）")));
    // The original row's text is unchanged in the database.
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {original}).toString(),
             QStringLiteral("血圧手帳を持参するよう指導"));
    // The amendment is confirmed in turn.
    f.prompter.Answer({true});
    confirm->click();
    QVERIFY(box->isReadOnly());
    DbConnection owner;
    QVERIFY(OpenDbConnectionAt(f.OwnerDbPath(), owner));
    // An empty list from VerifyRecords means no record failed its check.
    QCOMPARE(VerifyRecords(owner), QStringList());
    // A screenshot is written next to the test binaries.
    QVERIFY(w.grab().save(qEnvironmentVariable("ONDREL_TEST_BIN") + "/confirmed-memo.png"));
}

// The reason is required: OK waits for one, at most 200 characters are
// taken, キャンセル gives nothing.
void TstConfirmWindow::reasonDialog() {
    // The timer is set before AskAmendReason opens its modal, so it fires inside the dialog's own
    // event loop and finds the dialog as the last open modal.
    const auto answer = [](const QString& typed, bool ok) {
        QTimer::singleShot(0, [typed, ok] {
            auto* d = OpenModals().back().data();
            auto* reason = d->findChild<QLineEdit*>(QStringLiteral("txtReason"));
            auto* okButton = d->findChild<QPushButton*>(QStringLiteral("cmdReasonOK"));
            reason->setText(typed);
            // OK is enabled only when the trimmed text is not empty.
            QCOMPARE(okButton->isEnabled(), !typed.trimmed().isEmpty());
            if (ok) okButton->click();
            // If the dialog is still up after the OK step, Cancel closes it so that AskAmendReason
            // returns and the test cannot hang.
            if (d->isVisible()) d->findChild<QPushButton*>(QStringLiteral("cmdReasonCancel"))->click();
        });
        return AskAmendReason(QStringLiteral("指導指示管理"), nullptr);
    };
    QCOMPARE(answer(QStringLiteral("  誤記訂正 "), true), std::optional<QString>(QStringLiteral("誤記訂正")));
    // Spaces only leave OK disabled, so the click does nothing and Cancel yields nullopt.
    QCOMPARE(answer(QStringLiteral("   "), true), std::nullopt);
    QCOMPARE(answer(QStringLiteral("誤記"), false), std::nullopt);
    // 250 characters typed come back as 200.
    QCOMPARE(answer(QString(250, u'理'), true)->size(), 200);
}

// A nurse writes two memos for the doctor (代行), each waits; the doctor
// signs in, is told, opens one from the list and approves it, sends the
// other back with a comment; the nurse finds it sent back.
void TstConfirmWindow::writtenForADoctor() {
    WindowFixture f;
    AddStaff(f, "cwnurse", "看護　花子", "nurse");
    AddStaff(f, "cwdoc", "院長　太郎", "doctor");
    f.Open();
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    QVERIFY(w.SignInAs(QStringLiteral("cwnurse"), "pw-cwnurse-x"));
    // For a nurse, item 1 of the combo is the doctor to write on behalf of, and the pending-list
    // button is hidden.
    auto* forDoctor = Ctl<QComboBox>(w, "cboForDoctor");
    QVERIFY(forDoctor->isVisible());
    QCOMPARE(forDoctor->itemText(1), QStringLiteral("代行：院長　太郎"));
    QVERIFY(!Ctl<QPushButton>(w, "cmdPending")->isVisible());
    forDoctor->setCurrentIndex(1);
    auto* box = Ctl<QPlainTextEdit>(w, "txtLData", 0);
    bool shown = false;
    for (const QString& text : {QStringLiteral("降圧薬を継続"), QStringLiteral("採血を予約")}) {
        // std::exchange returns the old value: false on the first pass, true after, so a yes is
        // queued only from the second 新規作成, which leaves the shown memo.
        if (std::exchange(shown, true)) f.prompter.Answer({true});  // the memo shown is left
        Button(w, 0)->click();
        box->setPlainText(text);
        f.prompter.Answer({true});
        Button(w, 4)->click();
        QCOMPARE(Ctl<QLabel>(w, "lblConfirm")->text(), QStringLiteral("未承認"));
        // A memo written on a doctor's behalf waits as 未承認, and the nurse cannot confirm it.
        QVERIFY(!Button(w, 1)->isEnabled());  // the doctor's to approve
    }
    // The second memo's key, used later to find its send-back record.
    const qint32 second =
        f.Scalar("Select Max(MainKey) From tblDatCommon Where FormCode = 0").toInt();

    Ctl<QPushButton>(w, "cmdSignOut")->click();
    // Set before sign-in, because the list opens as part of signing in; Choose(0) takes the
    // oldest, so the first memo is shown.
    w.runPending = [](FrmPending& list) { list.Choose(0); };  // the oldest
    QVERIFY(w.SignInAs(QStringLiteral("cwdoc"), "pw-cwdoc-x"));
    QVERIFY2(f.prompter.Texts().last().contains(QStringLiteral("承認待ちのメモが 2 件あります")),
             qPrintable(f.prompter.Texts().join(u'|')));
    QVERIFY(!forDoctor->isVisible());
    QVERIFY(Ctl<QPushButton>(w, "cmdPending")->isVisible());
    QCOMPARE(box->toPlainText(), QStringLiteral("降圧薬を継続"));
    // For a doctor, buttons 1 and 2 become 承認 and 差し戻し.
    QCOMPARE(Button(w, 1)->text(), QStringLiteral("承認"));
    QCOMPARE(Button(w, 2)->text(), QStringLiteral("差し戻し"));
    f.prompter.Answer({true});
    Button(w, 1)->click();
    QCOMPARE(Ctl<QLabel>(w, "lblConfirm")->text(), QStringLiteral("確定済み"));
    QVERIFY(box->isReadOnly());
    QVERIFY(Ctl<QPlainTextEdit>(w, "txtPast", 0)->toPlainText().contains(
        QStringLiteral("承認 ")));

    // The other, from the list again: sent back.
    w.runPending = [](FrmPending& list) { list.Choose(0); };
    Ctl<QPushButton>(w, "cmdPending")->click();
    QCOMPARE(box->toPlainText(), QStringLiteral("採血を予約"));
    w.askSendBackComment = [](FrmOndrel&) {
        return std::optional<QString>(QStringLiteral("日付を確認して下さい"));
    };
    Button(w, 2)->click();
    QCOMPARE(Ctl<QLabel>(w, "lblConfirm")->text(), QStringLiteral("差し戻し"));
    QVERIFY(Ctl<QLabel>(w, "lblConfirm")->toolTip().contains(QStringLiteral("日付を確認")));
    // The send-back comment is stored as the Reason of the second memo's revision with Action
    // 'sendback'.
    QCOMPARE(f.Scalar("Select Reason From tblDatRevision Where MainKey = ? And Action = "
                      "'sendback'",
                      {second})
                 .toString(),
             QStringLiteral("日付を確認して下さい"));

    Ctl<QPushButton>(w, "cmdSignOut")->click();
    QVERIFY(w.SignInAs(QStringLiteral("cwnurse"), "pw-cwnurse-x"));
    // Signing back in as the nurse, the label shows the memo as sent back.
    QCOMPARE(Ctl<QLabel>(w, "lblConfirm")->text(), QStringLiteral("差し戻し"));
    QVERIFY(w.grab().save(qEnvironmentVariable("ONDREL_TEST_BIN") + "/sent-back-memo.png"));
    DbConnection owner;
    QVERIFY(OpenDbConnectionAt(f.OwnerDbPath(), owner));
    QCOMPARE(VerifyRecords(owner), QStringList());
}

QTEST_MAIN(TstConfirmWindow)
#include "tst_confirm_window.moc"
