/*
 * Reads patients and the clinic's own row from the system database and converts chart numbers
 * between their stored whole-number form and the hyphenated text people write. PatientAt is the
 * one place where a 患者マスター row becomes a PatientInfo, and the full list, the single lookup and
 * PatientsNamed all go through it. LookUpPatient goes through WithSystemDbIfOpen, while
 * LoadClinicInfo and the AppContext form of PatientsNamed go through WithSystemDb. A full chart
 * number keeps the branch as its last decimal digit, so 12345 is base 1234 with branch 5.
 */
#include "data/patient_lookup.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSqlQuery>
#include <limits>

#include "core/app_context.h"
#include "data/db_connection.h"
#include "data/japanese_date.h"
#include "data/system_db.h"

namespace ondrel {

namespace {

// The current row's patient; `n` when given, else the row's chart number.
PatientInfo PatientAt(const NamedColumns& field, std::optional<FullChartNo> given = {}) {
    // Each column is looked up by its UTF-8 name, and NULL becomes an empty string, so a missing
    // value leaves a field empty rather than null.
    auto text = [&](const char* column) { return NullToEmpty(field[QString::fromUtf8(column)]); };
    // When the caller passes the number it searched for, that number is stored instead of the one
    // read back from the row.
    const FullChartNo n = given.value_or(FullChartNo(field[QStringLiteral("カルテ番号")].toInt()));
    PatientInfo p;
    p.ChartNo = n;
    p.Name = text("氏名");
    p.Kana = text("フリガナ");
    const QString sex = text("性別コード");
    // Code "1" gives 男性 and "2" gives 女性; any other code, empty included, leaves Sex empty.
    p.Sex = sex == u"1" ? QStringLiteral("男性") : sex == u"2" ? QStringLiteral("女性") : QString();
    // The birth date is built from the era name, year, month and day columns; when EraDate yields
    // nothing, BirthDate stays empty.
    const auto birth = EraDate(text("年号"), text("生年"), text("月"), text("日"));
    p.BirthDate = birth ? FormatEraShort(*birth) : QString();
    p.Tel = text("TEL");
    p.BaseNo = BaseOf(n);
    p.ZipCode = text("郵便番号");
    // The two address columns are joined with no separator between them.
    p.Address = text("住所１") + text("住所２");
    p.Job = text("職業");
    return p;
}

}  // namespace

std::vector<PatientInfo> ReadAllPatients(DbConnection& cn) {
    std::vector<PatientInfo> patients;
    QSqlQuery q = RunQuery(cn, QStringLiteral("Select * From 患者マスター Order By カルテ番号"));
    // The column lookup is built once from the query and reused for every row the loop reads.
    const NamedColumns field(q);
    while (q.next()) patients.push_back(PatientAt(field));
    return patients;
}

std::optional<PatientInfo> LookUpPatient(AppContext& ctx, FullChartNo n) {
    const auto found = WithSystemDbIfOpen(ctx, [&](DbConnection& cn) -> std::optional<PatientInfo> {
        QSqlQuery q = RunQuery(
            cn, QStringLiteral("Select * From 患者マスター Where (カルテ番号 = ?)"), {n.value});
        if (!q.next()) return std::nullopt;
        return PatientAt(NamedColumns(q), n);
    });
    // found is empty when the database could not be opened, and value_or folds that case into the
    // same nullopt as an unregistered patient.
    return found.value_or(std::nullopt);
}

ChartNamed PatientsNamed(DbConnection& cn, FullChartNo n) {
    ChartNamed named;
    QSqlQuery q =
        RunQuery(cn, QStringLiteral("Select * From 患者マスター Where カルテ番号 = ?"), {n.value});
    if (q.next()) {
        named.patient = PatientAt(NamedColumns(q), n);
        return named;
    }
    // Releases the first result before q is reused for the base-number search.
    q.finish();
    // The search below reaches n*10+9, so n is capped at max/10 - 1 to keep that sum inside
    // qint32; negative numbers get no base search. Example: n = 1234 searches 12340 through 12349.
    if (n.value < 0 || n.value > std::numeric_limits<qint32>::max() / 10 - 1) return named;
    q = RunQuery(cn,
                 QStringLiteral("Select * From 患者マスター Where カルテ番号 Between ? And ? "
                                "Order By カルテ番号"),
                 {n.value * 10, n.value * 10 + 9});
    const NamedColumns field(q);
    while (q.next()) named.withBase.push_back(PatientAt(field));
    return named;
}

ChartNamed PatientsNamed(AppContext& ctx, FullChartNo n) {
    return WithSystemDb(ctx, [&](DbConnection& cn) { return PatientsNamed(cn, n); });
}

QString ListPatients(const std::vector<PatientInfo>& patients) {
    QStringList shown;
    // Each patient is shown as "1234-5 氏名", and the entries are joined with 、.
    for (const PatientInfo& p : patients) shown << FormatKarteNo(p.ChartNo) + u' ' + p.Name;
    return shown.join(QStringLiteral("、"));
}

std::optional<FullChartNo> ParseKarteNo(const QString& text) {
    const QString t = text.trimmed();
    // Accepts one to nine digits, optionally followed by a hyphen and exactly one digit;
    // surrounding spaces were already trimmed.
    static const QRegularExpression kForm(QStringLiteral("^([0-9]{1,9})(?:-([0-9]))?$"));
    const auto m = kForm.match(t);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    // With a branch the value is base*10+branch, so "1234-5" becomes 12345; without one the digits
    // are the full number, so "12345" is also 12345. The arithmetic is done in qint64 so that nine
    // digits times ten cannot overflow before the check.
    const qint64 n = m.captured(2).isEmpty()
                         ? m.captured(1).toLongLong(&ok)
                         : m.captured(1).toLongLong(&ok) * 10 + m.captured(2).toInt();
    // Values beyond qint32 are rejected; for example "999999999-9" gives 9999999999, which is
    // refused.
    if (!ok || n > std::numeric_limits<qint32>::max()) return std::nullopt;
    return FullChartNo(qint32(n));
}

ClinicInfo LoadClinicInfo(AppContext& ctx) {
    // Pending events other than user input are processed first, and only when an application
    // object exists.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return WithSystemDb(ctx, [&](DbConnection& cn) {
        ClinicInfo c;
        QSqlQuery q = RunQuery(cn, QStringLiteral("Select * From 医院情報"));
        // When the table has no row, every field of the returned ClinicInfo keeps its default.
        if (q.next()) {
            const NamedColumns field(q);
            auto text = [&](const char* column) {
                return NullToEmpty(field[QString::fromUtf8(column)]);
            };
            c.ClinicName = text("医院名称");
            c.ClinicZip = text("医院郵便番号");
            c.ClinicAddress = text("医院所在地");
            c.ClinicTel = text("医院電話番号");
            c.ClinicFax = text("医院FAX番号");
            c.Doctor = text("管理医師");
        }
        return c;
    });
}

