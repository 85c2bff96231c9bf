// 定型文: kept in the system database, picked at the memo box's cursor (F2,
// Ctrl+1 … 9) as typed text, edited in their dialog, moved as CSV.
#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "admin/db_tool.h"
#include "core/app_error.h"
#include "data/phrases.h"
#include "window_fixture.h"
#include "windows/main/frm_phrases.h"

using namespace ondrel;
using namespace ondrel::test;

// Qt Test cases for phrase lists: how they are stored, inserted into the memo box at the cursor,
// picked from a popup, edited in FrmPhrases, exported and imported as CSV, plus quoting the
// previous memo. Most cases build a WindowFixture, seed phrases or memos, then drive the window
// with key clicks or with lambdas assigned to its runPhrasePopup and runPhrases members, which run
// in place of the real interaction. Results are checked by reading LText000 straight from
// tblDatCommon, so the exact stored line ends are compared. Save queues a yes answer before
// clicking cmdProcess 4, so the answer is waiting when the save question is shown.
class TstPhrases : public QObject {
    Q_OBJECT

    // A memo whose stored line ends are of every kind, shown on page 0 with
    // the cursor after 二行目.
    static qint32 ShowMixedMemo(WindowFixture& f) {
        // The memo is dated 2024-04-01, so it is newer than any memo seeded by
        // quotesThePreviousMemo, and it becomes the shown memo.
        const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "一行目\r\n二行目\n三行目\r末尾");
        f.Open();
        auto* box = Ctl<QPlainTextEdit>(*f.window, "txtLData", 0);
        QTextCursor at = box->textCursor();
        // The box shows every line end as a single \n, so "一行目\n二行目" has 7 characters (3 + 1 + 3).
        // The cursor therefore lands just after 二行目, before the line end that is stored as a bare
        // LF.
        at.setPosition(int(QStringLiteral("一行目\n二行目").size()));
        box->setTextCursor(at);
        box->setFocus();
        return key;
    }
    static QString Stored(WindowFixture& f, qint32 key) {
        return f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString();
    }
    static void Save(WindowFixture& f) {
        // The answer must be queued before the click, because the question is asked during the
        // click.
        f.prompter.Answer({true});
        Ctl<QPushButton>(*f.window, "cmdProcess", 4)->click();
    }

  private slots:
    void initTestCase() { SetUpApplication(*qApp); }
    void listsKeptInTheDatabase();
    void insertedAsTypedKeepingTheRest_data();
    void insertedAsTypedKeepingTheRest();
    void pickListFiltersAndInserts();
    void editorAddsReordersAndAsks();
    void csvRoundTrip();
    void quotesThePreviousMemo_data();
    void quotesThePreviousMemo();
};

void TstPhrases::listsKeptInTheDatabase() {
    TestDbProgram p;
    // A fresh database holds no phrase lists at all.
    QVERIFY(ReadPhrases(*p.ctx).empty());
    // The second phrase is exactly kPhraseLimit characters long, the longest length that is
    // accepted.
    SavePhrases(*p.ctx, kCommonPhrases, {"共通の文", QString(kPhraseLimit, u'長')});
    SavePhrases(*p.ctx, 2, {"三の一", "三の二"});
    SavePhrases(*p.ctx, 2, {"三の二", "三の一"});  // reordered: replaced whole
    const auto all = ReadPhrases(*p.ctx);
    // A page's list gives its own phrases first, in their saved order, followed by the common
    // list.
    QCOMPARE(PhrasesFor(all, 2),
             (QStringList{"三の二", "三の一", "共通の文", QString(kPhraseLimit, u'長')}));
    // List 0 has no phrases of its own, so it yields only the two common ones.
    QCOMPARE(PhrasesFor(all, 0).size(), 2);
    // An empty string, a whitespace-only string and a string one character over the limit must
    // each throw ToldError.
    for (const QString& bad :
         {QString(), QStringLiteral(" \r\n"), QString(kPhraseLimit + 1, u'長')}) {
        bool refused = false;
        try {
            // Each bad phrase is paired with a good one, so the check below shows that the whole
            // list is refused, not just the bad entry.
            SavePhrases(*p.ctx, 0, {"良い文", bad});
        } catch (const ToldError&) {
            refused = true;
        }
        QVERIFY(refused);
    }
    QCOMPARE(PhrasesFor(ReadPhrases(*p.ctx), 0).size(), 2);  // nothing of a refused list kept
}

void TstPhrases::insertedAsTypedKeepingTheRest_data() {
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<QString>("stored");
    QTest::newRow("one line") << "（定型）"
                              << "一行目\r\n二行目（定型）\n三行目\r末尾";
    // The phrase's own LF becomes CR LF when stored, while the LF after 二行目 and the lone CR in the
    // rest of the memo keep their kinds.
    QTest::newRow("line ends typed as CR LF") << "甲\r\n乙\n丙"
                                              << "一行目\r\n二行目甲\r\n乙\r\n丙\n三行目\r末尾";
    // An emoji is a UTF-16 surrogate pair and must be inserted whole.
    QTest::newRow("emoji") << "😀"
                           << "一行目\r\n二行目😀\n三行目\r末尾";
}

