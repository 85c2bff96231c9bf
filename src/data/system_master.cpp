/*
 * Reads and writes the single settings row of tblMasSystemA: a display name for every category and
 * an in-use flag for each category from 1 on. The connection overloads do the SQL work. The
 * AppContext overloads run them through WithSystemDb.
 */
#include "data/system_master.h"

#include <QSqlQuery>

#include "data/db_connection.h"
#include "data/system_db.h"
#include "data/tables.h"

namespace ondrel {

using tables::CheckColumn;
using tables::NameColumn;

std::optional<SystemMaster> Rtn_MasterRead(DbConnection& cn) {
    QSqlQuery q = RunQuery(cn, QStringLiteral("Select * From tblMasSystemA"));
    // An empty table gives no master at all, rather than a default one.
    if (!q.next()) return std::nullopt;
    const NamedColumns field(q);
    SystemMaster m;
    for (int k = 0; k < kCategoryCount; ++k) m.Name[k] = NullToEmpty(field[NameColumn(k)]);
    // Category 0 has no check column, so its flag keeps SystemMaster's own default. A flag is true
    // only when the stored text is exactly "1"; NULL reads as empty and gives false.
    for (int k = 1; k < kCategoryCount; ++k)
        m.Check[k] = NullToEmpty(field[CheckColumn(k)]) == u"1";
    return m;
}

// The Update has no Where clause, so it rewrites every row of the table. Names, then flags, are
// bound in the order their placeholders appear.
void Rtn_MasterWrite(DbConnection& cn, const std::array<QString, kCategoryCount>& names,
                     const std::array<bool, kCategoryCount>& inUse) {
    BeginTransaction(cn);
    QString sql = QStringLiteral("Update tblMasSystemA Set");
    QVariantList values;
    for (int k = 0; k < kCategoryCount; ++k) {
        // The first pair gets a leading space (" Name01 = ?") and each later one a comma. The
        // check loop below can always prefix a comma because the names come first.
        sql += (k == 0 ? QStringLiteral(" ") : QStringLiteral(",")) + NameColumn(k) +
               QStringLiteral(" = ?");
        values << SqlText(names[k]);
    }
    for (int k = 1; k < kCategoryCount; ++k) {
        sql += u',' + CheckColumn(k) + QStringLiteral(" = ?");
        // inUse[0] is never written, since category 0 has no check column.
        values << SqlText(inUse[k] ? QStringLiteral("1") : QStringLiteral("0"));
    }
    RunChange(cn, sql, values);
    CommitTransaction(cn);
}

std::optional<SystemMaster> Rtn_MasterRead(AppContext& ctx) {
    return WithSystemDb(ctx, [](DbConnection& cn) { return Rtn_MasterRead(cn); });
}

void Rtn_MasterWrite(AppContext& ctx, const std::array<QString, kCategoryCount>& names,
                     const std::array<bool, kCategoryCount>& inUse) {
    WithSystemDb(ctx, [&](DbConnection& cn) { Rtn_MasterWrite(cn, names, inUse); });
}

}  // namespace ondrel
