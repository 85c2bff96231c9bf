#pragma once

#include <QDate>
#include <QString>
#include <optional>
#include <vector>

#include "core/records.h"

namespace ondrel {

struct AppContext;
class DbConnection;

// The patient with the full chart number n; nullopt when the patient is not
// registered or the database cannot be opened.
[[nodiscard]] std::optional<PatientInfo> LookUpPatient(AppContext& ctx, FullChartNo n);
// Every registered patient, by chart number.
std::vector<PatientInfo> ReadAllPatients(DbConnection& cn);
// The row of 医院情報; a database that cannot be opened is a failure.
ClinicInfo LoadClinicInfo(AppContext& ctx);

// 12345 → "1234-5", 7 → "0-7".
QString FormatKarteNo(FullChartNo n);
// A chart number as a person writes it: "1234-5" (one digit after the
// hyphen) or "12345"; nullopt for anything else.
std::optional<FullChartNo> ParseKarteNo(const QString& text);

// Who a chart number names, as a tool reads it: the patient with that full
// number, else (a base number alone) the patients it may mean.
struct ChartNamed {
    std::optional<PatientInfo> patient;
    std::vector<PatientInfo> withBase;  // when no patient has the full number
};
ChartNamed PatientsNamed(AppContext& ctx, FullChartNo n);
ChartNamed PatientsNamed(DbConnection& cn, FullChartNo n);
// The patients a base number alone may mean, for the user: 「1234-5 山田　太郎、…」.
QString ListPatients(const std::vector<PatientInfo>& patients);
// Completed years from birth to asOf; empty when either is not a date.
QString AgeText(const QString& birth, const QDate& asOf);
QString AgeText(const QString& birth, const QString& asOf);

}  // namespace ondrel
