/*
 * Checks the Japanese calendar helpers and the chart number formatting through data-driven cases.
 * EraDate takes the era, year, month and day as text, and its result is shown through
 * FormatEraShort, so each row states both whether a date exists and which era it lands in. Other
 * tests tie the weekday, long and short formats together by round trip and compare the fixed-width
 * byte reader for stored dates with ParseShortDate. Further tests pin AgeText at birthday
 * boundaries and on bad input, and split full chart numbers into a base and a last digit.
 */
#include <QtTest>

#include "data/japanese_date.h"
#include "data/patient_lookup.h"

using namespace ondrel;

class TstJapaneseDate : public QObject {
    Q_OBJECT
  private slots:
    void eraDate_data();
    void eraDate();
    void formats_data();
    void formats();
    void storedDates_data();
    void storedDates();
    void ageText_data();
    void ageText();
    void chartNumbers();
};

void TstJapaneseDate::eraDate_data() {
    QTest::addColumn<QString>("era");
    QTest::addColumn<QString>("y");
    QTest::addColumn<QString>("m");
    QTest::addColumn<QString>("d");
    QTest::addColumn<QString>("expected");  // "ge/m/d" of the day, or empty when not a date
    // The era may be given as a letter, its name, a numeric code, in lower case or at full width,
    // and every spelling of the same day must come out as S45/3/12.
    QTest::newRow("S45/3/12") << "S"
                              << "45"
                              << "3"
                              << "12"
                              << "S45/3/12";
    QTest::newRow("era name") << "昭和"
                              << "45"
                              << "3"
                              << "12"
                              << "S45/3/12";
    QTest::newRow("era code 3") << "3"
                                << "45"
                                << "3"
                                << "12"
                                << "S45/3/12";
    QTest::newRow("lower-case letter") << "s"
                                       << "45"
                                       << "3"
                                       << "12"
                                       << "S45/3/12";
    QTest::newRow("full-width letter and digits") << "Ｓ"
                                                  << "４５"
                                                  << "０３"
                                                  << "１２"
                                                  << "S45/3/12";
    // At era boundaries, a year past an era's last day rolls over into the next era, while a day
    // before an era's first day has no date at all.
    QTest::newRow("S64/1/7 last day of 昭和") << "S"
                                              << "64"
                                              << "1"
                                              << "7"
                                              << "S64/1/7";
    // S64 is 1989, and 1989/1/8 falls after the last 昭和 day, so it is reported as H1/1/8.
    QTest::newRow("S64/1/8 past the era's end") << "S"
                                                << "64"
                                                << "1"
                                                << "8"
                                                << "H1/1/8";
    QTest::newRow("H1/1/8 first day of 平成") << "H"
                                              << "1"
                                              << "1"
                                              << "8"
                                              << "H1/1/8";
    // The same year and day under the later era is refused, since the date comes before that era
    // began.
    QTest::newRow("H1/1/7 before 平成") << "H"
                                        << "1"
                                        << "1"
                                        << "7"
                                        << "";
    QTest::newRow("H31/4/30 last day of 平成") << "H"
                                               << "31"
                                               << "4"
                                               << "30"
                                               << "H31/4/30";
    // H31 is 2019, and 2019/5/1 is already 令和, so it becomes R1/5/1.
    QTest::newRow("H31/5/1 is R1/5/1") << "H"
                                       << "31"
                                       << "5"
                                       << "1"
                                       << "R1/5/1";
    QTest::newRow("R1/5/1 first day of 令和") << "R"
                                              << "1"
                                              << "5"
                                              << "1"
                                              << "R1/5/1";
    QTest::newRow("R1/4/30 before 令和") << "令和"
                                         << "1"
                                         << "4"
                                         << "30"
                                         << "";
    QTest::newRow("T1/7/30 first day of 大正") << "T"
                                               << "1"
                                               << "7"
                                               << "30"
                                               << "T1/7/30";
    QTest::newRow("T1/7/29 before 大正") << "T"
                                         << "1"
                                         << "7"
                                         << "29"
                                         << "";
    QTest::newRow("M45/7/29 last day of 明治") << "M"
                                               << "45"
                                               << "7"
                                               << "29"
                                               << "M45/7/29";
    QTest::newRow("S1/12/25 first day of 昭和") << "S"
                                                << "1"
                                                << "12"
                                                << "25"
                                                << "S1/12/25";
    QTest::newRow("S1/12/24 before 昭和") << "S"
                                          << "1"
                                          << "12"
                                          << "24"
                                          << "";
    // Code 2 is 大正, one below code 3 for 昭和.
    QTest::newRow("T15/12/24 last day of 大正") << "2"
                                                << "15"
                                                << "12"
                                                << "24"
                                                << "T15/12/24";
    // Year 0 is refused rather than read as the year before 1.
    QTest::newRow("S0/5/1") << "S"
                            << "0"
                            << "5"
                            << "1"
                            << "";
    // Fields are checked against the real calendar, so 2/30 and month 13 both fail.
    QTest::newRow("S45/2/30") << "S"
                              << "45"
                              << "2"
                              << "30"
                              << "";
    QTest::newRow("month 13") << "S"
                              << "45"
                              << "13"
                              << "1"
                              << "";
    // H4 is 1992, a leap year, and H5 is 1993, which is not.
    QTest::newRow("H4/2/29 leap day") << "H"
                                      << "4"
                                      << "2"
                                      << "29"
                                      << "H4/2/29";
    QTest::newRow("H5/2/29 no leap day") << "H"
                                         << "5"
                                         << "2"
                                         << "29"
                                         << "";
    // Unknown letters, code 6 and an empty era all fail.
    QTest::newRow("unknown era letter") << "X"
                                        << "5"
                                        << "1"
                                        << "1"
                                        << "";
    QTest::newRow("era code 6") << "6"
                                << "5"
                                << "1"
                                << "1"
                                << "";
    QTest::newRow("empty era") << ""
                               << "5"
                               << "1"
                               << "1"
                               << "";
    // Only Arabic digits, half or full width, are read, so kanji numerals fail.
    QTest::newRow("year not a number") << "S"
                                       << "四五"
                                       << "1"
                                       << "1"
                                       << "";
    QTest::newRow("empty day") << "S"
                               << "45"
                               << "3"
                               << ""
                               << "";
}

