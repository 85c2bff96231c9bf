/*
 * Tests memo full-text search against a seeded test database. `Fixture` adds memos through
 * `AddMemo`, deletes one and updates another, so the index sees inserts, a delete and an update;
 * `Found` maps each hit's `mainKey` back to the fixture's name for it. `queries` shares one
 * `Fixture` across all its rows, because searching writes no memo, while the other tests build
 * their own. The last three tests drop the index tables and triggers to act as an older file, run
 * `UpgradeOlderFile` on a separate connection, and then call `FillSearchIndex` in batches while
 * watching `indexPending`.
 */
#include <QtTest>

#include "data/access_log.h"
#include "data/db_connection.h"
#include "data/memo_search.h"
#include "data/memo_store.h"
#include "data/session.h"
#include "test_db.h"

using namespace ondrel;
using namespace ondrel::test;

// Declared ahead so that `TstSearch` can hold it in a `unique_ptr` before its definition.
struct Fixture;

class TstSearch : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> shared_;

  public:
    // Defined out of line after `Fixture` is complete, because `unique_ptr` needs the complete
    // type to delete it.
    ~TstSearch() override;

  private slots:
    // Frees the shared fixture once the last test has run, not when the test object is destroyed.
    void cleanupTestCase() { shared_.reset(); }
    void queries_data();
    void queries();
    void filtersAndOrder();
    void marks_data();
    void marks();
    void searchIsLoggedWithoutItsText();
    void olderFileIndexedInParts();
    void indexFoldedBeforeKanaMadeAgain();
    void olderFileWithoutMemosGetsItsIndex();
};

// Defaults mean no single form code, no form list, open dates at both ends and at most 200 hits;
// tests pass only the parts they narrow.
SearchRequest Ask(const QString& text, std::optional<int> form = {}, std::vector<int> forms = {},
                  QDate from = {}, QDate to = {}, int limit = 200) {
    SearchRequest r;
    r.text = text;
    r.formCode = form;
    r.formCodes = std::move(forms);
    r.from = from;
    r.to = to;
    r.limit = limit;
    return r;
}

// After construction exactly six memos remain (insulin, gauze, abc, syntax, hiragana, changed);
// `queries` relies on that count.
struct Fixture {
    TestDbProgram p;
    QMap<QString, qint32> keys;
    Fixture() {
        // The memo uses \r\n breaks, so a term on its third line must still be found and marked.
        keys["insulin"] = p.AddMemo(0, 12345, "2024-03-01",
                                    "経過良好。\r\n本日インスリン注射の手技を確認した。\r\n"
                                    "次回は血糖値を見る");
        // Half-width kana with voiced marks, so folding must match full-width kana and hiragana
        // input against it.
        keys["gauze"] = p.AddMemo(1, 12346, "2024-05-01", "ｶﾞｰｾﾞ交換を毎日");
        keys["abc"] = p.AddMemo(2, 12345, "2024-06-01", "ＡＢＣ検査の説明");
        keys["syntax"] =
            p.AddMemo(0, 7, "2023-01-01", "special \"quoted\" * (NEAR) OR 100% _x_ 😀絵文字 'x'");
        // Added and then deleted, so its text must leave the index; the "deleted memo not found"
        // row checks this.
        const qint32 gone = p.AddMemo(0, 12346, "2024-07-01", "削除するガーゼの指示");
        if (DeleteCommon(*p.ctx, gone, 0) != WriteOutcome::Done) qFatal("delete failed");
        keys["hiragana"] = p.AddMemo(4, 12345, "2024-04-01", "ぐあいをきく");
        keys["changed"] = p.AddMemo(3, 12346, "2024-02-01", "古い文言");
        // Chart 12346 has base number 1234. The memo is read back by its key and changed in
        // `LText[3]`, so the index must swap the old wording for the new.
        auto memo = ReadCommon(*p.ctx, 3, BaseChartNo(1234), FetchMode::ByKey, keys["changed"]);
        memo->LText[3] = QStringLiteral("新しい文言");
        if (UpdateCommon(*p.ctx, *memo) != WriteOutcome::Done) qFatal("update failed");
    }
    QStringList Found(const SearchRequest& r) {
        QStringList names;
        // `keys.key` returns "?" for a key that is not named, so an unexpected hit shows up as "?"
        // in a failed comparison.
        for (const SearchHit& h : SearchMemos(*p.ctx, r).hits) names << keys.key(h.mainKey, "?");
        return names;
    }
    QStringList Found(const QString& text) { return Found(Ask(text)); }
};

