#pragma once

#include <QString>

namespace ondrel {
class AppError;
class DbConnection;
}  // namespace ondrel

// What every job of ondrel-db shares: opening its target and telling a failure.
namespace ondrel::tool {

// "(number) text" of a failure.
QString Describe(const AppError& e);
// Opens a file or a server's database (an older file brought up to date);
// the message for the user when it cannot.
QString OpenTarget(const QString& target, DbConnection& cn);
// After a failed transaction: rolled back, and what the user is told.
QString RolledBack(DbConnection& cn, const QString& what, const AppError& e,
                   bool withDetail = false);
// A job's failure as the user is told it: a busy database in its own words,
// any other after `what` with its number and detail.
QString Told(const QString& what, const AppError& e);
// Whether a server's database already holds the program's tables.
bool HoldsTables(DbConnection& cn);

}  // namespace ondrel::tool
