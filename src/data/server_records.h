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
// The names of the functions the staff's group calls.
const QStringList& ServerRecordEntryPoints();

// Who may do what on a server. Each person is a login of the server in the
// group of their role (ondrel_doctor, ondrel_nurse, ondrel_clerk,
// ondrel_admin), each a member of ondrel_staff (reads the records, calls the
// functions) and of ondrel_users, the workstations' group, which alone may
// learn whether sign-in is on and count a wrong password. While no person is
// active (sign-in off) the workstations' group has the people's rights, as
// before staff existed. Group roles are the cluster's; the rights are the
// database's.
inline constexpr const char* kServerRoleGroups[] = {"ondrel_doctor", "ondrel_nurse", "ondrel_clerk",
                                                    "ondrel_admin"};
QString ServerRoleGroup(const QString& roleName);  // doctor → ondrel_doctor
// Run by the owner: the groups and their rights, given anew.
QStringList ServerRights();
// Gives the workstations' group the people's rights, or takes them back, as
// the staff table now says; run after every change of the staff.
QString ServerSignInState();

// The statement that writes queued views and reports ("表示", "帳票") as
// the login, with its values; at most kAccessRowsPerCall rows a call.
inline constexpr int kAccessRowsPerCall = 1000;
std::pair<QString, QVariantList> ServerAccessLog(const QStringList& at, const QList<int>& charts,
                                                 const QStringList& actions);

}  // namespace ondrel