void TstPhrases::insertedAsTypedKeepingTheRest() {
    QFETCH(QString, phrase);
    QFETCH(QString, stored);
    WindowFixture f;
    SavePhrases(*f.ctx, 0, {phrase});
    const qint32 key = ShowMixedMemo(f);
    // Ctrl+1 inserts the first entry of list 0, which here is the only phrase.
    QTest::keyClick(Ctl<QPlainTextEdit>(*f.window, "txtLData", 0), Qt::Key_1, Qt::ControlModifier);
    Save(f);
    QCOMPARE(Stored(f, key), stored);
}

void TstPhrases::pickListFiltersAndInserts() {
    WindowFixture f;
    SavePhrases(*f.ctx, 0, {"血圧を毎朝測る", "ガーゼ交換"});
    SavePhrases(*f.ctx, kCommonPhrases, {"次回予約"});
    const qint32 key = ShowMixedMemo(f);
    auto* box = Ctl<QPlainTextEdit>(*f.window, "txtLData", 0);
    int shown = -1, filtered = -1;
    // The popup starts with 2 page phrases plus 1 common phrase, so 3 are shown.
    f.window->runPhrasePopup = [&](PhrasePopup& popup) {
        shown = popup.Shown();
        popup.grab().save(qEnvironmentVariable("ONDREL_TEST_BIN") + "/phrase-popup.png");
        popup.Filter(QStringLiteral("がー"));  // hiragana narrows to katakana too
        const int byHiragana = popup.Shown();
        // The half-width katakana filter must match the same count as the hiragana filter.
        // Otherwise filtered stays at -1 and the comparison below fails.
        popup.Filter(QStringLiteral("ｶﾞｰ"));
        filtered = popup.Shown() == byHiragana ? popup.Shown() : -1;
        // Choosing inserts the one remaining match, ガーゼ交換, at the cursor.
        popup.Choose();
    };
    QTest::keyClick(box, Qt::Key_F2);
    QCOMPARE(shown, 3);
    QCOMPARE(filtered, 1);
    // The common list follows the page's own: Ctrl+3 is 次回予約, Ctrl+4 nothing.
    QTest::keyClick(box, Qt::Key_3, Qt::ControlModifier);
    // The beep count is taken just before Ctrl+4, so an empty slot must add exactly one beep.
    const int beeps = f.prompter.beeps;
    QTest::keyClick(box, Qt::Key_4, Qt::ControlModifier);
    QCOMPARE(f.prompter.beeps, beeps + 1);
    Save(f);
    // Each insertion leaves the cursor after the inserted text, so 次回予約 follows ガーゼ交換 directly.
    QCOMPARE(Stored(f, key), QStringLiteral("一行目\r\n二行目ガーゼ交換次回予約\n三行目\r末尾"));
}

void TstPhrases::editorAddsReordersAndAsks() {
    WindowFixture f;
    SavePhrases(*f.ctx, 1, {"既存"});
    f.Open();
    f.window->runPhrases = [&](FrmPhrases& d) {
        d.SelectList(1);
        d.cmdAdd_Click();
        d.SetCurrentText(QStringLiteral("新しい文"));
        // Move(-1) lifts the new phrase above 既存.
        d.Move(-1);
        QCOMPARE(d.Texts(), (QStringList{"新しい文", "既存"}));
        d.grab().save(qEnvironmentVariable("ONDREL_TEST_BIN") + "/phrases-dialog.png");
        d.cmdAdd_Click();  // left empty: refused at 保存, told which
        QVERIFY(!d.cmdSave_Click());
        // The empty entry is third, after 新しい文 and 既存, so the message gives its position.
        QVERIFY(f.prompter.Texts().last().contains(QStringLiteral("3 番目")));
        QVERIFY(f.prompter.Texts().last().contains(QStringLiteral("空の定型文")));
        // The empty entry is deleted so that the list is valid before it is written on the list
        // switch.
        d.cmdDelete_Click();
        // Leaving the list with a change asks; yes writes it.
        f.prompter.Answer({true});
        // Index 0 of cboList is the common list. Leaving list 1 with unsaved changes asks a
        // question, and the queued yes writes it.
        Ctl<QComboBox>(d, "cboList")->setCurrentIndex(0);
        QCOMPARE(d.Texts(), QStringList());  // the common list, empty
        d.cmdAdd_Click();
        d.SetCurrentText(QStringLiteral("捨てる文"));
        f.prompter.Answer({false});  // closed with a change: no throws it away
        d.reject();
        QVERIFY(!d.isVisible());
    };
    f.window->OpenPhrases(1);
    const auto all = ReadPhrases(*f.ctx);
    // List 1 holds what was written on the switch.
    QCOMPARE(PhraseList(all, 1), (QStringList{"新しい文", "既存"}));
    // The common list stays empty, because 捨てる文 was discarded when the dialog was closed.
    QCOMPARE(PhraseList(all, kCommonPhrases), QStringList());
}

