#include <QtTest>

#include "core/app_error.h"
#include "core/page_memo.h"
#include "data/shown_memo.h"

using namespace ondrel;

namespace {

const QChar P(0x2029);  // a line end as the box's document holds it

CommonRecord Memo(qint32 key, qint32 version, int category, const QString& date,
                  const QString& text) {
    CommonRecord r;
    r.MainKey = key;
    r.RowVersion = version;
    r.FormCode = category;
    r.KarteNo = BaseChartNo(1234);
    r.CreDate = date;
    r.LText[size_t(category)] = text;
    return r;
}

// What the boxes hold once they took the memo's texts (CR LF as one line end).
std::array<QString, kCategoryCount> Raw(const CommonRecord& r) {
    std::array<QString, kCategoryCount> raw;
    for (int i = 0; i < kCategoryCount; ++i)
        raw[size_t(i)] = QString(r.LText[size_t(i)]).replace(QStringLiteral("\r\n"), P);
    return raw;
}

// Memo `m` on page c as the window puts it there: its date first, then its texts.
void Show(PageMemo& pages, int c, const CommonRecord& m) {
    pages.SetDate(c, QDate::fromString(m.CreDate, QStringLiteral("yyyy/MM/dd")));
    pages.Show(c, m, Raw(m));
}

}  // namespace

// What a page holds of its memo, without a window; and what the pages do once
// an unanswered save is settled.
class TstPageMemo : public QObject {
    Q_OBJECT

  private slots:
    void editedSavedAndStored() {
        PageMemo pages;
        QVERIFY(!pages.At(2).key);
        QVERIFY_THROWS_EXCEPTION(AppError, pages.ToRecord(2));
        Show(pages, 2, Memo(7, 3, 2, "2026/12/01", "a\r\nb"));
        QCOMPARE(pages.At(2).key, 7);
        QVERIFY(!pages.Edited(2));

        // Typed and taken back: not edited; the stored line ends kept.
        pages.TextChanged(2, "a" + QString(P) + "bx");
        QVERIFY(pages.Edited(2));
        QCOMPARE(pages.ToRecord(2).LText[2], "a\r\nbx");
        pages.TextChanged(2, "a" + QString(P) + "b");
        QVERIFY(!pages.Edited(2));

        // A new date alone is an edit; the record carries it, AsLoaded does not.
        pages.SetDate(2, QDate(2026, 12, 2));
        QVERIFY(pages.Edited(2));
        pages.TextChanged(2, "a" + QString(P) + "bc");
        const CommonRecord typed = pages.ToRecord(2);
        QCOMPARE(typed.CreDate, "2026/12/02");
        QCOMPARE(typed.RowVersion, 3);
        QCOMPARE(pages.AsLoaded(2).CreDate, "2026/12/01");
        QCOMPARE(pages.AsLoaded(2).LText[2], "a\r\nb");

        // Saved: the page holds it as read, at the next version.
        pages.TakeSaved(2, typed);
        QVERIFY(!pages.Edited(2));
        QCOMPARE(pages.At(2).versionRead, 4);
        QCOMPARE(pages.AsLoaded(2).LText[2], "a\r\nbc");
        QCOMPARE(pages.AsLoaded(2).CreDate, "2026/12/02");

        pages.ShowNone(2);
        QVERIFY(!pages.At(2).key);
    }

    // The memo kept for the person who typed it goes back to that person
    // alone, on that patient, while its page still shows that memo.
    void keptForItsWriter() {
        PageMemo pages;
        Show(pages, 1, Memo(5, 0, 1, "2026/12/01", "stored"));
        pages.TextChanged(1, "typed");
        pages.KeepFor("nurse01", FullChartNo(12345), BaseChartNo(1234), 1);
        QVERIFY(pages.KeptFor("nurse01") && pages.KeptFor("nurse01")->edited);
        QVERIFY(!pages.TakeKept("doctor01", FullChartNo(12345)));
        QVERIFY(!pages.TakeKept("nurse01", FullChartNo(99999)));
        Show(pages, 1, Memo(6, 0, 1, "2026/12/01", "another"));
        QVERIFY(!pages.TakeKept("nurse01", FullChartNo(12345)));
        Show(pages, 1, Memo(5, 0, 1, "2026/12/01", "stored"));
        const auto kept = pages.TakeKept("nurse01", FullChartNo(12345));
        QVERIFY(kept);
        QCOMPARE(kept->page, 1);
        QCOMPARE(kept->memo.LText[1], "typed");
        QVERIFY(!pages.TakeKept("nurse01", FullChartNo(12345)));  // given back once
    }

    void settled_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("typed");  // page 0's text now; empty: as read
        QTest::addColumn<int>("key");        // the change's memo
        QTest::addColumn<qint32>("chart");   // the patient shown (base number)
        QTest::addColumn<QString>("steps");  // "page:step:value", step T R A L
        using K = MemoChangeKind;
        // Page 0 shows memo 7 read at version 2; the change wrote "saved".
        QTest::newRow("update kept, page as saved")
            << int(K::Update) << true << "saved" << 7 << 1234 << "0:T:0";
        QTest::newRow("update kept, typed on since")
            << int(K::Update) << true << "saved and more" << 7 << 1234 << "0:R:3";
        QTest::newRow("update not kept") << int(K::Update) << false << "saved" << 7 << 1234 << "";
        QTest::newRow("update of another memo")
            << int(K::Update) << true << "saved" << 8 << 1234 << "";
        QTest::newRow("delete kept") << int(K::Delete) << true << "" << 7 << 1234 << "0:L:0";
        QTest::newRow("insert kept, page untouched")
            << int(K::Insert) << true << "" << 9 << 1234 << "0:A:9";
        QTest::newRow("insert kept, page typed on")
            << int(K::Insert) << true << "other" << 9 << 1234 << "";
        QTest::newRow("restore kept, its text on screen")
            << int(K::Restore) << true << "saved" << 9 << 1234 << "0:A:9";
        QTest::newRow("revert kept, another patient shown")
            << int(K::Revert) << true << "" << 9 << 4321 << "";
    }

    void settled() {
        QFETCH(int, kind);
        QFETCH(bool, kept);
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(qint32, chart);
        QFETCH(QString, steps);
        PageMemo pages;
        Show(pages, 0, Memo(7, 2, 0, "2026/12/01", "read"));
        if (!typed.isEmpty()) pages.TextChanged(0, typed);
        CommonRecord written = Memo(key, 2, 0, "2026/12/01", "saved");
        SettledSave settled{{MemoChange(MemoChangeKind(kind), key, 2, written), {}}, kept};
        QStringList got;
        for (const SettledPage& p : SettledPages(settled, pages, 0, BaseChartNo(chart))) {
            got << QStringLiteral("%1:%2:%3").arg(p.page).arg("TRAL"[int(p.step)]).arg(p.value);
            if (p.step == SettledPage::Step::TakeSaved) QCOMPARE(p.saved.RowVersion, 2);
        }
        QCOMPARE(got.join(' '), steps);
        // Nothing at all without a patient on screen.
        QVERIFY(SettledPages(settled, pages, 0, std::nullopt).empty());
    }
};

QTEST_GUILESS_MAIN(TstPageMemo)
#include "tst_page_memo.moc"
