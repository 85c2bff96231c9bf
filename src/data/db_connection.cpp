/*
 * Opens, closes and runs statements on one connection to the system database, either a SQLite file
 * or a PostgreSQL server, sending each call to SqlitePath or ServerPath by the connection's
 * engine. OpenDbConnection registers a uniquely named QtSql connection, opens it through the
 * engine's path and then records engine, target and person. Release undoes all of that, and
 * OpenDbConnection calls it first, so one DbConnection can be reopened. A file's transaction state
 * is kept here in inTransaction_, while a server's begin and commit are left to ServerPath. The
 * rest converts values between the program's forms and the database's: NULL for empty text and
 * dates, short dates, person texts and a fast UTF-8 decoder.
 */
#include "data/db_connection.h"

#include <pwd.h>
#include <unistd.h>

#include <QDate>
#include <QSqlDriver>
#include <QSqlRecord>
#include <QUuid>
#include <atomic>

#include "core/app_error.h"
#include "data/engine_paths.h"
#include "data/japanese_date.h"

namespace ondrel {

// Computed once per process: the passwd name of the real user id, or the USER variable when
// getpwuid finds no entry; later calls return the cached text even if the environment changes.
QString OsAccount() {
    static const QString account = [] {
        if (const passwd* pw = getpwuid(getuid())) return QString::fromLocal8Bit(pw->pw_name);
        return qEnvironmentVariable("USER");
    }();
    return account;
}

std::chrono::milliseconds ConnectionLimits::ServerDeadline() const {
    using namespace std::chrono_literals;
    // Example: busyTimeout 5000 ms and answerMargin 3000 ms give 8000 ms when serverDeadline is
    // set; without it the result is 0 ms, read as no deadline.
    return serverDeadline ? busyTimeout + answerMargin : 0ms;
}

QString PersonWith(const QString& signedIn, const QString& account) {
    // Example: signedIn "u7 A B" and account "acct" give "u7 A B (acct)"; an empty signedIn gives
    // just "acct".
    return signedIn.isEmpty() ? account : signedIn + QStringLiteral(" (") + account + u')';
}

QString PersonName(const QString& person) {
    QString signedIn = person;
    // A trailing " (account)" is cut only when the parenthesis opens after the first character and
    // the text ends with ')', so a bare account containing " (" is kept whole.
    if (const qsizetype open = person.lastIndexOf(QStringLiteral(" ("));
        open > 0 && person.endsWith(u')'))
        signedIn = person.left(open);
    // Example: "u7 A B (acct)" becomes "u7 A B", then "A B" after the first space; "acct" has no
    // space and is returned as is.
    const qsizetype space = signedIn.indexOf(u' ');
    return space > 0 && space + 1 < signedIn.size() ? signedIn.mid(space + 1) : signedIn;
}

// Joins whoever the session set through ActAs with the login or OS account found when the
// connection was opened.
QString DbConnection::Person() const { return PersonWith(actingAs_, person_); }

DbConnection::~DbConnection() { Release(); }

bool DbConnection::IsOpen() const { return HoldsConnection() && Database().isOpen(); }

// Passing false looks the registered connection up without opening it again.
QSqlDatabase DbConnection::Database() const { return QSqlDatabase::database(name_, false); }

void DbConnection::Release() noexcept {
    if (name_.isEmpty()) return;
    {
        // The handle lives in its own block so it is destroyed before removeDatabase; QtSql warns
        // when a connection is removed while a QSqlDatabase still refers to it.
        QSqlDatabase db = Database();
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(name_);
    // Only the per-open state is reset; limits, login and the acting person are kept for a reopen.
    name_.clear();
    target_ = DbTarget();
    person_.clear();
    inTransaction_ = false;
    deferred_.clear();
    serverTransaction_ = false;
}

void DbConnection::RollbackAndClose() noexcept {
    // Engine and path are read before Release clears the target, since Settle needs the file path
    // afterwards.
    const bool file = HoldsConnection() && engine_ == Engine::SQLite;
    const QString path = target_.Text();
    // A server's transaction whose BEGIN still waits was never begun there.
    if (IsOpen() && inTransaction_ && (engine_ == Engine::SQLite || serverTransaction_)) {
        QSqlQuery q(Database());
        q.exec(QStringLiteral("ROLLBACK"));  // failure ignored: nothing more can be done
    }
    Release();
    // Settle runs only after this connection has let go of the file.
    if (file) SqlitePath::Settle(path, limits_.busyTimeout);
}

bool OpenDbConnection(const DbTarget& target, DbConnection& cn, bool allowEmptyFile) {
    cn.Release();
    const bool server = target.IsServer();
    if (server && !target.Server()) return false;  // not a URI this program accepts
    const QString driver = server ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    // A fresh UUID name keeps several DbConnection objects apart in QtSql's global connection
    // registry.
    cn.name_ = QStringLiteral("ondrel-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, cn.name_);
    if (!db.isValid())
        throw AppError(err::CannotCreateObject, driver + QStringLiteral(" driver missing"));
    const bool open = server ? ServerPath::Open(*target.Server(), db, cn.Limits(), cn.login_.get())
                             : SqlitePath::Open(target.Text(), db, allowEmptyFile, cn.Limits());
    if (!open) return false;
    // Engine, target and person are set only after a successful open.
    cn.engine_ = server ? Engine::Postgres : Engine::SQLite;
    cn.target_ = target;
    cn.person_ = server ? ServerPath::Person(db) : OsAccount();
    return true;
}

bool OpenDbConnectionAt(const QString& systemDb, DbConnection& cn, bool allowEmptyFile) {
    return OpenDbConnection(DbTarget::Of(systemDb), cn, allowEmptyFile);
}

void CloseDbConnection(DbConnection& cn) {
    // A variable with no connection, or one whose database is already closed, is left untouched.
    if (!cn.HoldsConnection() || !cn.IsOpen()) return;
    cn.Release();
}

void BeginTransaction(DbConnection& cn) {
    RequireOpen(cn);
    if (cn.engine() == Engine::Postgres) {
        ServerPath::Begin(cn);
        return;
    }
    // BEGIN IMMEDIATE takes the write lock at once, so a second writer waits here up to
    // busyTimeout; inTransaction_ is set only after RunChange succeeds, since it throws on
    // failure.
    RunChange(cn, QStringLiteral("BEGIN IMMEDIATE"));
    cn.inTransaction_ = true;
}

void CommitTransaction(DbConnection& cn) {
    RequireOpen(cn);
    if (cn.engine() == Engine::Postgres) {
        ServerPath::Commit(cn);
        return;
    }
    RunChange(cn, QStringLiteral("COMMIT"));
    // Cleared only when COMMIT succeeds; a failed commit leaves it set, so RollbackAndClose still
    // rolls back.
    cn.inTransaction_ = false;
}

void RunLater(DbConnection& cn, const QString& sql, const QVariantList& values) {
    RequireOpen(cn);
    if (cn.engine() == Engine::Postgres) {
        ServerPath::Later(cn, sql, values);
    } else {
        // A file has no batching: the change runs at once and its row count is dropped.
        SqlitePath::Change(cn, sql, values);
    }
}

QSqlQuery RunQuery(DbConnection& cn, const QString& sql, const QVariantList& values) {
    RequireOpen(cn);
    return cn.engine() == Engine::Postgres ? ServerPath::Execute(cn, sql, values)
                                           : SqlitePath::Execute(cn, sql, values);
}

int RunChange(DbConnection& cn, const QString& sql, const QVariantList& values) {
    RequireOpen(cn);
    return cn.engine() == Engine::Postgres ? ServerPath::Change(cn, sql, values)
                                           : SqlitePath::Change(cn, sql, values);
}

void ForEachRow(DbConnection& cn, const QString& sql, const QVariantList& values,
                const std::function<void(const RowReader&)>& row) {
    RequireOpen(cn);
    if (cn.engine() == Engine::Postgres) {
        ServerPath::ForEachRow(cn, sql, values, row);
    } else {
        SqlitePath::ForEachRow(cn, sql, values, row);
    }
}

void ForEachRowAndCommit(DbConnection& cn, const QString& sql, const QVariantList& values,
                         const std::function<void(const RowReader&)>& row) {
    RequireOpen(cn);
    if (cn.engine() == Engine::Postgres) {
        ServerPath::CommitAfter(cn, sql, values, row);
        return;
    }
    // On a file the rows are all read before COMMIT runs; a throw from the read or the callback
    // leaves the transaction open.
    SqlitePath::ForEachRow(cn, sql, values, row);
    CommitTransaction(cn);
}

QVariant ValueAt(const QSqlQuery& q, int column) {
    QVariant v = q.value(column);
    // Only non-null strings read through a PostgreSQL driver go through FromServerText; SQLite
    // values and other types pass unchanged.
    if (v.typeId() == QMetaType::QString && !v.isNull() && q.driver() &&
        q.driver()->dbmsType() == QSqlDriver::PostgreSQL) {
        v = ServerPath::FromServerText(v.toString());
    }
    return v;
}

std::optional<qint64> RowReader::Whole(int column) const {
    const QVariant v = Value(column);
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    // NULL is checked apart from the conversion, so it gives nullopt whatever toLongLong reports.
    if (v.isNull() || !ok) return std::nullopt;
    return n;
}

QDate RowReader::Date(int column) const {
    const QVariant v = Value(column);
    // A QDate value is taken as is; anything else is parsed as text, and text that is no date
    // gives an invalid QDate.
    return v.typeId() == QMetaType::QDate ? v.toDate() : ParseShortDate(v.toString());
}

QVariant NamedColumns::operator[](const QString& name) const {
    // The lookup uses the record copied once at construction; q_ is a reference, so the query must
    // outlive this object.
    const int i = record_.indexOf(name);
    if (i < 0) throw AppError(err::ItemNotFound, QStringLiteral("no column ") + name);
    return ValueAt(q_, i);
}

QString TableFieldList(DbConnection& cn, const QString& table) {
    try {
        // Column names come from the table itself, so a schema that gained a
        // column is still described exactly.
        QSqlRecord rec = cn.Database().record(table);
        // A table the driver cannot find gives an empty record, hence an empty list.
        if (rec.isEmpty()) return {};
        QStringList names;
        for (int i = 0; i < rec.count(); ++i) names << rec.fieldName(i);
        return names.join(QStringLiteral(", "));
    } catch (...) {
        return {};
    }
}

QString TextFromUtf8(const char* bytes, qsizetype size) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    // A text starting with a byte-order mark goes to fromUtf8 so the result matches it exactly.
    if (size >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF)
        return QString::fromUtf8(bytes, size);
    QString out(size, Qt::Uninitialized);  // never more characters than bytes
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    qsizetype n = 0;
    for (qsizetype i = 0; i < size;) {
        const unsigned b = in[i];
        if (b < 0x80) {
            o[n++] = char16_t(b);
            ++i;
        } else if (b >= 0xC2 && b < 0xE0 && i + 1 < size && (in[i + 1] & 0xC0) == 0x80) {
            o[n++] = char16_t(((b & 0x1F) << 6) | (in[i + 1] & 0x3F));
            i += 2;
        } else if (b >= 0xE0 && b < 0xF0 && i + 2 < size && (in[i + 1] & 0xC0) == 0x80 &&
                   (in[i + 2] & 0xC0) == 0x80) {
            // Example: bytes E3 81 82 give (3 << 12) | (1 << 6) | 2 = 0x3042.
            const unsigned c = ((b & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F);
            // Overlong forms and lone surrogates are Qt's to replace.
            if (c < 0x800 || (c >= 0xD800 && c < 0xE000)) return QString::fromUtf8(bytes, size);
            o[n++] = char16_t(c);
            i += 3;
        } else {
            // A four-byte lead, a stray continuation byte or a sequence cut off at the end
            // restarts the whole decode in fromUtf8, dropping the partial output.
            return QString::fromUtf8(bytes, size);
        }
    }
    // n counts the UTF-16 units written, each from at least one byte, so n never exceeds size and
    // truncate only shrinks.
    out.truncate(n);
    return out;
}

QString NullToEmpty(const QVariant& value) {
    if (value.isNull()) return {};
    if (value.typeId() == QMetaType::QDate) return ShortDate(value.toDate());
    return value.toString();
}

QVariant SqlText(const QString& value) {
    // Empty text becomes a null variant of string type, so the bound value is SQL NULL.
    return value.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(value);
}

QVariant SqlDate(const QString& shortDate) {
    if (shortDate.isEmpty()) return QVariant(QMetaType(QMetaType::QDate));
    const QDate d = ParseShortDate(shortDate);
    // A non-empty text that is no date throws TypeMismatch instead of being stored as NULL.
    if (!d.isValid()) throw AppError(err::TypeMismatch, QStringLiteral("not a date: ") + shortDate);
    return d;
}

bool HoldsTable(DbConnection& cn, const QString& table) {
    bool holds = false;
    // On PostgreSQL to_regclass resolves the name on the search path and gives NULL when absent;
    // on SQLite names in sqlite_master are compared lowercased. Either query gives one row, and
    // holds stays false if none comes.
    ForEachRow(cn,
               cn.engine() == Engine::Postgres
                   ? QStringLiteral("Select to_regclass(?) Is Not Null")
                   : QStringLiteral("Select Count(*) > 0 From sqlite_master Where type = 'table' "
                                    "And lower(name) = lower(?)"),
               {table.toLower()}, [&](const RowReader& r) { holds = r.Value(0).toBool(); });
    return holds;
}

}  // namespace ondrel
