/*
 * Tests patient and clinic lookups against a throwaway database. Each `lookUp` row inserts one
 * 患者マスター record through `TestDbProgram::Exec` and checks how `LookUpPatient` renders the sex code,
 * the era-based birth date and the two address columns. The other tests cover a chart that is
 * absent, a database that cannot be opened, a dropped column, the clinic row read by
 * `LoadClinicInfo`, and written chart numbers going through `ParseKarteNo` and back through
 * `FormatKarteNo`. Every test builds its own `TestDbProgram`, so no rows carry over between tests.
 */
#include <QtTest>

#include "data/patient_lookup.h"
#include "test_db.h"

using namespace ondrel;
using namespace ondrel::test;

class TstPatientLookup : public QObject {
    Q_OBJECT
  private slots:
    void lookUp_data();
    void lookUp();
    void notFoundLeavesNothingBehind();
    void unopenableDatabaseIsNotFound();
    void missingColumnEndsThroughErrorReport();
    void clinicInfo();
    void chartNumberAsWritten_data();
    void chartNumberAsWritten();
};

void TstPatientLookup::lookUp_data() {
    // The nine values bind by position to the nine `?` placeholders of the Insert in `lookUp`, so
    // the order here must follow that column list.
    QTest::addColumn<QVariantList>(
        "row");  // カルテ番号, 氏名, 性別コード, 年号, 生年, 月, 日, 住所１, 住所２
    QTest::addColumn<QStringList>("expected");  // Name, Sex, BirthDate, Address
    QTest::newRow("male, S45/3/12")
        << QVariantList{500, "甲", "1", "S", "45", "3", "12", "東京都", "渋谷区"}
        << QStringList{"甲", "男性", "S45/3/12", "東京都渋谷区"};
    // Integer columns and the numeric era code 4 are read like their text forms: the expected
    // values show sex 2 becoming 女性 and era 4 giving the H prefix.
    QTest::newRow("female, numeric era code and integer columns")
        << QVariantList{501, "乙", 2, "4", 4, 2, 29, "東京都", QVariant()}
        << QStringList{"乙", "女性", "H4/2/29", "東京都"};
    // An unknown sex code (3) and an impossible month (13) do not fail the lookup; they leave Sex
    // and BirthDate empty, and two NULL address parts leave Address empty.
    QTest::newRow("sex 3, month 13")
        << QVariantList{502, "丙", "3", "S", "45", "13", "1", QVariant(), QVariant()}
        << QStringList{"丙", "", "", ""};
    // With every column NULL except 住所２, a patient is still returned, and the address is that
    // second part alone.
    QTest::newRow("NULL sex and birth")
        << QVariantList{503,        QVariant(), QVariant(), QVariant(), QVariant(),
                        QVariant(), QVariant(), QVariant(), "2丁目"}
        << QStringList{"", "", "", "2丁目"};
    // The era is written as 平成, but year 31 month 5 day 1 falls after the era change, so the date
    // is shown as R1/5/1.
    QTest::newRow("old era written after the change")
        << QVariantList{504, "丁", "2", "平成", "31", "5", "1", "", ""}
        << QStringList{"丁", "女性", "R1/5/1", ""};
}

void TstPatientLookup::lookUp() {
    QFETCH(QVariantList, row);
    QFETCH(QStringList, expected);
    TestDbProgram p;
    p.Exec(
        "Insert Into 患者マスター (カルテ番号, 氏名, 性別コード, 年号, 生年, 月, 日, 住所１, "
        "住所２) "
        "Values (?,?,?,?,?,?,?,?,?)",
        row);
    // The chart number comes from the row itself, so the lookup must hit exactly the record that
    // was just inserted.
    const auto found = LookUpPatient(*p.ctx, FullChartNo(row[0].toInt()));
    QVERIFY(found);
    const auto& pt = *found;
    QCOMPARE(pt.ChartNo.value, row[0].toInt());
    // BaseNo drops the last digit of the chart number: 500 gives 50 and 504 gives 50.
    QCOMPARE(pt.BaseNo.value, row[0].toInt() / 10);
    QCOMPARE((QStringList{pt.Name, pt.Sex, pt.BirthDate, pt.Address}), expected);
}

