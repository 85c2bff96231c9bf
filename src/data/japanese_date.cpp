/*
 * Converts between QDate and Japanese era dates, and parses the short stored forms "yyyy-MM-dd"
 * and "yyyy/MM/dd". Era first days, letters and names are not written in the code: they are read
 * once from ICU's Japanese calendar by bisection and cached in a static table that every era
 * lookup and formatter uses. ParseShortDate tries a fixed-position fast path before falling back
 * to ParseDateText, which accepts a four-digit year or an era letter or name, followed by year,
 * month and day. If ICU cannot create the calendar the table is empty and every era operation
 * gives nothing.
 */
#include "data/japanese_date.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QRegularExpression>
#include <array>
#include <memory>
#include <vector>

namespace ondrel {

namespace {

struct Era {
    QDate start;
    QString letter;  // M T S H R
    QString name;    // 明治 大正 昭和 平成 令和
};

constexpr double kMsPerDay = 86400000.0;
constexpr qint64 kUnixEpochJulianDay = 2440588;

// ICU's UDate is milliseconds since the Unix epoch, so a QDate becomes midnight GMT of its day;
// example: 1970-01-02 gives 1 × 86400000.
UDate ToUDate(const QDate& d) { return double(d.toJulianDay() - kUnixEpochJulianDay) * kMsPerDay; }

std::unique_ptr<icu::Calendar> JapaneseCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(
        icu::TimeZone::getGMT()->clone(), icu::Locale("ja_JP@calendar=japanese"), status));
    return U_SUCCESS(status) ? std::move(cal) : nullptr;
}

int EraOf(icu::Calendar& cal, const QDate& d) {
    UErrorCode status = U_ZERO_ERROR;
    cal.setTime(ToUDate(d), status);
    return cal.get(UCAL_ERA, status);
}

QString FormatWith(icu::Calendar& cal, const char* pattern, const QDate& d) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(icu::UnicodeString(pattern), icu::Locale("ja_JP@calendar=japanese"),
                              status);
    if (U_FAILURE(status)) return {};
    fmt.setCalendar(cal);
    icu::UnicodeString out;
    fmt.format(ToUDate(d), out, status);
    // UnicodeString holds UTF-16, so its buffer is copied straight into the QString.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

// The modern eras (明治 on) as ICU knows them: their first days found by
// bisection over the calendar, letters and names from its formats.
std::vector<Era> LoadEras() {
    std::vector<Era> eras;
    auto cal = JapaneseCalendar();
    if (!cal) return eras;
    const QDate first(1868, 1, 1);
    const QDate last(2200, 12, 31);
    // 1868-01-01 still falls in the era before, so a day of 1869 picks out the first era taken.
    const int firstEra = EraOf(*cal, QDate(1869, 1, 1));  // 明治
    const int lastEra = EraOf(*cal, last);
    for (int e = firstEra; e <= lastEra; ++e) {
        qint64 lo = first.toJulianDay(), hi = last.toJulianDay();
        // Finds the first day whose era is at least e; eras only rise with time, so that is era
        // e's first day. About 17 steps cover the range.
        while (lo < hi) {
            const qint64 mid = (lo + hi) / 2;
            if (EraOf(*cal, QDate::fromJulianDay(mid)) >= e)
                hi = mid;
            else
                lo = mid + 1;
        }
        const QDate start = QDate::fromJulianDay(lo);
        // The narrow era pattern "GGGGG" gives the letter and the full pattern "GGGG" the name.
        eras.push_back({start, FormatWith(*cal, "GGGGG", start), FormatWith(*cal, "GGGG", start)});
    }
    return eras;
}

const std::vector<Era>& Eras() {
    static const std::vector<Era> eras = LoadEras();
    return eras;
}

const Era* EraForDay(const QDate& d) {
    const auto& eras = Eras();
    for (auto it = eras.rbegin(); it != eras.rend(); ++it) {
        // Searched from the latest era back; days before the first era's start give nullptr.
        if (d >= it->start) return &*it;
    }
    return nullptr;
}

const Era* EraByDesignation(const QString& raw) {
    // NFKC turns full-width digits and letters into ASCII, so full-width "R" or "5" match as the
    // plain ones do.
    const QString e = raw.normalized(QString::NormalizationForm_KC).trimmed();
    if (e.isEmpty()) return nullptr;
    const auto& eras = Eras();
    bool isCode = false;
    const int code = e.toInt(&isCode);  // chart systems' codes: 1 明治 … 5 令和
    // Codes count from the table's first entry: "5" selects eras[4]; codes out of range give
    // nullptr.
    if (isCode) return code >= 1 && code <= int(eras.size()) ? &eras[code - 1] : nullptr;
    for (const auto& era : eras) {
        // The letter is compared without case, the name exactly.
        if (e.compare(era.letter, Qt::CaseInsensitive) == 0 || e == era.name) return &era;
    }
    return nullptr;
}

