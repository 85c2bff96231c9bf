/*
 * Exercises each memo page of the main window: the empty category, which page opens first, and
 * new, picked, saved and deleted memos. It also covers switching category or patient with unsaved
 * edits. Questions go through the fixture's prompter, where Answer queues replies ahead of the
 * click that asks and Texts lists what was asked. MessageFlg1 switches off the save question and
 * MessageFlg3 the lose-edits question, while the delete question is asked regardless. Results are
 * checked directly in tblDatCommon, where page 0's memo is LText000.
 */
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include "window_fixture.h"
#include "windows/main/date_list_grid.h"

using namespace ondrel;
using namespace ondrel::test;

class TstMemoPages : public QObject {
    Q_OBJECT

    static QString Bg(QPushButton* b) { return b->palette().color(QPalette::Button).name(); }
    // Sends each character as its own key click carrying text only (Key_unknown), so the box
    // receives typed input rather than setPlainText.
    static void TypeText(QWidget* w, const QString& text) {
        for (QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }

  private slots:
    void initTestCase() { SetUpApplication(*qApp); }
    void emptyCategory();
    void startPageIsItsOwn_data();
    void startPageIsItsOwn();
    void newMemo_data();
    void newMemo();
    void pickDate_data();
    void pickDate();
    void keyboardRowMove();
    void saveTypedJapanese();
    void conversionCommittedBeforeSave_data();
    void conversionCommittedBeforeSave();
    void saveQuestionSwitch_data();
    void saveQuestionSwitch();
    void sevenSlotsCarriedThrough();
    void changedDateRewritesRowInPlace();
    void deleteLastMemo();
    void categoryChangeSavesFirst();
    void secondClickDuringQuestionIgnored();
};

void TstMemoPages::emptyCategory() {
    WindowFixture f;
    f.Open();
    auto& w = *f.window;
    QVERIFY(!Ctl<QWidget>(w, "picGroup", 0)->isVisible());
    QVERIFY(!w.MainKeyShown(0));
    QCOMPARE(w.RowShown(0), 0);
    for (int i : {3, 4, 5}) QVERIFY(!Ctl<QPushButton>(w, "cmdProcess", i)->isEnabled());
    // 保存 keeps the palette's button colour, because the pink that marks an unsaved new memo must
    // not appear when nothing is loaded.
    QCOMPARE(Bg(Ctl<QPushButton>(w, "cmdProcess", 4)),
             QApplication::palette().color(QPalette::Button).name());
    QVERIFY(f.prompter.shown.empty());
}

// The window opens on the default page with that page's own memo, list and
// history; each page turned to afterwards shows its own too.
void TstMemoPages::startPageIsItsOwn_data() {
    QTest::addColumn<int>("defaultTab");
    QTest::newRow("first page") << 0;
    QTest::newRow("a page the start read before") << 2;
    QTest::newRow("a page the start never read") << 6;
}

void TstMemoPages::startPageIsItsOwn() {
    QFETCH(int, defaultTab);
    WindowFixture f;
    f.SetIni({QStringLiteral("DefaultTab=%1").arg(defaultTab)});
    // Memos exist only for pages 0, 2 and 6, each dated with month c + 1, so a page's date and
    // text identify it.
    for (int c : {0, 2, 6}) {
        f.AddMemo(c, 12345, QStringLiteral("2020-0%1-01").arg(c + 1),
                  QStringLiteral("古い%1").arg(c));
        f.AddMemo(c, 12345, QStringLiteral("2021-0%1-01").arg(c + 1),
                  QStringLiteral("新しい%1").arg(c));
    }
    f.Open();
    auto& w = *f.window;
    QCOMPARE(Ctl<QTabWidget>(w, "tabMain")->currentIndex(), defaultTab);
    QVERIFY(f.prompter.shown.empty());
    // The default tab is read first, then every page. processEvents runs any pending work after
    // each switch before the widgets are read.
    for (int c : {defaultTab, 0, 2, 6}) {
        Ctl<QTabWidget>(w, "tabMain")->setCurrentIndex(c);
        QCoreApplication::processEvents();
        const QString text = Ctl<QPlainTextEdit>(w, "txtLData", c)->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("新しい%1").arg(c)), qPrintable(text));
        QCOMPARE(Ctl<QDateEdit>(w, "dtpCreData", c)->date(), QDate(2021, c + 1, 1));
        // RowShown counts from 1 because of the header row, so 1 is the first, newest memo.
        QCOMPARE(w.RowShown(c), 1);
        auto* grid = Ctl<DateListGrid>(w, "grdDateList", c);
        QCOMPARE(grid->Model().rowCount(), 2);
        const QString past = Ctl<QPlainTextEdit>(w, "txtPast", c)->toPlainText();
        QVERIFY2(past.contains(QStringLiteral("古い%1").arg(c)), qPrintable(past));
        // The history must not hold another page's memo: page 0 is checked against page 2, the
        // other pages against page 0.
        QVERIFY2(!past.contains(QStringLiteral("古い%1").arg(c == 0 ? 2 : 0)), qPrintable(past));
    }
    QVERIFY(f.prompter.shown.empty());
}

