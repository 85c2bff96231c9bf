#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

#include "core/records.h"

namespace ondrel {

class DbConnection;

// On a server the server writes the record: a memo's change goes through
// one function owned by the database owner (SECURITY DEFINER),
// ondrel_memo_change, that takes the change's kind and appends its revision
// and its access record in the same transaction, the person being the login
// the server knows (session_user). The workstations' role may call it and
// read the tables, and change no memo or record row itself. The program's
// side of it is ServerRecordWriter (data/memo_change.h).

// Run by the owner (init, and init again on a database that has the
// tables): the functions, made anew, and who may call them.
QStringList ServerRecordFunctions();
// The names of the functions the workstations' role calls.
const QStringList& ServerRecordEntryPoints();

// The statement that writes queued views and reports ("表示", "帳票") as
// the login, with its values; at most kAccessRowsPerCall rows a call.
inline constexpr int kAccessRowsPerCall = 1000;
std::pair<QString, QVariantList> ServerAccessLog(const QStringList& at, const QList<int>& charts,
                                                 const QStringList& actions);

}  // namespace ondrel