TstSearch::~TstSearch() = default;

void TstSearch::queries_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    const QStringList none;
    QTest::newRow("inside a word") << "スリン" << QStringList{"insulin"};
    QTest::newRow("on a later line") << "血糖値" << QStringList{"insulin"};
    // Kana width and kind are folded on both sides, so full-width, half-width and hiragana input
    // all find the same memo.
    QTest::newRow("full-width kana finds half-width") << "ガーゼ" << QStringList{"gauze"};
    QTest::newRow("half-width kana") << "ｶﾞｰｾﾞ" << QStringList{"gauze"};
    QTest::newRow("hiragana finds katakana") << "がーぜ" << QStringList{"gauze"};
    QTest::newRow("katakana finds hiragana") << "グアイ" << QStringList{"hiragana"};
    QTest::newRow("half-width kana finds hiragana") << "ｸﾞｱｲ" << QStringList{"hiragana"};
    QTest::newRow("two hiragana") << "きく" << QStringList{"hiragana"};
    // Latin letters are folded for width and case, so "abc" finds ＡＢＣ.
    QTest::newRow("ascii finds full-width") << "abc" << QStringList{"abc"};
    QTest::newRow("full-width") << "ＡＢＣ" << QStringList{"abc"};
    QTest::newRow("mixed case") << "aBc検" << QStringList{"abc"};
    QTest::newRow("one character") << "糖" << QStringList{"insulin"};
    QTest::newRow("two characters") << "交換" << QStringList{"gauze"};
    QTest::newRow("quotes") << "\"quoted\"" << QStringList{"syntax"};
    // Query operators typed alone are searched as plain text and find only the memo that contains
    // them.
    QTest::newRow("star") << "*" << QStringList{"syntax"};
    QTest::newRow("near in brackets") << "(NEAR)" << QStringList{"syntax"};
    QTest::newRow("or") << " OR 1" << QStringList{"syntax"};
    QTest::newRow("percent is a character") << "%" << QStringList{"syntax"};
    QTest::newRow("underscore is a character") << "_x_" << QStringList{"syntax"};
    QTest::newRow("apostrophe") << "'x'" << QStringList{"syntax"};
    QTest::newRow("emoji") << "😀" << QStringList{"syntax"};
    QTest::newRow("emoji and text") << "😀絵文" << QStringList{"syntax"};
    QTest::newRow("deleted memo not found") << "削除する" << none;
    QTest::newRow("changed memo: old text gone") << "古い文言" << none;
    QTest::newRow("changed memo: new text") << "新しい" << QStringList{"changed"};
    // Blank, whitespace-only, NUL-containing and overlong input all give no hits rather than an
    // error or every memo.
    QTest::newRow("empty") << "" << none;
    QTest::newRow("spaces") << "  \t " << none;
    QTest::newRow("nul") << QString(QChar(u'\0')) << none;
    QTest::newRow("nul inside") << QStringLiteral("スリ") + QChar(u'\0') + QStringLiteral("ン")
                                << none;
    QTest::newRow("a thousand characters") << QString(1000, u'字') << none;
    // SQL text is only a search term; the count checked in `queries` shows that the table still
    // holds six memos afterwards.
    QTest::newRow("sql") << "'; Drop Table tblDatCommon; --" << none;
}

void TstSearch::queries() {
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    // One fixture for every row: searching changes no memo.
    if (!shared_) shared_ = std::make_unique<Fixture>();
    Fixture& f = *shared_;
    QCOMPARE(f.Found(text), found);
    // Every row, the SQL one included, must leave the memo table at six rows.
    QCOMPARE(f.p.Scalar("Select Count(*) From tblDatCommon").toInt(), 6);
}