std::optional<int> WholeNumber(const QString& text) {
    const QString t = text.normalized(QString::NormalizationForm_KC).trimmed();
    // One to four digits after NFKC, so toInt cannot overflow.
    static const QRegularExpression kDigits(QStringLiteral("^\\d{1,4}$"));
    if (!kDigits.match(t).hasMatch()) return std::nullopt;
    return t.toInt();
}

// Example: an era starting 2019-05-01 gives year 1 for 2019 and year 2 for 2020.
int YearInEra(const Era& era, const QDate& d) { return d.year() - era.start.year() + 1; }

}  // namespace

namespace {

// The fast path's forms, "yyyy-MM-dd" and "yyyy/MM/dd", from ten characters;
// `matched` tells whether they were of that form (the date may still be invalid).
template <typename Char>
QDate ShortDateFast(const Char* text, bool* matched) {
    *matched = false;
    // The separator must stand at positions 4 and 7 and be the same there, '-' or '/'; mixed
    // separators fall to the slow path. Example: "2024-03-05" gives v = {2024, 3, 5}.
    if (text[4] != text[7] || (text[4] != Char('-') && text[4] != Char('/'))) return {};
    int v[3] = {0, 0, 0};
    const int start[3] = {0, 5, 8}, len[3] = {4, 2, 2};
    for (int f = 0; f < 3; ++f) {
        for (int i = start[f]; i < start[f] + len[f]; ++i) {
            const auto c = text[i];
            if (c < Char('0') || c > Char('9')) return {};
            v[f] = v[f] * 10 + int(c - Char('0'));
        }
    }
    *matched = true;
    // Matched even when the date is invalid, so "2024-02-30" returns an invalid QDate without
    // trying the slow path.
    return QDate(v[0], v[1], v[2]);
}

}  // namespace

QDate ParseShortDate(const QString& text) {
    // Fast path for the stored form "yyyy-MM-dd" and the memory form "yyyy/MM/dd":
    // the date list and the history parse one per row.
    if (text.size() == 10) {
        bool matched = false;
        const QDate d = ShortDateFast(text.utf16(), &matched);
        if (matched) return d;
    }
    auto d = ParseDateText(text);
    return d ? *d : QDate();
}

// `ten` must point at ten readable bytes; its length is not checked here.
QDate ShortDateFromBytes(const char* ten) {
    bool matched = false;
    const QDate d = ShortDateFast(ten, &matched);
    return matched ? d : QDate();
}

std::optional<QDate> EraDate(const QString& era, const QString& year, const QString& month,
                             const QString& day) {
    const Era* e = EraByDesignation(era);
    auto y = WholeNumber(year), m = WholeNumber(month), d = WholeNumber(day);
    if (!e || !y || !m || !d || *y < 1) return std::nullopt;
    // Era year 1 is the era's start year. Example: year 6 of an era starting in 2019 is 2019 + 6 -
    // 1 = 2024.
    const QDate date(e->start.year() + *y - 1, *m, *d);
    // A day before the era's first day, such as 1/1 of year 1 of an era starting in May, is
    // rejected.
    if (!date.isValid() || date < e->start) return std::nullopt;
    return date;
}

QString FormatEraShort(const QDate& date) {
    const Era* e = date.isValid() ? EraForDay(date) : nullptr;
    if (!e) return {};
    // Example: 2024-03-05 in an era starting 2019 with letter R gives "R6/3/5".
    return e->letter + QString::number(YearInEra(*e, date)) + u'/' + QString::number(date.month()) +
           u'/' + QString::number(date.day());
}

QString FormatEraLong(const QDate& date) {
    const Era* e = date.isValid() ? EraForDay(date) : nullptr;
    if (!e) return {};
    return e->name + QString::number(YearInEra(*e, date)) + u'年' + QString::number(date.month()) +
           u'月' + QString::number(date.day()) + u'日';
}

std::optional<QDate> ParseDateText(const QString& text) {
    static const QRegularExpression kForm(QStringLiteral(
        "^\\s*(\\D*?)\\s*(\\d{1,4})\\s*[/\\-]\\s*(\\d{1,2})\\s*[/\\-]\\s*(\\d{1,2})\\s*$"));
    const auto m = kForm.match(text.normalized(QString::NormalizationForm_KC));
    if (!m.hasMatch()) return std::nullopt;
    if (m.captured(1).isEmpty()) {
        // Without an era the year needs four digits, so "24/3/5" is rejected instead of read as
        // year 24.
        if (m.captured(2).size() < 4) return std::nullopt;
        const QDate d(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
    }
    // Era by letter or name only: in a text a code digit cannot be told from the year.
    bool isCode = false;
    m.captured(1).toInt(&isCode);
    if (isCode) return std::nullopt;
    // The prefix goes to EraDate as the era's letter or name; an unknown prefix gives nullopt.
    return EraDate(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
}

}  // namespace ondrel
