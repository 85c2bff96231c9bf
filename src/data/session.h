#pragma once

#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/db_target.h"
#include "core/records.h"
#include "data/access_log.h"
#include "data/db_connection.h"
#include "data/memo_change.h"
#include "data/staff.h"

namespace ondrel {

struct AppContext;
class DbSession;

namespace detail {

// The command's connection when one is open or can be opened on the current
// SystemDB, else `own`; false when the database cannot be opened.
bool ConnectionFor(AppContext& ctx, DbConnection& own, DbConnection*& use);

}  // namespace detail

// A run's life with its system database: the target SystemDB names, parsed
// when its text changes rather than at every open; the server connection
// kept from one command to the next; the connection a command's procedures
// share; the access records not yet written; and which older files were
// brought up to date in this run.
class DbSession {
  public:
    const DbTarget& Target(const QString& systemDb);
    // The kept server connection is closed; the next command opens a new one
    // (the settings named another server, or a restore needs it gone).
    void CloseKept() { kept_.reset(); }

    // Who acts on this session: the person signed in (SignIn), or nobody.
    // Every connection the session hands out names them in the records, and
    // ApplyMemoChange checks their role.
    // On a server the session's connections are then made as the person
    // (their login, kept with them), so the server knows who acts.
    const Actor& Acting() const { return actor_; }
    void SignIn(const StaffMember& person);
    void SignOut();

    // The writer of memo changes on the connection's engine: chosen here
    // and nowhere else.
    RecordWriter& WriterFor(const DbConnection& cn) const;

    // The waits of the connections this session hands out.
    ConnectionLimits limits{kBusyTimeout, true, kAnswerMargin, nullptr};
    // A memo was written in this run (the daily backup follows it).
    bool memoWritten = false;
    // Oldest first; written with the next change or flush.
    std::vector<PendingAccess> pendingAccess;
    // Checked before the next save or delete, once the server answers.
    std::optional<UncertainSave> uncertainSave;

  private:
    friend class CommandConnection;
    friend bool detail::ConnectionFor(AppContext&, DbConnection&, DbConnection*&);

    std::optional<DbTarget> target_;
    Actor actor_;
    std::shared_ptr<const ServerLogin> login_;
    DbConnection* command_ = nullptr;
    std::unique_ptr<DbConnection> kept_;
    QSet<QString> upgraded_;
};

// The run's session, made at its first use.
DbSession& Session(AppContext& ctx);

// A file made by an older version gains what this one needs: the row
// version column, and the record tables with a baseline revision of each
// memo. Nothing happens on a server or on a file that has them.
void UpgradeOlderFile(DbConnection& cn);

// For the length of one user's command the data procedures share one
// connection: opening costs more than most of the statements a command runs.
// Nested scopes use the outer one. The connection holds no lock between
// statements; it is closed when the outermost scope ends.
class CommandConnection {
  public:
    explicit CommandConnection(AppContext& ctx);
    ~CommandConnection();
    CommandConnection(const CommandConnection&) = delete;
    CommandConnection& operator=(const CommandConnection&) = delete;

  private:
    DbSession& session_;
    DbConnection cn_;
    bool outermost_;
};

// Before the window opens: empty when the system database can be used, else
// the message for the user. A server is asked now (that it answers and holds
// a system database of this version; the message names it and the reason);
// a file's presence is the start-up steps' to tell, and an older file is
// brought up to date when it is first opened.
QString DatabaseStartProblem(AppContext& ctx);

}  // namespace ondrel
