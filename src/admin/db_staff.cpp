// ondrel-db staff: who may sign in, and with what role.
#include <QSqlQuery>
#include <functional>

#include "admin/db_tool.h"
#include "admin/tool_common.h"
#include "core/app_error.h"
#include "core/db_target.h"
#include "data/db_connection.h"
#include "data/server_records.h"
#include "data/staff.h"
#include "data/tables.h"

namespace ondrel::tool {

namespace {

// One change of the staff table in its own transaction; `change` returns
// the message for the user when it refuses.
QString ChangeStaff(const QString& file, const std::function<QString(DbConnection&)>& change) {
    // The order is: open, check a server's sign-in function outside the transaction, begin, run
    // the staff statements, apply the change, update the server's sign-in state, commit. A refusal
    // from `change` rolls back, so nothing it did before refusing is kept.
    DbConnection cn;
    if (const QString error = OpenTarget(file, cn); !error.isEmpty()) return error;
    try {
        const bool server = cn.engine() == Engine::Postgres;
        // A server database made by an older version has no people's rights
        // to give: its owner runs init again first.
        if (server) {
            // to_regproc gives null when no function of that name exists.
            QSqlQuery q =
                RunQuery(cn, QStringLiteral("Select to_regproc('ondrel_sign_in_on') Is Not Null"));
            if (!q.next() || !q.value(0).toBool()) {
                cn.RollbackAndClose();
                return QStringLiteral(
                    "このシステムデータベースは古い形式です。先に ondrel-db init をもう一度"
                    "実行して下さい（表とデータはそのまま、職員をサーバーのログインにする"
                    "仕組みが加わります）。");
            }
        }
        BeginTransaction(cn);
        for (const QString& sql : tables::StaffStatements()) RunChange(cn, sql);
        if (const QString refused = change(cn); !refused.isEmpty()) {
            cn.RollbackAndClose();
            return refused;
        }
        // The workstations' own login keeps its rights only while nobody
        // has to sign in.
        if (server) RunChange(cn, ServerSignInState());
        CommitTransaction(cn);
    } catch (const AppError& e) {
        return RolledBack(cn, QStringLiteral("職員を登録できません: "), e, true);
    }
    return {};
}

QString UnknownLogin(const QString& login) {
    return QStringLiteral("職員ID「%1」は登録されていません。").arg(login);
}

QString UnknownRole(const QString& role) {
    return QStringLiteral("役割「%1」はありません（doctor, nurse, clerk, admin のいずれか）。")
        .arg(role);
}

// Changes one column of a person who is there; 1 row or "unknown". On a
// server, `onServer` then changes their login the same way.
QString SetStaffColumn(const QString& file, const QString& login, const QString& column,
                       const QVariant& value,
                       const std::function<void(DbConnection&)>& onServer = {}) {
    // The column name is placed into the SQL itself, not bound, so only the fixed names passed by
    // this file's callers belong there. Anything other than exactly one updated row reports an
    // unknown login, and ChangeStaff rolls back.
    return ChangeStaff(file, [&](DbConnection& cn) {
        const int rows = RunChange(
            cn, QStringLiteral("Update tblMasStaff Set %1 = ? Where Login = ?").arg(column),
            {value, login});
        if (rows != 1) return UnknownLogin(login);
        if (cn.engine() == Engine::Postgres && onServer) onServer(cn);
        return QString();
    });
}

// Embedded double quotes are doubled: a"b becomes "a""b".
QString Identifier(const QString& login) {
    return u'"' + QString(login).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Embedded single quotes are doubled: O'Brien becomes 'O''Brien'.
QString Literal(const QString& text) {
    return u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
}

// On a server each person is a login of the server in their role's group.
// A login of the server that is not one of ours (another program's, the
// owner's) is never taken over.
QString ServerLoginProblem(DbConnection& cn, const QString& login) {
    QStringList groups;
    for (const char* g : kServerRoleGroups) groups << Literal(QLatin1String(g));
    QSqlQuery q = RunQuery(
        cn,
        QStringLiteral(
            "Select Exists (Select 1 From pg_roles Where rolname = ?), "
            "Exists (Select 1 From pg_auth_members m Join pg_roles g On g.oid = m.roleid "
            "Join pg_roles u On u.oid = m.member Where u.rolname = ? And g.rolname In (%1))")
            .arg(groups.join(u',')),
        {login, login});
    // The first column tells whether a login of that name exists, and the second whether it
    // belongs to one of our role groups. Only an existing login outside our groups is refused. A
    // new name, or one of our own people, passes.
    if (q.next() && q.value(0).toBool() && !q.value(1).toBool())
        return QStringLiteral(
                   "データベースサーバーに同じ名前のログイン「%1」が既にあるため、"
                   "この職員IDは使えません。")
            .arg(login);
    return {};
}

// The person's group is their role's alone.
void SetServerRole(DbConnection& cn, const QString& login, const QString& role) {
    QStringList groups;
    for (const char* g : kServerRoleGroups) groups << Literal(QLatin1String(g));
    // Revokes every one of our role groups the login holds, then grants the one for `role`. Groups
    // not in kServerRoleGroups are left alone.
    RunChange(cn, QStringLiteral("DO $$ DECLARE g text; BEGIN FOR g IN SELECT r.rolname FROM "
                                 "pg_auth_members m JOIN pg_roles r ON r.oid = m.roleid JOIN "
                                 "pg_roles u ON u.oid = m.member WHERE u.rolname = %1 AND "
                                 "r.rolname IN (%2) LOOP EXECUTE format('REVOKE %I FROM %I', g, "
                                 "%1); END LOOP; END $$")
                      .arg(Literal(login), groups.join(u',')));
    RunChange(cn, QStringLiteral("GRANT %1 TO %2").arg(ServerRoleGroup(role), Identifier(login)));
}

// The password as the server keeps it (SCRAM), made here: the password
// itself is in no statement and no server log.
void SetServerPassword(DbConnection& cn, const QString& login, const QByteArray& password,
                       bool create) {
    // CREATE only when `create` is set and no such role exists. Otherwise the existing login's
    // password is replaced with ALTER.
    const QString verifier = ServerPasswordVerifier(cn, login, password);
    const bool exists = [&] {
        QSqlQuery q =
            RunQuery(cn, QStringLiteral("Select 1 From pg_roles Where rolname = ?"), {login});
        return q.next();
    }();
    RunChange(cn, QStringLiteral("%1 ROLE %2 LOGIN PASSWORD %3")
                      .arg(create && !exists ? QStringLiteral("CREATE") : QStringLiteral("ALTER"),
                           Identifier(login), Literal(verifier)));
}

}  // namespace

QString StaffAdd(const QString& file, const QString& login, const QString& name,
                 const QString& role, const QByteArray& password) {
    // Every check runs before the database is opened. The hash is made only for a file, and a
    // server row stores null.
    if (const QString p = StaffLoginProblem(login); !p.isEmpty()) return p + u'。';
    if (const QString p = StaffNameProblem(name); !p.isEmpty()) return p + u'。';
    if (!StaffRoleNamed(role)) return UnknownRole(role);
    if (const QString p = PasswordProblem(password, login); !p.isEmpty()) return p + u'。';
    const QString hash = DbTarget::Of(file).IsServer() ? QString() : HashPassword(password);
    return ChangeStaff(file, [&](DbConnection& cn) {
        if (FindStaff(cn, login))
            return QStringLiteral("職員ID「%1」は既に登録されています。").arg(login);
        const bool server = cn.engine() == Engine::Postgres;
        // On a server the login is checked, then created with its password and group. The staff
        // row is written after that, all inside ChangeStaff's transaction.
        if (server) {
            if (QString p = ServerLoginProblem(cn, login); !p.isEmpty()) return p;
            SetServerPassword(cn, login, password, true);
            SetServerRole(cn, login, role);
        }
        RunChange(cn,
                  QStringLiteral("Insert Into tblMasStaff (Login, Name, Role, Active, "
                                 "PasswordHash) Values (?, ?, ?, 1, ?)"),
                  {login, name, role, server ? QVariant() : QVariant(hash)});
        return QString();
    });
}

// The output is tab-separated with a header line. A row that has a problem shows no role, and its
// state names the problem.
QString StaffList(const QString& file, QString* table) {
    DbConnection cn;
    if (const QString error = OpenTarget(file, cn); !error.isEmpty()) return error;
    try {
        QString out = QStringLiteral("職員ID\t氏名\t役割\t状態\n");
        for (const StaffRow& r : ReadStaff(cn)) {
            const QString state = !r.problem.isEmpty() ? QStringLiteral("使えません（") +
                                                             r.problem + QStringLiteral("）")
                                  : r.member.active ? QStringLiteral("有効")
                                                    : QStringLiteral("無効");
            out +=
                QStringList{r.member.login, r.member.name,
                            r.problem.isEmpty() ? StaffRoleName(r.member.role) : QString(), state}
                    .join(u'\t') +
                u'\n';
        }
        *table = out;
    } catch (const AppError& e) {
        return Told(QStringLiteral("読めませんでした: "), e);
    }
    return {};
}

// Sets Active to 0. On a server the person's login also loses LOGIN.
QString StaffDisable(const QString& file, const QString& login) {
    return SetStaffColumn(file, login, QStringLiteral("Active"), 0, [&](DbConnection& cn) {
        RunChange(cn, QStringLiteral("ALTER ROLE %1 NOLOGIN").arg(Identifier(login)));
    });
}

QString StaffSetPassword(const QString& file, const QString& login, const QByteArray& password) {
    if (const QString p = PasswordProblem(password, login); !p.isEmpty()) return p + u'。';
    if (DbTarget::Of(file).IsServer()) {
        // A person made before staff were the server's logins gets theirs now.
        return ChangeStaff(file, [&](DbConnection& cn) {
            const std::optional<StaffRow> row = FindStaff(cn, login);
            if (!row) return UnknownLogin(login);
            if (QString p = ServerLoginProblem(cn, login); !p.isEmpty()) return p;
            SetServerPassword(cn, login, password, true);
            if (!row->member.active)
                RunChange(cn, QStringLiteral("ALTER ROLE %1 NOLOGIN").arg(Identifier(login)));
            if (row->problem.isEmpty()) SetServerRole(cn, login, StaffRoleName(row->member.role));
            return QString();
        });
    }
    // On a file, only the stored hash changes.
    return SetStaffColumn(file, login, QStringLiteral("PasswordHash"), HashPassword(password));
}

// The role name is checked before the database is opened. On a server the person's group follows
// the new role in the same transaction.
QString StaffSetRole(const QString& file, const QString& login, const QString& role) {
    if (!StaffRoleNamed(role)) return UnknownRole(role);
    return SetStaffColumn(file, login, QStringLiteral("Role"), role,
                          [&](DbConnection& cn) { SetServerRole(cn, login, role); });
}

}  // namespace ondrel::tool
