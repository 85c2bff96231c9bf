/*
 * Helpers shared by the command-line jobs: they open a database target and turn a failure into the
 * text the user is told. RolledBack and Told both let a DatabaseBusy give its own message; any
 * other error comes after the caller's prefix in Describe's form, with its detail appended.
 */
#include "admin/tool_common.h"

#include <QSqlQuery>

#include "core/app_error.h"
#include "core/db_target.h"
#include "data/db_connection.h"
#include "data/session.h"

namespace ondrel::tool {

QString Describe(const AppError& e) {
    return QStringLiteral("(%1) %2").arg(e.number()).arg(ErrorText(e.number()));
}

QString OpenTarget(const QString& target, DbConnection& cn) {
    try {
        // A false return without a throw falls to the cannot-open message naming the target. An
        // older file is upgraded only once it has opened.
        if (OpenDbConnectionAt(target, cn)) {
            UpgradeOlderFile(cn);
            return {};
        }
    } catch (const DatabaseBusy& e) {
        return e.UserMessage();
    }
    return QStringLiteral("データベースを開けません: ") + target;
}

QString RolledBack(DbConnection& cn, const QString& what, const AppError& e, bool withDetail) {
    cn.RollbackAndClose();
    if (const auto* busy = dynamic_cast<const DatabaseBusy*>(&e)) return what + busy->UserMessage();
    return what + Describe(e) + (withDetail ? u' ' + e.detail() : QString());
}

QString Told(const QString& what, const AppError& e) {
    if (const auto* busy = dynamic_cast<const DatabaseBusy*>(&e)) return busy->UserMessage();
    return what + Describe(e) + u' ' + e.detail();
}

bool HoldsTables(DbConnection& cn) {
    QSqlQuery q = RunQuery(cn, QStringLiteral("SELECT to_regclass('tbldatcommon') IS NOT NULL"));
    // to_regclass gives NULL for a missing table, so the one row reads false; no row at all also
    // counts as not holding.
    return q.next() && q.value(0).toBool();
}

}  // namespace ondrel::tool