// 新規作成 with or without a memo shown, the question answered or switched off.
void TstMemoPages::newMemo_data() {
    QTest::addColumn<bool>("memoShown");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("created");
    // The lose-edits question is asked only when a memo is shown. No keeps that memo, and
    // MessageFlg3=1 creates without asking.
    QTest::newRow("no memo: no question")
        << false << QStringList{} << QList<bool>{} << false << true;
    QTest::newRow("memo shown, Yes") << true << QStringList{} << QList<bool>{true} << true << true;
    QTest::newRow("memo shown, No") << true << QStringList{} << QList<bool>{false} << true << false;
    QTest::newRow("memo shown, MessageFlg3 1")
        << true << QStringList{"MessageFlg3=1"} << QList<bool>{} << false << true;
}

void TstMemoPages::newMemo() {
    QFETCH(bool, memoShown);
    QFETCH(QStringList, keys);
    QFETCH(QList<bool>, answers);
    QFETCH(bool, asked);
    QFETCH(bool, created);
    WindowFixture f;
    f.SetIni(keys);
    // 0 stands for "no memo" when none was added.
    const qint32 later = memoShown ? f.AddMemo(0, 12345, "2027-01-01", "dated after today") : 0;
    f.Open();
    auto& w = *f.window;
    for (bool a : answers) f.prompter.Answer({a});
    Ctl<QPushButton>(w, "cmdProcess", 0)->click();
    QCOMPARE(f.prompter.Texts(),
             asked ? QStringList{"編集したデータは失われます。よろしいですか。"} : QStringList{});
    DateListGrid* grid = Ctl<DateListGrid>(w, "grdDateList", 0);
    if (!created) {
        QCOMPARE(*w.MainKeyShown(0), later);
        QCOMPARE(grid->RowCount(), 1);
        return;
    }
    const qint32 key = *w.MainKeyShown(0);
    QVERIFY(key != later);
    // Listed first, below the header, although another memo is dated later.
    QCOMPARE(grid->CurrentRow(), 0);
    QCOMPARE(w.RowShown(0), 1);
    // The new memo is dated 2026/12/10, earlier than the 2027 memo, yet it takes row 0. Column 0
    // holds the date with its weekday, column 1 the plain date and column 2 the key.
    QCOMPARE(grid->Text(0, 0), QStringLiteral("2026/12/10 (木)"));
    QCOMPARE(grid->Text(0, 1), QStringLiteral("2026/12/10"));
    QCOMPARE(grid->Text(0, 2), QString::number(key));
    QCOMPARE(Ctl<QDateEdit>(w, "dtpCreData", 0)->date(), QDate(2026, 12, 10));
    // All seven text boxes start empty for a new memo.
    for (int i = 0; i < 7; ++i)
        QVERIFY(Ctl<QPlainTextEdit>(w, "txtLData", i)->toPlainText().isEmpty());
    QVERIFY(Ctl<QWidget>(w, "picGroup", 0)->isVisible());
    // Pink on 保存 marks a new memo that has not been saved yet.
    QCOMPARE(Bg(Ctl<QPushButton>(w, "cmdProcess", 4)), QColor(255, 192, 192).name());
    // The row is inserted at once, with chart number 12345 and no text yet.
    QCOMPARE(f.Scalar("Select KarteNoBranch From tblDatCommon Where MainKey = ?", {key}).toInt(),
             12345);
    QVERIFY(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).isNull());
}

void TstMemoPages::pickDate_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