void TstPatientLookup::notFoundLeavesNothingBehind() {
    TestDbProgram p;
    const auto found = LookUpPatient(*p.ctx, FullChartNo(12345));
    QVERIFY(found);
    QCOMPARE(found->Name, QStringLiteral("山田　太郎"));
    QCOMPARE(found->Kana, QStringLiteral("ヤマダ タロウ"));
    QCOMPARE(found->Tel, QStringLiteral("03-1111-2222"));
    QCOMPARE(found->ZipCode, QStringLiteral("150-0001"));
    QCOMPARE(found->Job, QStringLiteral("会社員"));
    QCOMPARE(found->BaseNo, BaseChartNo(1234));
    QVERIFY(!LookUpPatient(*p.ctx, FullChartNo(99999)));
    // Chart 7 has a single digit, so its base number is 7 / 10 = 0.
    QCOMPARE(LookUpPatient(*p.ctx, FullChartNo(7))->BaseNo, BaseChartNo(0));
    // Neither a found chart nor a missing chart shows the user any prompt.
    QVERIFY(p.prompter.shown.empty());
}

void TstPatientLookup::unopenableDatabaseIsNotFound() {
    TestDbProgram p;
    // With SystemDB pointing at a folder the database cannot be opened; the lookup then reports
    // "not found" and shows nothing.
    p.ctx->settings.SystemDB = p.Root();  // a folder
    QVERIFY(!LookUpPatient(*p.ctx, FullChartNo(12345)));
    QVERIFY(p.prompter.shown.empty());
    // The clinic read at start-up has no such leniency.
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, LoadClinicInfo(*p.ctx));
}

void TstPatientLookup::missingColumnEndsThroughErrorReport() {
    TestDbProgram p;
    // Without the 職業 column the lookup query fails. This must end the program through the error
    // report, and the assertion below requires the parenthesised code in that report's text.
    p.Exec("Alter Table 患者マスター Drop Column 職業");
    QVERIFY_THROWS_EXCEPTION(ProgramEnded, (void)LookUpPatient(*p.ctx, FullChartNo(12345)));
    QVERIFY(p.prompter.shown.back().text.contains(QStringLiteral("(3265)")));
}

void TstPatientLookup::clinicInfo() {
    TestDbProgram p;
    // A new database already holds one clinic row, and all of its fields are empty.
    QCOMPARE(LoadClinicInfo(*p.ctx).ClinicName, QString());  // a new database's row is empty
    p.Exec(
        "Update 医院情報 Set 医院名称 = 'みどり内科', 医院FAX番号 = '03-0000-0000', 管理医師 = "
        "'緑川'");
    const ClinicInfo c = LoadClinicInfo(*p.ctx);
    QCOMPARE(c.ClinicName, QStringLiteral("みどり内科"));
    QCOMPARE(c.ClinicFax, QStringLiteral("03-0000-0000"));
    QCOMPARE(c.Doctor, QStringLiteral("緑川"));
    // The Update did not set the phone column, so it stays an empty string.
    QCOMPARE(c.ClinicTel, QString());
}

void TstPatientLookup::chartNumberAsWritten_data() {
    QTest::addColumn<QString>("text");
    // A value of -1 means `ParseKarteNo` must return nothing for the text.
    QTest::addColumn<int>("chart");  // -1: not a chart number
    QTest::newRow("with the hyphen") << "1234-5" << 12345;
    QTest::newRow("digits") << "12345" << 12345;
    // Spaces around the text are ignored: " 1014-5 " parses to 10145.
    QTest::newRow("spaces around") << " 1014-5 " << 10145;
    QTest::newRow("branch of one digit only") << "1234-56" << -1;
    QTest::newRow("two hyphens") << "1-2-3" << -1;
    QTest::newRow("negative") << "-12345" << -1;
    QTest::newRow("letters") << "12a45" << -1;
    QTest::newRow("empty") << "" << -1;
    // 9999999999 does not fit in an int, so it is refused rather than wrapped.
    QTest::newRow("too large") << "999999999-9" << -1;
    // The largest int, 2147483647, is still accepted when it is written with the hyphen before its
    // last digit.
    QTest::newRow("largest") << "214748364-7" << 2147483647;
}

void TstPatientLookup::chartNumberAsWritten() {
    QFETCH(QString, text);
    QFETCH(int, chart);
    const auto n = ParseKarteNo(text);
    QCOMPARE(n ? n->value : -1, chart);
    // A parsed number must survive formatting and parsing again unchanged.
    if (n) QCOMPARE(ParseKarteNo(FormatKarteNo(*n))->value, chart);
}

QTEST_GUILESS_MAIN(TstPatientLookup)
#include "tst_patient_lookup.moc"
