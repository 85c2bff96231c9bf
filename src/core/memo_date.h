#pragma once

#include <QDate>
#include <QString>

namespace ondrel {

// Dates in memory travel as "yyyy/MM/dd".
QString ShortDate(const QDate& date);

// "2015/03/12 (木)": the form of the date list, the history and the range report.
QString DateWithWeekday(const QDate& date);

}  // namespace ondrel