void TstMemoPages::pickDate() {
    QFETCH(bool, answer);
    WindowFixture f;
    const qint32 older = f.AddMemo(1, 12345, "2024-01-01", "older");
    const qint32 newer = f.AddMemo(1, 12345, "2024-02-01", "newer");
    f.Open();
    auto& w = *f.window;
    Ctl<QTabWidget>(w, "tabMain")->setCurrentIndex(1);
    QCOMPARE(*w.MainKeyShown(1), newer);
    DateListGrid* grid = Ctl<DateListGrid>(w, "grdDateList", 1);
    QCOMPARE(grid->Text(0, 2), QString::number(newer));
    // The plain date and the key live in hidden columns, so only the weekday column is seen.
    QVERIFY(grid->isColumnHidden(1) && grid->isColumnHidden(2));
    f.prompter.Answer({answer});
    // Clicking row 1 asks first. Yes opens the older memo, while No leaves the newer one and row 0
    // current.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->Model().index(1, 0)).center());
    QCOMPARE(f.prompter.Texts(), QStringList{"編集したデータは失われます。よろしいですか。"});
    QCOMPARE(*w.MainKeyShown(1), answer ? older : newer);
    QCOMPARE(grid->CurrentRow(), answer ? 1 : 0);
    QCOMPARE(w.RowShown(1), answer ? 2 : 1);
    QCOMPARE(Ctl<QPlainTextEdit>(w, "txtLData", 1)->toPlainText(),
             answer ? QStringLiteral("older") : QStringLiteral("newer"));
}

void TstMemoPages::keyboardRowMove() {
    WindowFixture f;
    // MessageFlg3=1 lets the Down key open the older memo without a question.
    f.SetIni({"MessageFlg3=1"});
    const qint32 older = f.AddMemo(0, 12345, "2024-01-01", "older");
    f.AddMemo(0, 12345, "2024-02-01", "newer");
    f.Open();
    auto& w = *f.window;
    Ctl<DateListGrid>(w, "grdDateList", 0)->setFocus();
    QTest::keyClick(Ctl<DateListGrid>(w, "grdDateList", 0), Qt::Key_Down);
    QCOMPARE(*w.MainKeyShown(0), older);
    // Up again from the first row reaches no header row: nothing opens.
    QTest::keyClick(Ctl<DateListGrid>(w, "grdDateList", 0), Qt::Key_Up);
    // The second Up would reach a header row if one were selectable; the row stays 0 and nothing
    // is asked.
    QTest::keyClick(Ctl<DateListGrid>(w, "grdDateList", 0), Qt::Key_Up);
    QCOMPARE(Ctl<DateListGrid>(w, "grdDateList", 0)->CurrentRow(), 0);
    QVERIFY(f.prompter.shown.empty());
}

void TstMemoPages::saveTypedJapanese() {
    WindowFixture f;
    const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "");
    f.Open();
    auto& w = *f.window;
    Ctl<QPlainTextEdit>(w, "txtLData", 0)->setFocus();
    TypeText(Ctl<QPlainTextEdit>(w, "txtLData", 0), QStringLiteral("カルテ'確認"));
    // Return in the memo inserts a line break between the two typed lines.
    QTest::keyClick(Ctl<QPlainTextEdit>(w, "txtLData", 0), Qt::Key_Return);
    TypeText(Ctl<QPlainTextEdit>(w, "txtLData", 0), QStringLiteral("二行目"));
    f.prompter.Answer({true});
    Ctl<QPushButton>(w, "cmdProcess", 4)->click();
    QCOMPARE(f.prompter.Texts(), QStringList{"データを保存します。よろしいですか。"});
    // Stored as typed, the apostrophe included, with Windows line ends.
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             QStringLiteral("カルテ'確認\r\n二行目"));
    // The history entry is a ● header with date and weekday, the text lines, then a blank line,
    // all with \n.
    QCOMPARE(Ctl<QPlainTextEdit>(w, "txtPast", 0)->toPlainText(),
             QStringLiteral("●2024/04/01 (月)\nカルテ'確認\n二行目\n\n"));
    // Shown again, the box holds what was typed.
    w.Rtn_DataDispTab(DispMode::L, 0);
    QCOMPARE(Ctl<QPlainTextEdit>(w, "txtLData", 0)->toPlainText(),
             QStringLiteral("カルテ'確認\n二行目"));
}

void TstMemoPages::conversionCommittedBeforeSave_data() {
    QTest::addColumn<bool>("explicitSave");
    QTest::newRow("保存") << true;
    QTest::newRow("the link bar's next patient") << false;
}