void TstSearch::filtersAndOrder() {
    Fixture f;
    f.keys["older"] = f.p.AddMemo(0, 12346, "2022-01-01", "血圧を測る");
    f.keys["newer"] = f.p.AddMemo(1, 12346, "2025-01-01", "血圧の記録");
    f.keys["same day, later key"] = f.p.AddMemo(1, 12345, "2025-01-01", "家庭血圧");
    // Hits are ordered newest date first, and on the same date by the later key first.
    QCOMPARE(f.Found("血圧"), (QStringList{"same day, later key", "newer", "older"}));
    // A single form code keeps only memos of that form: older is form 0, the other two are form 1.
    QCOMPARE(f.Found(Ask("血圧", 0)), QStringList{"older"});
    // A list of form codes works the same way; {0, 2} leaves only older.
    QCOMPARE(f.Found(Ask("血圧", std::nullopt, {0, 2})), QStringList{"older"});
    // The from bound excludes older, dated 2022-01-01, when from is 2022-01-02.
    QCOMPARE(f.Found(Ask("血圧", std::nullopt, {}, QDate(2022, 1, 2))),
             (QStringList{"same day, later key", "newer"}));
    // The to bound of 2024-12-31 excludes both 2025 memos.
    QCOMPARE(f.Found(Ask("血圧", std::nullopt, {}, {}, QDate(2024, 12, 31))), QStringList{"older"});
    // Both bounds include their own day: from = to = 2025-01-01 keeps both memos of that day.
    QCOMPARE(f.Found(Ask("血圧", std::nullopt, {}, QDate(2025, 1, 1), QDate(2025, 1, 1))),
             (QStringList{"same day, later key", "newer"}));
    // Limit 2 with three matches returns two hits and sets `more`.
    const SearchResult two = SearchMemos(*f.p.ctx, Ask("血圧", {}, {}, {}, {}, 2));
    QCOMPARE(int(two.hits.size()), 2);
    QVERIFY(two.more);
    const SearchHit& hit = two.hits[0];
    QCOMPARE(hit.chart, FullChartNo(12345));
    QCOMPARE(hit.karteNo, BaseChartNo(1234));
    QCOMPARE(hit.patientName, QStringLiteral("山田　太郎"));
    QCOMPARE(hit.date, QDate(2025, 1, 1));
    QCOMPARE(hit.formCode, 1);
    // `markAt` and `markLength` index into `line`, not into the whole memo.
    QCOMPARE(hit.line.mid(hit.markAt, hit.markLength), QStringLiteral("血圧"));
    // With the default limit all three matches fit, so `more` is false.
    QVERIFY(!SearchMemos(*f.p.ctx, Ask("血圧")).more);
}

void TstSearch::marks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("marked");
    QTest::newRow("second line") << "一行目\r\n二行目の血圧"
                                 << "血圧"
                                 << "二行目の血圧"
                                 << "血圧";
    QTest::newRow("half-width kana, voiced") << "前ｶﾞｰｾﾞ後"
                                             << "ガーゼ"
                                             << "前ｶﾞｰｾﾞ後"
                                             << "ｶﾞｰｾﾞ";
    QTest::newRow("hiragana marked for katakana") << "前がーぜ後"
                                                  << "ガーゼ"
                                                  << "前がーぜ後"
                                                  << "がーぜ";
    QTest::newRow("full-width letters") << "前ＡＢＣ後"
                                        << "abc"
                                        << "前ＡＢＣ後"
                                        << "ＡＢＣ";
    // Each emoji is two UTF-16 units, and `mid` counts in those units, so the mark offset must
    // count them the same way.
    QTest::newRow("emoji before") << "😀😀血圧"
                                  << "血圧"
                                  << "😀😀血圧"
                                  << "血圧";
    QTest::newRow("emoji marked") << "a😀b"
                                  << "😀"
                                  << "a😀b"
                                  << "😀";
    // With no match, the first line is returned with an empty mark.
    QTest::newRow("not on a line") << "最初\nつぎ"
                                   << "ない"
                                   << "最初"
                                   << "";
    const QString longLine = QString(300, u'あ') + QStringLiteral("血圧") + QString(300, u'い');
    // From 300 あ, 血圧 and 300 い, the kept line is 30 characters before the match, the match itself
    // and 88 after it (120 in all), with an ellipsis on each side that was cut.
    QTest::newRow("long line cut around")
        << longLine << "血圧"
        << QStringLiteral("…") + QString(30, u'あ') + QStringLiteral("血圧") + QString(88, u'い') +
               QStringLiteral("…")
        << "血圧";
}