void TstPhrases::csvRoundTrip() {
    TestDbProgram from, to;
    // A comma, double quotes and CR LF inside one phrase all have to survive CSV quoting.
    SavePhrases(*from.ctx, kCommonPhrases, {"共通, \"引用\"\r\n二行目"});
    SavePhrases(*from.ctx, 6, {"七の文"});
    // What a spreadsheet would run is written inert, and read back whole.
    const QStringList formulas{"=HYPERLINK(\"http://x\",\"押す\")", "+cmd|' /C calc'!A0", "@SUM(1)",
                               "-1+1", "'引用符で始まる文"};
    SavePhrases(*from.ctx, 2, formulas);
    // The target already holds 七の文 in list 6, so importing that phrase again must be counted as
    // skipped.
    SavePhrases(*to.ctx, 6, {"七の文", "先にあった文"});
    const QString csv = from.Root() + "/phrases.csv";
    int rows = 0, added = 0, skipped = 0;
    QCOMPARE(tool::PhrasesExport(from.OwnerDbPath(), csv, &rows), QString());
    // Seven rows: 1 common phrase, 1 phrase in list 6 and 5 formulas.
    QCOMPARE(rows, 7);
    for (const QString& line : QString::fromUtf8(ReadBytes(csv)).split(QStringLiteral("\r\n"))) {
        // The line is taken from its first comma onward, with quotes stripped. None of these cells
        // may begin with =, +, - or @.
        const QString cell = line.section(u',', 1).remove(u'"');
        static const QRegularExpression formula(QStringLiteral("^[=+\\-@]"));
        QVERIFY2(!formula.match(cell).hasMatch(), qPrintable(line));
    }
    QCOMPARE(tool::PhrasesImport(to.OwnerDbPath(), csv, &added, &skipped), QString());
    // The 7 rows minus the duplicate 七の文 leave 6 added.
    QCOMPARE(added, 6);
    QCOMPARE(skipped, 1);
    const auto all = ReadPhrases(*to.ctx);
    QCOMPARE(PhraseList(all, kCommonPhrases), QStringList{"共通, \"引用\"\r\n二行目"});
    // The formulas come back equal to the originals, so whatever made them inert on export is
    // undone on import.
    QCOMPARE(PhraseList(all, 2), formulas);
    // Existing phrases keep their place, and the duplicate is not appended.
    QCOMPARE(PhraseList(all, 6), (QStringList{"七の文", "先にあった文"}));
    // A file with one bad row changes nothing.
    for (const QByteArray& bad : {QByteArray("分類,文言\n共通,よい文\n8,範囲外\n"),
                                  QByteArray("分類,文言\n1,\n"), QByteArray("文言\nただの文\n")}) {
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bad);
        f.close();
        QVERIFY(!tool::PhrasesImport(to.OwnerDbPath(), csv, &added, &skipped).isEmpty());
    }
    // The phrase count equals the earlier read, so not even the good rows of a bad file were kept.
    QCOMPARE(ReadPhrases(*to.ctx).size(), all.size());
}

void TstPhrases::quotesThePreviousMemo_data() {
    QTest::addColumn<bool>("older");
    QTest::newRow("an older memo") << true;
    QTest::newRow("none") << false;
}

// 前回を引用: the newest other memo of the page's category for this patient
// (not another category's, not an empty one), at the cursor as if typed;
// without one the user is told and the text stays.
void TstPhrases::quotesThePreviousMemo() {
    QFETCH(bool, older);
    WindowFixture f;
    if (older) {
        // The 03-01 memo is the newest non-empty memo of category 0. The newer memo of 03-15 is
        // empty, and the memo of 03-20 belongs to category 1, so both must be passed over.
        f.AddMemo(0, 12345, "2024-02-01", "もっと前");
        f.AddMemo(0, 12345, "2024-03-01", "前回の指導\r\n二行目");
        f.AddMemo(0, 12345, "2024-03-15", "");
        f.AddMemo(1, 12345, "2024-03-20", "別の分類");
    }
    const qint32 key = ShowMixedMemo(f);
    auto* quote = Ctl<QPushButton>(*f.window, "cmdQuote", 0);
    QCOMPARE(quote->text(), QStringLiteral("前回を引用"));
    quote->click();
    if (older) {
        // When an older memo exists, no message is shown.
        QVERIFY(f.prompter.shown.empty());
        Save(f);
        // The quoted memo's CR LF is stored as CR LF at the cursor, and the rest of the memo keeps
        // its own line ends.
        QCOMPARE(Stored(f, key),
                 QStringLiteral("一行目\r\n二行目前回の指導\r\n二行目\n三行目\r末尾"));
    } else {
        QCOMPARE(f.prompter.Texts(),
                 QStringList{QStringLiteral("引用できる前回のメモがありません。")});
        // The box is left as ShowMixedMemo displayed it, with every line end shown as \n.
        QCOMPARE(Ctl<QPlainTextEdit>(*f.window, "txtLData", 0)->toPlainText(),
                 QStringLiteral("一行目\n二行目\n三行目\n末尾"));
    }
}

QTEST_MAIN(TstPhrases)
#include "tst_phrases.moc"
