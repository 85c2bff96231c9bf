/*
 * Checks and reads the staff table, and signs people in. Small validators check logins, names and
 * passwords, and RowAt turns a tblMasStaff row into a StaffRow that carries the first problem
 * found. Sign-in takes one of two paths. On a file, Try reads the row, compares the argon2id hash
 * and counts wrong passwords in memory for each login. On PostgreSQL, TryOnServer asks the server
 * for the wait, opens a connection as the person, and has the server count and record each
 * refusal. IdleLockMinutes reads the idle-lock setting from the settings file.
 */
#include "data/staff.h"

#include <string.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlQuery>
#include <algorithm>

#include "core/app_error.h"
#include "core/ini_file.h"
#include "data/crypto_engine.h"
#include "data/db_connection.h"
#include "data/revisions.h"

namespace ondrel {

namespace {

constexpr int kLoginLimit = 32;
constexpr int kNameLimit = 64;
// Counted in UTF-16 units, checked before the minimum below.
constexpr int kPasswordLimit = 256;
// A guess at a time is slow (the hash), but eight characters is where an
// offline guess at a stolen hash stops being a matter of hours.
constexpr int kPasswordMinimum = 8;

struct RoleName {
    StaffRole role;
    const char* name;
    const char16_t* shown;
};
// Each role's stored name, as kept in tblMasStaff.Role, and its Japanese label for the screen.
constexpr RoleName kRoles[] = {{StaffRole::Doctor, "doctor", u"医師"},
                               {StaffRole::Nurse, "nurse", u"看護師"},
                               {StaffRole::Clerk, "clerk", u"事務"},
                               {StaffRole::Admin, "admin", u"管理者"}};

// The columns are read in kSelect's order, and each check runs only while no problem is set, so
// `problem` holds the first one found.
StaffRow RowAt(const QSqlQuery& q, Engine engine) {
    StaffRow r;
    r.member.login = ValueAt(q, 0).toString();
    r.member.name = ValueAt(q, 1).toString();
    const QString role = ValueAt(q, 2).toString();
    // Only exactly 1 counts as active; any other value, NULL included, reads as inactive.
    r.member.active = q.value(3).toInt() == 1;
    r.member.passwordHash = ValueAt(q, 4).toString();
    if (const auto known = StaffRoleNamed(role)) {
        r.member.role = *known;
    } else {
        r.problem = QStringLiteral("役割「%1」はありません").arg(role);
    }
    if (r.problem.isEmpty() && !StaffLoginProblem(r.member.login).isEmpty())
        r.problem = StaffLoginProblem(r.member.login);
    if (r.problem.isEmpty() && !StaffNameProblem(r.member.name).isEmpty())
        r.problem = StaffNameProblem(r.member.name);
    // A server checks the password itself and keeps no hash here.
    if (r.problem.isEmpty() && engine == Engine::SQLite &&
        !r.member.passwordHash.startsWith(QStringLiteral("$argon2id$")))
        r.problem = QStringLiteral("パスワードが登録されていません");
    return r;
}

const QString kSelect =
    QStringLiteral("Select Login, Name, Role, Active, PasswordHash From tblMasStaff");

}  // namespace

// Case-sensitive exact match; an unknown name gives nullopt, which RowAt records as a problem.
std::optional<StaffRole> StaffRoleNamed(const QString& name) {
    for (const RoleName& r : kRoles) {
        if (name == QLatin1String(r.name)) return r.role;
    }
    return std::nullopt;
}

QString StaffRoleName(StaffRole role) {
    for (const RoleName& r : kRoles) {
        if (r.role == role) return QLatin1String(r.name);
    }
    return {};
}

QString StaffRoleShown(StaffRole role) {
    for (const RoleName& r : kRoles) {
        if (r.role == role) return QString::fromUtf16(r.shown);
    }
    return {};
}

// Only Clerk may not write; each other role may.
bool StaffMayWrite(StaffRole role) { return role != StaffRole::Clerk; }

QString StaffLoginProblem(const QString& login) {
    // Built once: 1 to kLoginLimit characters from the ASCII letters, digits, dot, underscore and
    // hyphen.
    static const QRegularExpression allowed(
        QStringLiteral("^[A-Za-z0-9._-]{1,%1}$").arg(kLoginLimit));
    if (login.isEmpty()) return QStringLiteral("職員IDが空です");
    if (!allowed.match(login).hasMatch())
        return QStringLiteral("職員IDは半角の英数字と . _ - で %1 文字までです").arg(kLoginLimit);
    return {};
}

QString StaffNameProblem(const QString& name) {
    // A name of spaces alone counts as empty.
    if (name.trimmed().isEmpty()) return QStringLiteral("氏名が空です");
    if (name.size() > kNameLimit) return QStringLiteral("氏名は %1 文字までです").arg(kNameLimit);
    for (const QChar c : name) {
        // Control and format characters, and the Unicode line and paragraph separators, are all
        // refused, so a name always stays on one line.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return QStringLiteral("氏名に制御文字は使えません");
    }
    return {};
}

QString PasswordProblem(const QByteArray& password, const QString& login) {
    if (password.isEmpty()) return QStringLiteral("パスワードが空です");
    const QString text = QString::fromUtf8(password);
    // The upper limit counts UTF-16 units, while the minimum below counts code points, so a
    // character outside the BMP counts twice toward the limit but once toward the minimum.
    if (text.size() > kPasswordLimit)
        return QStringLiteral("パスワードは %1 文字までです").arg(kPasswordLimit);
    if (text.toUcs4().size() < kPasswordMinimum)
        return QStringLiteral("パスワードは %1 文字以上にして下さい").arg(kPasswordMinimum);
    // A password that differs from the login only in case is refused too.
    if (text.compare(login, Qt::CaseInsensitive) == 0)
        return QStringLiteral("職員IDと同じパスワードは使えません");
    return {};
}

namespace {
bool cheapHashes = false;
}  // namespace

void UseCheapPasswordHashesForTests() { cheapHashes = true; }

QString HashPassword(const QByteArray& password) {
    QString hash;
    // Any failure of the hash is raised as an out-of-memory error.
    if (!Crypto().hashPassword(password, cheapHashes, &hash))
        throw AppError(err::OutOfMemory, QStringLiteral("password hash"));
    return hash;
}

bool PasswordMatches(const QString& hash, const QByteArray& password) {
    // The stored hash is read as Latin-1 before the comparison.
    return Crypto().passwordMatches(hash.toLatin1(), password);
}

void WipePassword(QByteArray& password) {
    // Not optimised away as a plain memset before a free would be.
    if (!password.isEmpty()) explicit_bzero(password.data(), size_t(password.size()));
    password.clear();
}

bool HoldsStaffTable(DbConnection& cn) { return HoldsTable(cn, QStringLiteral("tblMasStaff")); }

bool SignInRequired(DbConnection& cn) {
    // A workstation's own login may learn this and nothing more.
    if (cn.engine() == Engine::Postgres) {
        // On a server, a function answers whether sign-in is on, so the workstation's login needs
        // no read of the staff table.
        QSqlQuery q = RunQuery(cn, QStringLiteral("Select ondrel_sign_in_on()"));
        return q.next() && q.value(0).toBool();
    }
    if (!HoldsStaffTable(cn)) return false;
    // On a file, sign-in is required once at least one active staff row exists; with no table, or
    // no active row, it is not.
    QSqlQuery q = RunQuery(cn, QStringLiteral("Select Count(*) From tblMasStaff Where Active = 1"));
    return q.next() && q.value(0).toLongLong() > 0;
}

std::vector<StaffRow> ReadStaff(DbConnection& cn) {
    std::vector<StaffRow> rows;
    if (!HoldsStaffTable(cn)) return rows;
    // Ordered by login; no table gives an empty list.
    QSqlQuery q = RunQuery(cn, kSelect + QStringLiteral(" Order By Login"));
    while (q.next()) rows.push_back(RowAt(q, cn.engine()));
    return rows;
}

std::optional<StaffRow> FindStaff(DbConnection& cn, const QString& login) {
    if (!HoldsStaffTable(cn)) return std::nullopt;
    QSqlQuery q = RunQuery(cn, kSelect + QStringLiteral(" Where Login = ?"), {login});
    if (!q.next()) return std::nullopt;
    return RowAt(q, cn.engine());
}

qint64 SteadyMilliseconds() {
    // The timer starts at the first call, so values only grow and are unaffected by changes to the
    // wall clock.
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

SignInCheck::SignInCheck(std::function<qint64()> nowMs)
    : nowMs_(nowMs ? std::move(nowMs) : SteadyMilliseconds) {}

namespace {

QString WaitMessage(qint64 seconds) {
    return QStringLiteral(
               "パスワードを %1 回続けて間違えたため、あと %2 秒はサインインできません。")
        .arg(SignInCheck::kTries)
        .arg(seconds);
}

const QString kWrong = QStringLiteral("職員IDまたはパスワードが違います。");

QString DisabledMessage(const QString& login) {
    return QStringLiteral("職員ID「%1」は無効になっています。管理者に連絡して下さい。").arg(login);
}

QString UnusableMessage(const QString& login, const QString& problem) {
    return QStringLiteral(
               "職員「%1」の登録が正しくないため、サインインできません（%2）。"
               "\r\n管理者に連絡して下さい。")
        .arg(login, problem);
}

// What the server said when it would not take the person's connection:
// the password (or the login) was wrong, or the login is disabled. Its
// messages, in English or in a Japanese server's words.
enum class Refusal { None, Password, Disabled };
Refusal RefusalIn(const QString& reason) {
    // The disabled phrases are checked first; matching is by substring of the server's message.
    for (const char16_t* w : {u"not permitted to log in", u"ログインが許可されていません"})
        if (reason.contains(QString::fromUtf16(w))) return Refusal::Disabled;
    for (const char16_t* w : {u"password authentication failed", u"パスワード認証に失敗",
                              u"no password supplied", u"does not exist"})
        if (reason.contains(QString::fromUtf16(w))) return Refusal::Password;
    return Refusal::None;
}

}  // namespace

SignInCheck::Result SignInCheck::TryOnServer(DbConnection& cn, const QString& login,
                                             const QByteArray& password) {
    Result r;
    // Every refusal is counted and recorded by the server, as the file's
    // are by the program; a wrong password is told with the wait it made.
    const auto refused = [&](Outcome outcome, const QString& message) {
        // The server is given the login, cut to 64 characters, and the workstation; it answers
        // whether the login is known and how many seconds the next try must wait.
        QSqlQuery q =
            RunQuery(cn, QStringLiteral("Select known, wait From ondrel_sign_in_failed(?, ?)"),
                     {login.left(64), Workstation()});
        r.outcome = outcome;
        r.message = message;
        r.recorded = true;
        if (q.next()) {
            r.knownLogin = q.value(0).toBool();
            if (outcome == Outcome::Wrong && q.value(1).toInt() > 0)
                r.message += QStringLiteral("\r\n") + WaitMessage(q.value(1).toInt());
        }
        return r;
    };
    {
        // A wait the server already holds is told before any attempt is made or counted.
        QSqlQuery q =
            RunQuery(cn, QStringLiteral("Select ondrel_sign_in_wait(?)"), {login.left(64)});
        if (q.next() && q.value(0).toInt() > 0) {
            r.outcome = Outcome::Waiting;
            r.message = WaitMessage(q.value(0).toInt());
            return r;
        }
    }
    // A malformed login or an empty password is refused without connecting, but is still recorded
    // by the server.
    if (!StaffLoginProblem(login).isEmpty() || password.isEmpty())
        return refused(Outcome::Wrong, kWrong);
    // The login is shared, so the signed-in member keeps the same credentials for the session's
    // later connections.
    auto serverLogin = std::make_shared<const ServerLogin>(login, password);
    DbConnection person;
    person.SetLimits(cn.Limits());
    person.UseLogin(serverLogin);
    try {
        // A failure to open without an exception is told as a wrong password.
        if (!OpenDbConnection(cn.Target(), person)) return refused(Outcome::Wrong, kWrong);
    } catch (const DatabaseBusy& e) {
        switch (RefusalIn(e.detail())) {
            case Refusal::Password:
                return refused(Outcome::Wrong, kWrong);
            case Refusal::Disabled:
                return refused(Outcome::Disabled, DisabledMessage(login));
            case Refusal::None:
                throw;  // the server itself: told as for any command
        }
    }
    // The row is read on the person's own connection, and success is reported only when a row is
    // found; the connection is closed before the row is judged.
    const std::optional<StaffRow> row = FindStaff(person, login);
    if (row) RunQuery(person, QStringLiteral("Select ondrel_sign_in_ok()"));
    CloseDbConnection(person);
    // A login of the server that is no person of this database.
    if (!row) return refused(Outcome::Wrong, kWrong);
    if (!row->problem.isEmpty())
        return refused(Outcome::Unusable, UnusableMessage(login, row->problem));
    if (!row->member.active) return refused(Outcome::Disabled, DisabledMessage(login));
    r.knownLogin = true;
    r.outcome = Outcome::SignedIn;
    r.member = row->member;
    // The member carries the server login, so later connections are made as this person.
    r.member.serverLogin = std::move(serverLogin);
    return r;
}

SignInCheck::Result SignInCheck::Try(DbConnection& cn, const QString& login,
                                     const QByteArray& password) {
    if (cn.engine() == Engine::Postgres) return TryOnServer(cn, login, password);
    Result r;
    // A malformed login is never looked up and is treated as unknown.
    const std::optional<StaffRow> row =
        StaffLoginProblem(login).isEmpty() ? FindStaff(cn, login) : std::nullopt;
    r.knownLogin = row.has_value();
    // Every unknown login shares the one counter under the empty key, so wrong guesses at unknown
    // names add up together.
    Count& count = counts_[row ? login : QString()];
    const qint64 now = nowMs_();
    if (count.until > now) {
        r.outcome = Outcome::Waiting;
        // Rounded up to whole seconds: 1500 ms left gives (1500 + 999) / 1000 = 2.
        r.message = WaitMessage((count.until - now + 999) / 1000);
        return r;
    }
    const auto wrong = [&] {
        // The kTries-th wrong password sets a wait of kWaitMs and starts the count again from
        // zero.
        if (++count.wrong >= kTries) {
            count.wrong = 0;
            count.until = now + kWaitMs;
        }
        r.outcome = Outcome::Wrong;
        r.message = kWrong;
        return r;
    };
    if (!row) return wrong();
    // A broken row is told, but not counted as a wrong password.
    if (!row->problem.isEmpty()) {
        r.outcome = Outcome::Unusable;
        r.message = UnusableMessage(login, row->problem);
        return r;
    }
    if (!PasswordMatches(row->member.passwordHash, password)) return wrong();
    // A right password clears the count, and a disabled login is told only after it, so a wrong
    // password for a disabled login reads as wrong.
    count = {};
    if (!row->member.active) {
        r.outcome = Outcome::Disabled;
        r.message = DisabledMessage(login);
        return r;
    }
    r.outcome = Outcome::SignedIn;
    r.member = row->member;
    return r;
}

int IdleLockMinutes(const QString& settingsFile) {
    bool ok = false;
    const int n =
        ReadIniString(settingsFile, QStringLiteral("Security"), QStringLiteral("IdleLockMinutes"))
            .trimmed()
            .toInt(&ok);
    // A missing, unreadable or negative value gives 10 minutes; 0 is kept, and the largest is
    // 1440, one day.
    if (!ok || n < 0) return 10;
    return std::min(n, 24 * 60);
}

}  // namespace ondrel