void TstSearch::marks() {
    QFETCH(QString, text);
    QFETCH(QString, term);
    QFETCH(QString, line);
    QFETCH(QString, marked);
    // `MarkMatch` takes the raw memo text and the already folded term, as the search passes them.
    const SearchHit hit = MarkMatch(text, FoldForSearch(term));
    QCOMPARE(hit.line, line);
    QCOMPARE(hit.line.mid(hit.markAt, hit.markLength), marked);
}

void TstSearch::searchIsLoggedWithoutItsText() {
    Fixture f;
    SearchMemos(*f.p.ctx, Ask("インスリン"));
    FlushAccessLog(*f.p.ctx);
    // The log entry records only the term's length (インスリン is 5 characters), the hit count, and
    // KarteNo 0.
    QCOMPARE(f.p.Scalar("Select Action || '/' || KarteNo From tblAccessLog Where Action Like "
                        "'検索%'")
                 .toString(),
             QStringLiteral("検索（5文字・1件）/0"));
    // No log row may contain the searched text itself.
    QCOMPARE(
        f.p.Scalar("Select Count(*) From tblAccessLog Where Action Like '%インスリン%'").toInt(),
        0);
}

void TstSearch::olderFileIndexedInParts() {
    if (OnServer()) QSKIP("a file's index");
    TestDbProgram p;
    QList<qint32> keys;
    // 25 memos dated 2024-01-01 to 2024-01-25, with texts 処置0番 to 処置24番, in key order.
    for (int i = 0; i < 25; ++i)
        keys << p.AddMemo(0, 12345, QStringLiteral("2024-01-%1").arg(i + 1, 2, 10, QChar(u'0')),
                          QStringLiteral("処置%1番").arg(i));
    // As a file made before the index: no index table, no triggers.
    for (const char* sql : {"Drop Trigger trgDatSearchInsert", "Drop Trigger trgDatSearchUpdate",
                            "Drop Trigger trgDatSearchDelete", "Drop Table tblDatSearch",
                            "Drop Table tblDatSearchFill"})
        p.Exec(QString::fromLatin1(sql));
    {
        // The upgrade runs on its own connection, the way a file is opened, and is closed before
        // the program searches.
        DbConnection cn;
        QVERIFY(OpenDbConnectionAt(p.OwnerDbPath(), cn));
        UpgradeOlderFile(cn);
    }
    // Written after the upgrade, so the recreated triggers index it right away.
    p.AddMemo(0, 12345, "2024-02-01", "処置の後");  // the triggers take it
    SearchResult r = SearchMemos(*p.ctx, Ask("処置"));
    QVERIFY(r.indexPending);
    // Only the trigger-indexed memo is found while the older memos wait to be filled.
    QCOMPARE(int(r.hits.size()), 1);  // only what the triggers took
    // Returns false while memos remain. One batch of 10 takes the newest keys, keys[24] down to
    // keys[15], which with the trigger memo makes 11 hits.
    QVERIFY(!FillSearchIndex(*p.ctx, 10));
    r = SearchMemos(*p.ctx, Ask("処置"));
    QCOMPARE(int(r.hits.size()), 11);  // the newest first
    QCOMPARE(r.hits.back().mainKey, keys[15]);
    // The second batch takes keys[14] to keys[5] and is still not done; the third finds only 5
    // left and reports done.
    QVERIFY(!FillSearchIndex(*p.ctx, 10));
    QVERIFY(FillSearchIndex(*p.ctx, 10));
    r = SearchMemos(*p.ctx, Ask("処置"));
    QVERIFY(!r.indexPending);
    QCOMPARE(int(r.hits.size()), 26);
    QCOMPARE(p.Scalar("Select Count(*) From tblDatSearch").toInt(), 26);
    // Calling again on a complete index still reports done.
    QVERIFY(FillSearchIndex(*p.ctx, 10));
    // A file whose index could not be made (a copy that cannot be written):
    // every memo read through, the same hits.
    for (const char* sql : {"Drop Trigger trgDatSearchInsert", "Drop Trigger trgDatSearchUpdate",
                            "Drop Trigger trgDatSearchDelete", "Drop Table tblDatSearch"})
        p.Exec(QString::fromLatin1(sql));
    // With the index table gone, search reads every memo and still finds all 26.
    QCOMPARE(int(SearchMemos(*p.ctx, Ask("処置")).hits.size()), 26);
    QCOMPARE(int(SearchMemos(*p.ctx, Ask("ｼｮﾁ")).hits.size()), 0);
    // Texts run from 0番 to 24番, so 25番 matches nothing and 24番 matches one memo.
    QCOMPARE(int(SearchMemos(*p.ctx, Ask("25番")).hits.size()), 0);
    QCOMPARE(int(SearchMemos(*p.ctx, Ask("24番")).hits.size()), 1);
}

