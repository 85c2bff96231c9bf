#include "core/memo_date.h"

#include <array>

namespace ondrel {

namespace {

// "yyyy/MM/dd (d)" written by hand: the date list and the history make one
// per memo, and QDate::toString with a pattern costs several times more.
QString DateText(const QDate& date, bool withWeekday) {
    static constexpr std::array<char16_t, 7> kDays{u'月', u'火', u'水', u'木', u'金', u'土', u'日'};
    if (!date.isValid()) return {};
    char16_t buf[14] = {};
    const int parts[3] = {date.year(), date.month(), date.day()};
    const int pos[3] = {0, 5, 8}, len[3] = {4, 2, 2};
    for (int f = 0; f < 3; ++f) {
        int n = parts[f];
        for (int i = pos[f] + len[f] - 1; i >= pos[f]; --i, n /= 10)
            buf[i] = char16_t(u'0' + n % 10);
    }
    buf[4] = buf[7] = u'/';
    buf[10] = u' ';
    buf[11] = u'(';
    buf[12] = kDays[date.dayOfWeek() - 1];
    buf[13] = u')';
    return QString(reinterpret_cast<const QChar*>(buf), withWeekday ? 14 : 10);
}

}  // namespace

QString ShortDate(const QDate& date) { return DateText(date, false); }

QString DateWithWeekday(const QDate& date) { return DateText(date, true); }

}  // namespace ondrel
