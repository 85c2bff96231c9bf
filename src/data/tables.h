#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "core/records.h"

namespace ondrel {

enum class Engine { SQLite, Postgres };

}  // namespace ondrel

namespace ondrel::tables {

// The one place for the tables' names, columns, shared orderings and the
// statements the two engines write differently.

// A column's type as both engines and the chain's digest see it.
enum class ColumnType { Integer, Date, Text };
struct Column {
    QString name;
    ColumnType type;
};

// tblDatCommon: one row a memo.
QString TextColumn(int category);  // LText000 … LText006
// Every column after MainKey, typed, in table order (RowVersion last): the
// one list from which select lists, inserts, the server functions'
// parameters and the digest's memo fields are made.
const std::vector<Column>& MemoColumns();
// Every column after MainKey, in table order: what an insert binds.
const QStringList& MemoValueColumns();
// "Insert Into tblDatCommon (FormCode, …, LText006) Values (?, …) Returning
// MainKey": the key the engine gave this very row.
const QString& MemoInsert();
// The same with the key given (a copy or an import keeps its keys).
const QString& MemoInsertKeyed();
// Newest first; equal dates: the later key first. Oldest first is its reverse.
const QString& MemoOrderNewestFirst();
const QString& MemoOrderOldestFirst();

// tblMasSystemA: category names and use flags.
QString NameColumn(int category);   // Name01 … Name07
QString CheckColumn(int category);  // Check02 … Check07 for 1 … 6

// The chart system's tables, read only.
const QStringList& PatientColumns();
const QStringList& ClinicColumns();

// tblDatRevision: every change of a memo, append-only, chained by digests.
// The memo's columns as a revision keeps them, in this order.
const QStringList& RevisionMemoColumns();
// The fields a revision's digest is taken over, in order: the previous
// digest, the memo's key, the action, when, who, where, then the memo's
// columns. The program's digest and the server's SQL are both made from it.
const std::vector<Column>& RevisionDigestFields();
// What a revision adds for a confirmation, an amendment or an approval
// (NULL otherwise): the amended memo's key, the reason, the doctor. They
// enter the digest only when one of them is set, so older rows keep theirs.
const std::vector<Column>& RevisionNoteFields();
// Those columns added to a table made before they existed.
QStringList RevisionNoteColumns(Engine engine);
// A confirmed memo's row refuses any change or removal, whoever asks.
inline constexpr char kConfirmAction[] = "confirm";
// A doctor's approval of a memo written on their behalf: it confirms it too.
inline constexpr char kApproveAction[] = "approve";
// The actions that make a memo final, as an SQL list: 'confirm', 'approve'.
QString FinalActions();
QStringList ConfirmedGuard(Engine engine);
// tblAccessLog: who worked on which patient, when.

// tblMasStaff: who may sign in (made when missing: a database made before
// it existed gains it with the first person).
QStringList StaffStatements();

// The statements that lay out an empty system database.
QStringList SchemaStatements(Engine engine);
// The revision and access-log tables alone (a file made before they existed
// gains them).
QStringList RecordStatements(Engine engine);
// The database's clock as text "yyyy-MM-dd hh:mm:ss.zzz" (a server's own
// clock, not the workstation's).
QString NowExpression(Engine engine);
// Taken before the last digest is read, so two writers never chain to the same row.
// Takes the chain's lock for the rest of the transaction (the owner's
// tools; the server's functions take it themselves).
QStringList HoldRevisionChain(Engine engine);
// Waits until no writer holds it (a workstation, which may not take it).
QStringList WaitForRevisionChain(Engine engine);
// The highest key an imported memo may have: 147 million keys stay above
// it for new memos (decades of a busy clinic), where a memo's key has 32 bits.
inline constexpr qint32 kMaxImportedMemoKey = 2'000'000'000;
// A file's user_version once it has the record tables: set by the schema
// and by the one-time upgrade, so that tables lost later are not re-made.
inline constexpr int kRecordsFileVersion = 1;
// After rows came in with their keys: the next key the engine gives follows them.
QStringList AfterKeyedInsert(Engine engine);

}  // namespace ondrel::tables