void TstJapaneseDate::eraDate() {
    QFETCH(QString, era);
    QFETCH(QString, y);
    QFETCH(QString, m);
    QFETCH(QString, d);
    QFETCH(QString, expected);
    const auto date = EraDate(era, y, m, d);
    // A refused date maps to the empty string, so refusal rows compare like any other row.
    QCOMPARE(date ? FormatEraShort(*date) : QString(), expected);
}

void TstJapaneseDate::formats_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("weekday");
    QTest::addColumn<QString>("era");
    // DateWithWeekday zero-pads the month and day, while FormatEraLong does not.
    QTest::newRow("2015-03-12") << QDate(2015, 3, 12) << "2015/03/12 (木)"
                                << "平成27年3月12日";
    QTest::newRow("2024-04-01") << QDate(2024, 4, 1) << "2024/04/01 (月)"
                                << "令和6年4月1日";
    // The first year of an era is written with the numeral 1.
    QTest::newRow("first year is 1") << QDate(2019, 5, 1) << "2019/05/01 (水)"
                                     << "令和1年5月1日";
    QTest::newRow("sunday") << QDate(1989, 1, 8) << "1989/01/08 (日)"
                            << "平成1年1月8日";
}

void TstJapaneseDate::formats() {
    QFETCH(QDate, date);
    QFETCH(QString, weekday);
    QFETCH(QString, era);
    QCOMPARE(DateWithWeekday(date), weekday);
    QCOMPARE(FormatEraLong(date), era);
    // ShortDate and ParseShortDate must round-trip every row.
    QCOMPARE(ParseShortDate(ShortDate(date)), date);
}