// A word still in the input method's conversion (shown, not committed) is
// saved whole with the rest, by 保存 and by the save a patient change makes.
void TstMemoPages::conversionCommittedBeforeSave() {
    QFETCH(bool, explicitSave);
    WindowFixture f;
    const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "");
    f.Open();
    auto& w = *f.window;
    auto* box = Ctl<QPlainTextEdit>(w, "txtLData", 0);
    box->setFocus();
    TypeText(box, QStringLiteral("食事は"));
    // Preedit only: the word is shown as being converted, and the event carries no commit string.
    QInputMethodEvent composing(QStringLiteral("しおひかえめ"), {});
    QCoreApplication::sendEvent(box, &composing);
    QCOMPARE(box->toPlainText(), QStringLiteral("食事は"));  // not in the text until committed
    if (explicitSave) {
        f.prompter.Answer({true});
        Ctl<QPushButton>(w, "cmdProcess", 4)->click();
    } else {
        // The link file names another patient. The second poll performs the switch, whose save
        // must include the word.
        f.WriteLink("1", "12346");
        w.Rtn_LinkCheck();
        w.Rtn_LinkCheck();
        QCOMPARE(w.ShownChartNo()->value, 12346);
    }
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             QStringLiteral("食事はしおひかえめ"));
}

void TstMemoPages::saveQuestionSwitch_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("saved");
    QTest::newRow("asked, Yes") << QStringList{} << true << true << true;
    QTest::newRow("asked, No") << QStringList{} << false << true << false;
    QTest::newRow("MessageFlg1 1") << QStringList{"MessageFlg1=1"} << false << false << true;
    // Only MessageFlg1 turns off the save question, so with flags 2 and 3 the No answer still
    // keeps the old text.
    QTest::newRow("MessageFlg2 and 3 do not switch it off")
        << QStringList{"MessageFlg2=1", "MessageFlg3=1"} << false << true << false;
}

void TstMemoPages::saveQuestionSwitch() {
    QFETCH(QStringList, keys);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, saved);
    WindowFixture f;
    f.SetIni(keys);
    const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "old");
    f.Open();
    Ctl<QPlainTextEdit>(*f.window, "txtLData", 0)->setPlainText(QStringLiteral("new"));
    f.prompter.Answer({answer});
    Ctl<QPushButton>(*f.window, "cmdProcess", 4)->click();
    QCOMPARE(f.prompter.shown.size(), size_t(asked ? 1 : 0));
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             saved ? QStringLiteral("new") : QStringLiteral("old"));
}

void TstMemoPages::sevenSlotsCarriedThrough() {
    WindowFixture f;
    f.SetIni({"MessageFlg1=1"});
    // A FormCode 2 row with all seven slots filled. Page 2 edits LText002, and the save must keep
    // the other six as they were.
    f.Exec(
        "Insert Into tblDatCommon (FormCode, KarteNo, KarteNoBranch, CreDate, LText000, LText001, "
        "LText002, "
        "LText003, LText004, LText005, LText006) Values (2, 1234, 12345, '2024-04-01', 's0', 's1', "
        "'s2', "
        "'s3', 's4', 's5', 's6')");
    f.Open();
    auto& w = *f.window;
    Ctl<QTabWidget>(w, "tabMain")->setCurrentIndex(2);
    Ctl<QPlainTextEdit>(w, "txtLData", 2)->setPlainText(QStringLiteral("edited"));
    Ctl<QPushButton>(w, "cmdProcess", 4)->click();
    QCOMPARE(f.Scalar("Select LText000 || LText001 || LText002 || LText003 || LText004 || LText005 "
                      "|| LText006 "
                      "From tblDatCommon")
                 .toString(),
             QStringLiteral("s0s1editeds3s4s5s6"));
}