// A file indexed before hiragana folded as katakana: its index is made again
// once, bit by bit, and then finds the memo whichever kana is typed.
void TstSearch::indexFoldedBeforeKanaMadeAgain() {
    // Server databases are skipped: their index is rebuilt by a separate init command, not by
    // `UpgradeOlderFile`.
    if (OnServer()) QSKIP("a file's index (a server's is made again by ondrel-db init)");
    TestDbProgram p;
    const qint32 key = p.AddMemo(0, 12345, "2024-01-01", "ぐあいをきく");
    // As the older fold left it: the text's hiragana kept, no mark of the fold.
    p.Exec("Drop Table tblDatSearchFold");
    p.Exec("Delete From tblDatSearch Where rowid = ?", {key});
    p.Exec("Insert Into tblDatSearch (rowid, LText000) Values (?, 'ぐあいをきく')", {key});
    {
        DbConnection cn;
        QVERIFY(OpenDbConnectionAt(p.OwnerDbPath(), cn));
        UpgradeOlderFile(cn);
    }
    // The upgrade finds no fold mark, so it queues the whole index to be made again, and search
    // reports it as pending.
    QVERIFY(SearchMemos(*p.ctx, Ask("グアイ")).indexPending);
    // Fills until done.
    while (!FillSearchIndex(*p.ctx, 10)) {
    }
    // After the refill, katakana and hiragana input both find the one memo.
    for (const char* typed : {"グアイ", "ぐあい"}) {
        const SearchResult r = SearchMemos(*p.ctx, Ask(QString::fromUtf8(typed)));
        QVERIFY(!r.indexPending);
        QCOMPARE(int(r.hits.size()), 1);
    }
    // Once: the next opening leaves the index as it is.
    {
        DbConnection cn;
        QVERIFY(OpenDbConnectionAt(p.OwnerDbPath(), cn));
        // A second upgrade sees the fold mark and must not queue the index again.
        UpgradeOlderFile(cn);
    }
    QVERIFY(!SearchMemos(*p.ctx, Ask("グアイ")).indexPending);
}

// An older file with no memo yet gets its index too (nothing to fill).
void TstSearch::olderFileWithoutMemosGetsItsIndex() {
    if (OnServer()) QSKIP("a file's index");
    TestDbProgram p;
    // The fold table is dropped as well, as in a file made before any index existed.
    for (const char* sql : {"Drop Trigger trgDatSearchInsert", "Drop Trigger trgDatSearchUpdate",
                            "Drop Trigger trgDatSearchDelete", "Drop Table tblDatSearch",
                            "Drop Table tblDatSearchFill", "Drop Table tblDatSearchFold"})
        p.Exec(QString::fromLatin1(sql));
    {
        DbConnection cn;
        QVERIFY(OpenDbConnectionAt(p.OwnerDbPath(), cn));
        UpgradeOlderFile(cn);
    }
    // The upgrade creates the index table even though there is no memo to index.
    QCOMPARE(p.Scalar("Select Count(*) From sqlite_master Where name = 'tblDatSearch'").toInt(), 1);
    p.AddMemo(0, 12345, "2024-01-01", "最初のメモ");
    // With nothing old to fill, this loop ends once the new memo is indexed.
    while (!FillSearchIndex(*p.ctx, 10)) {
    }
    QCOMPARE(int(SearchMemos(*p.ctx, Ask("最初の")).hits.size()), 1);
}

QTEST_GUILESS_MAIN(TstSearch)
#include "tst_search.moc"