// A row's date read from its stored bytes is the date ParseShortDate reads
// from the same text; anything else is left to ParseShortDate (invalid here).
void TstJapaneseDate::storedDates_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QDate>("fromBytes");
    // The byte reader accepts both the dash form and the slash form.
    QTest::newRow("stored form") << "2024-04-01" << QDate(2024, 4, 1);
    QTest::newRow("memory form") << "2024/04/01" << QDate(2024, 4, 1);
    QTest::newRow("no such day") << "2024-02-30" << QDate();
    // The same separator must sit at both positions.
    QTest::newRow("mixed separators") << "2024-04/01" << QDate();
    QTest::newRow("not digits") << "2024-0a-01" << QDate();
    QTest::newRow("other separator") << "2024.04.01" << QDate();
    // left(10) leaves ten characters, but each full-width digit takes three bytes in UTF-8, so the
    // text is 18 bytes long and the byte reader is skipped.
    QTest::newRow("full-width digits") << QStringLiteral("２０２４-04-01").left(10) << QDate();
}

void TstJapaneseDate::storedDates() {
    QFETCH(QString, stored);
    QFETCH(QDate, fromBytes);
    const QByteArray bytes = stored.toUtf8();
    // The byte reader takes exactly ten bytes, so any other length goes straight to an invalid
    // date.
    const QDate read = bytes.size() == 10 ? ShortDateFromBytes(bytes.constData()) : QDate();
    QCOMPARE(read, fromBytes);
    // Only valid reads are cross-checked, since anything else is left to ParseShortDate.
    if (read.isValid()) QCOMPARE(ParseShortDate(stored), read);
}

void TstJapaneseDate::ageText_data() {
    QTest::addColumn<QString>("birth");
    QTest::addColumn<QString>("asOf");
    QTest::addColumn<QString>("age");
    // S45 is 1970, and 2015 less 1970 is 45, less one until the birthday, so 3/11 gives 44 and
    // 3/12 gives 45.
    QTest::newRow("day before birthday") << "S45/3/12"
                                         << "2015/03/11"
                                         << "44";
    QTest::newRow("birthday") << "S45/3/12"
                              << "2015/03/12"
                              << "45";
    // A 29 Feb birthday (H4, 1992) counts in a common year only from 1 March: 2001 less 1992 is 9,
    // so 28 Feb still gives 8.
    QTest::newRow("29 Feb, 28 Feb of a common year") << "H4/2/29"
                                                     << "2001/02/28"
                                                     << "8";
    QTest::newRow("29 Feb, 1 Mar of a common year") << "H4/2/29"
                                                    << "2001/03/01"
                                                    << "9";
    // Birth may also be given in slash form. Born 2016/05/01 and asked on 2015/06/01, the
    // birthday's month and day have passed, so 2015 less 2016 gives -1 with no clamping.
    QTest::newRow("born after the reference") << "2016/05/01"
                                              << "2015/06/01"
                                              << "-1";
    // If either date fails to parse, the result is the empty string, not 0.
    QTest::newRow("birth not a date") << "S45/13/1"
                                      << "2015/03/12"
                                      << "";
    QTest::newRow("empty birth") << ""
                                 << "2015/03/12"
                                 << "";
    QTest::newRow("reference not a date") << "S45/3/12"
                                          << "abc"
                                          << "";
}

void TstJapaneseDate::ageText() {
    QFETCH(QString, birth);
    QFETCH(QString, asOf);
    QFETCH(QString, age);
    QCOMPARE(AgeText(birth, asOf), age);
}

void TstJapaneseDate::chartNumbers() {
    // The last decimal digit of the full number goes after the dash and the rest is the base, so
    // 12345 splits into 1234 and 5, and a single digit has base 0.
    const struct {
        qint32 n;
        const char* formatted;
        qint32 base;
    } cases[] = {{5, "0-5", 0},
                 {10, "1-0", 1},
                 {12345, "1234-5", 1234},
                 {7, "0-7", 0},
                 {2147483647, "214748364-7", 214748364}};
    for (const auto& c : cases) {
        QCOMPARE(FormatKarteNo(FullChartNo(c.n)), QString::fromUtf8(c.formatted));
        QCOMPARE(BaseOf(FullChartNo(c.n)).value, c.base);
    }
}

QTEST_GUILESS_MAIN(TstJapaneseDate)
#include "tst_japanese_date.moc"