void TstMemoPages::changedDateRewritesRowInPlace() {
    WindowFixture f;
    f.SetIni({"MessageFlg1=1"});
    const qint32 newer = f.AddMemo(0, 12345, "2024-02-01", "newer");
    f.AddMemo(0, 12345, "2024-01-01", "older");
    f.Open();
    auto& w = *f.window;
    // The new date is older than the other memo's, yet the row is expected to stay at row 0.
    Ctl<QDateEdit>(w, "dtpCreData", 0)->setDate(QDate(2023, 6, 15));
    Ctl<QPushButton>(w, "cmdProcess", 4)->click();
    DateListGrid* grid = Ctl<DateListGrid>(w, "grdDateList", 0);
    QCOMPARE(grid->Text(0, 0), QStringLiteral("2023/06/15 (木)"));
    QCOMPARE(grid->Text(0, 1), QStringLiteral("2023/06/15"));
    QCOMPARE(grid->Text(0, 2), QString::number(newer));  // same row, not re-sorted
    QCOMPARE(f.Scalar("Select CreDate From tblDatCommon Where MainKey = ?", {newer}).toString(),
             QStringLiteral("2023-06-15"));
    // The history follows at once, in date order.
    QCOMPARE(Ctl<QPlainTextEdit>(w, "txtPast", 0)->toPlainText(),
             QStringLiteral("●2024/01/01 (月)\nolder\n\n●2023/06/15 (木)\nnewer\n\n"));
}

void TstMemoPages::deleteLastMemo() {
    WindowFixture f;
    f.SetIni({"MessageFlg1=1", "MessageFlg3=1"});  // the delete question is asked all the same
    f.AddMemo(0, 12345, "2024-01-01", "only");
    f.Open();
    auto& w = *f.window;
    // No to the delete question leaves the row in the table.
    f.prompter.Answer({false});
    Ctl<QPushButton>(w, "cmdProcess", 3)->click();
    QCOMPARE(f.Scalar("Select Count(*) From tblDatCommon").toInt(), 1);
    f.prompter.Answer({true});
    Ctl<QPushButton>(w, "cmdProcess", 3)->click();
    QCOMPARE(f.prompter.Texts(), (QStringList{"表示中のデータを削除します。よろしいですか。",
                                              "表示中のデータを削除します。よろしいですか。"}));
    QCOMPARE(f.Scalar("Select Count(*) From tblDatCommon").toInt(), 0);
    // After the last memo goes, the page returns to the empty-category state.
    QVERIFY(!Ctl<QWidget>(w, "picGroup", 0)->isVisible());
    QCOMPARE(Ctl<DateListGrid>(w, "grdDateList", 0)->RowCount(), 0);
    QCOMPARE(w.RowShown(0), 0);
    QVERIFY(Ctl<QPlainTextEdit>(w, "txtPast", 0)->toPlainText().isEmpty());
    for (int i : {3, 4, 5}) QVERIFY(!Ctl<QPushButton>(w, "cmdProcess", i)->isEnabled());
}

void TstMemoPages::categoryChangeSavesFirst() {
    WindowFixture f;
    const qint32 key = f.AddMemo(0, 12345, "2024-01-01", "before");
    f.Open();
    Ctl<QPlainTextEdit>(*f.window, "txtLData", 0)->setPlainText(QStringLiteral("after"));
    // Switching tab saves the edit in place without a question, then loads category 1.
    Ctl<QTabWidget>(*f.window, "tabMain")->setCurrentIndex(1);
    QVERIFY(f.prompter.shown.empty());  // no question for the implicit save
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             QStringLiteral("after"));
    QCOMPARE(f.window->LoadedCategory(), 1);
}

void TstMemoPages::secondClickDuringQuestionIgnored() {
    WindowFixture f;
    f.AddMemo(0, 12345, "2024-01-01", "memo");
    f.Open();
    auto& w = *f.window;
    f.WriteLink("1", "12346");
    // inner makes only the first question run the nested click and poll, so a question they raise
    // themselves does not run them again.
    int inner = 0;
    f.prompter.whileShowing = [&] {
        if (inner++ > 0) return;
        // The user clicks 新規作成 again and the poll fires while the box is open.
        Ctl<QPushButton>(w, "cmdProcess", 0)->click();
        w.Rtn_LinkCheck();
    };
    f.prompter.Answer({true});
    Ctl<QPushButton>(w, "cmdProcess", 0)->click();
    // Two rows: the existing memo and one new memo. The click made while the box was open adds
    // nothing.
    QCOMPARE(f.Scalar("Select Count(*) From tblDatCommon").toInt(), 2);  // one new memo, not two
    // The poll made while the box was open left the patient as it was.
    QCOMPARE(w.ShownChartNo()->value, 12345);
    f.prompter.whileShowing = nullptr;
    w.Rtn_LinkCheck();  // afterwards the poll goes on
    QCOMPARE(w.ShownChartNo()->value, 12346);
}

QTEST_MAIN(TstMemoPages)
#include "tst_memo_pages.moc"