QString FormatKarteNo(FullChartNo chart) {
    const qint64 n = chart.value;
    // a is the floor of n/10 for negative numbers too, so b always lies in 0…9. Example: 12345
    // gives "1234-5"; -3 gives a = -((3+9)/10) = -1 and b = 7, so "-1-7".
    const qint64 a = n >= 0 ? n / 10 : -((-n + 9) / 10);  // rounded down
    const qint64 b = n - 10 * a;
    return QString::number(a) + u'-' + QString::number(b);
}

QString AgeText(const QString& birth, const QDate& asOf) {
    const auto b = ParseDateText(birth);
    // Returns empty when the birth text does not parse or asOf is invalid.
    if (!b || !asOf.isValid()) return {};
    int age = asOf.year() - b->year();
    // One year is taken off while the birthday has not yet come in asOf's year; born on month 5
    // day 10 and measured on month 5 day 9, the age is one less than the difference of the years.
    if (asOf.month() < b->month() || (asOf.month() == b->month() && asOf.day() < b->day())) --age;
    return QString::number(age);
}

QString AgeText(const QString& birth, const QString& asOf) {
    const auto d = ParseDateText(asOf);
    // asOf text is parsed the same way as the birth text; an unparsable asOf gives empty.
    return d ? AgeText(birth, *d) : QString();
}

}  // namespace ondrel
