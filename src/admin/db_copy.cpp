// ondrel-db copy: a whole system database moved to another, checked before
// it is committed.
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include "admin/db_tool.h"
#include "admin/tool_common.h"
#include "core/app_error.h"
#include "core/db_target.h"
#include "data/db_connection.h"
#include "data/japanese_date.h"
#include "data/phrases.h"
#include "data/revisions.h"
#include "data/server_records.h"
#include "data/staff.h"
#include "data/stamps.h"
#include "data/tables.h"

namespace ondrel::tool {

namespace {

// One table to copy: its name, the columns read from the source and written to the target in the
// same order, and an Order By clause that is empty when the table needs no order. Because the
// Select and the Insert share the column list, each row's values line up with the Insert's marks
// by position.
struct TableCopy {
    QString table;
    QStringList columns;
    QString order;
};

// The order of this list is used: CopyDatabase pairs each entry with rows at the same index and
// takes index 0 as the memos for the digest, so tblDatCommon has to stay first. The master columns
// are the names from category 0 and the checks from category 1, so with three categories that is
// five columns.
std::vector<TableCopy> CopiedTables() {
    QStringList masterColumns;
    for (int k = 0; k < kCategoryCount; ++k) masterColumns << tables::NameColumn(k);
    for (int k = 1; k < kCategoryCount; ++k) masterColumns << tables::CheckColumn(k);
    return {
        {QStringLiteral("tblDatCommon"),
         QStringList{QStringLiteral("MainKey")} + tables::MemoValueColumns() +
             QStringList{QStringLiteral("RowVersion")},
         QStringLiteral("MainKey")},
        {QStringLiteral("tblMasSystemA"), masterColumns, QString()},
        {QStringLiteral("患者マスター"), tables::PatientColumns(), QStringLiteral("カルテ番号")},
        {QStringLiteral("医院情報"), tables::ClinicColumns(), QString()},
        {QStringLiteral("tblDatRevision"),
         QStringList{QStringLiteral("RevisionKey"), QStringLiteral("MainKey"),
                     QStringLiteral("Action"), QStringLiteral("ChangedAt"),
                     QStringLiteral("ChangedBy"), QStringLiteral("Workstation")} +
             tables::RevisionMemoColumns() +
             QStringList{QStringLiteral("PrevDigest"), QStringLiteral("Digest")} +
             [] {
                 // A confirmation's, an amendment's: part of the revision's digest.
                 QStringList notes;
                 // The note fields go after Digest, the last columns of each revision row.
                 for (const tables::Column& c : tables::RevisionNoteFields()) notes << c.name;
                 return notes;
             }(),
         QStringLiteral("RevisionKey")},
        {QStringLiteral("tblAccessLog"),
         {QStringLiteral("LogKey"), QStringLiteral("At"), QStringLiteral("Person"),
          QStringLiteral("Workstation"), QStringLiteral("KarteNo"), QStringLiteral("Action")},
         QStringLiteral("LogKey")},
        {QStringLiteral("tblMasStaff"),
         {QStringLiteral("Login"), QStringLiteral("Name"), QStringLiteral("Role"),
          QStringLiteral("Active"), QStringLiteral("PasswordHash")},
         QStringLiteral("Login")},
        // Without their keys: the target numbers them itself.
        {QStringLiteral("tblMasPhrase"),
         {QStringLiteral("Category"), QStringLiteral("SortOrder"), QStringLiteral("Phrase")},
         QStringLiteral("Category, SortOrder, PhraseKey")},
        {QStringLiteral("tblDatTimeStamp"),
         {QStringLiteral("StampKey"), QStringLiteral("RevisionKey"), QStringLiteral("Digest"),
          QStringLiteral("StampedAt"), QStringLiteral("Token")},
         QStringLiteral("StampKey")},
        {QStringLiteral("tblStampDay"),
         {QStringLiteral("Day"), QStringLiteral("Workstation"), QStringLiteral("At"),
          QStringLiteral("Problem")},
         QStringLiteral("Day")},
    };
}

// Every row of the table, each value as the program stored it; dates as dates.
std::vector<QVariantList> ReadRows(DbConnection& cn, const TableCopy& t) {
    // Builds one Select from the column list and the optional order. If the table has no CreDate
    // column, indexOf gives -1 and no value is converted. A non-null CreDate is read as text and
    // passed through ParseShortDate, so the target receives a date rather than the source's
    // string.
    std::vector<QVariantList> rows;
    QSqlQuery q = RunQuery(
        cn, QStringLiteral("Select ") + t.columns.join(u',') + QStringLiteral(" From ") + t.table +
                (t.order.isEmpty() ? QString() : QStringLiteral(" Order By ") + t.order));
    // -1 when the table has no CreDate column, so no column index matches it.
    const int date = int(t.columns.indexOf(QStringLiteral("CreDate")));
    while (q.next()) {
        QVariantList row;
        for (int c = 0; c < t.columns.size(); ++c) {
            QVariant v = ValueAt(q, c);
            if (c == date && !v.isNull()) v = ParseShortDate(v.toString());
            row << v;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// SHA-256 over every memo's columns in key order, each value as the chain
// encodes it.
QString MemoDigest(const std::vector<QVariantList>& memos) {
    // Each row's values are hashed one after another, followed by a newline that marks where the
    // row ends. The same rows in the same order give the same hex string on both sides. An empty
    // table gives the digest of no input.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QVariantList& row : memos) {
        for (const QVariant& v : row) hash.addData(DigestBytes(v));
        hash.addData("\n");
    }
    return QString::fromLatin1(hash.result().toHex());
}

// -1 when the count query returns no row. That can never pass the later check that compares the
// count with the number of copied rows.
qint64 CountRows(DbConnection& cn, const QString& table) {
    QSqlQuery q = RunQuery(cn, QStringLiteral("Select Count(*) From ") + table);
    return q.next() ? q.value(0).toLongLong() : -1;
}

}  // namespace

// Returns an empty string on success and the user's message otherwise. `report` is filled only
// when the copy has been committed. The source is opened first, so a source that cannot be opened
// ends the copy before the target is touched.
QString CopyDatabase(const QString& from, const QString& to, QString* report) {
    DbConnection source;
    if (const QString error = OpenTarget(from, source); !error.isEmpty()) return error;
    bool created = false;
    // The target is made first in two cases: a server that opens and holds no tables yet, or a
    // file path that does not exist. A server that cannot be opened here is not initialised, and
    // its error comes from the OpenTarget call below.
    if (DbTarget::Of(to).IsServer() ? [&] {
            DbConnection probe;
            return OpenTarget(to, probe).isEmpty() && !HoldsTables(probe);
        }()
                        : !QFileInfo::exists(to)) {
        if (const QString error = InitDatabase(to); !error.isEmpty()) return error;
        // Remembered so that a failed copy removes a file it created itself.
        created = true;
    }
    DbConnection target;
    if (const QString error = OpenTarget(to, target); !error.isEmpty()) return error;
    const auto all = CopiedTables();
    QStringList counts;
    QString digest;
    try {
        std::vector<std::vector<QVariantList>> rows;
        // Not in a database made before them.
        const bool staff = HoldsStaffTable(source);
        for (const TableCopy& t : all) {
            // The staff table is checked with HoldsStaffTable. Master and stamp tables are checked
            // by name, and every other table is taken to exist. A missing table yields no rows, so
            // the count check later expects 0 rows for it in the target.
            const bool missing = t.table == u"tblMasStaff" ? !staff
                                 : t.table.startsWith(u"tblMas") || t.table.contains(u"Stamp")
                                     ? !HoldsTable(source, t.table)
                                     : false;
            // rows[i] belongs to all[i] for the rest of the copy.
            rows.push_back(missing ? std::vector<QVariantList>{} : ReadRows(source, t));
        }
        // The source digest is taken before anything is written, from the memos read in MainKey
        // order.
        digest = MemoDigest(rows[0]);
        // The staff, phrase and stamp statements for the target's engine run inside the same
        // transaction, before any table is counted or filled.
        BeginTransaction(target);
        for (const QString& sql : tables::StaffStatements() +
                                      tables::PhraseStatements(target.engine()) +
                                      tables::StampStatements(target.engine()))
            RunChange(target, sql);
        // A target that already holds memos is refused, and the rollback leaves it unchanged.
        if (CountRows(target, QStringLiteral("tblDatCommon")) > 0) {
            target.RollbackAndClose();
            return QStringLiteral("コピー先には既にメモがあります。何も変更していません: ") + to;
        }
        for (size_t i = 0; i < all.size(); ++i) {
            const TableCopy& t = all[i];
            // What the target was made with (an append-only table refuses
            // even an empty delete).
            if (CountRows(target, t.table) > 0)
                RunChange(target, QStringLiteral("Delete From ") + t.table);
            QStringList marks;
            // One "?" per column, so each row's values bind by position.
            for (qsizetype c = 0; c < t.columns.size(); ++c) marks << QStringLiteral("?");
            const QString insert = QStringLiteral("Insert Into ") + t.table + QStringLiteral(" (") +
                                   t.columns.join(u',') + QStringLiteral(") Values (") +
                                   marks.join(u',') + u')';
            // -1 for every table without a PasswordHash column, and then rows pass through
            // unchanged.
            const int hash = int(t.columns.indexOf(QStringLiteral("PasswordHash")));
            // The row is taken by value, so clearing or rewriting the hash never changes rows[i],
            // which the count check still uses.
            for (QVariantList row : rows[i]) {
                // A server keeps no hash (it checks the password itself: each
                // person has theirs set there); a file's copy of a server's
                // people has none to take, and they set theirs on the file.
                if (hash >= 0)
                    row[hash] = target.engine() == Engine::Postgres
                                    ? QVariant()
                                    : QVariant(row[hash].toString());
                RunChange(target, insert, row);
            }
        }
        // Runs after every row has been inserted with its own key.
        for (const QString& sql : tables::AfterKeyedInsert(target.engine())) RunQuery(target, sql);
        // People came along: the workstations' own login loses its rights.
        if (target.engine() == Engine::Postgres) RunChange(target, ServerSignInState());
        // Checked inside the transaction: a copy that differs is never committed.
        for (size_t i = 0; i < all.size(); ++i) {
            // The count check runs per table. A table whose count differs, including a failed
            // count of -1, throws, and the catch below rolls the whole copy back.
            const qint64 n = CountRows(target, all[i].table);
            if (n != qint64(rows[i].size())) {
                throw AppError(err::DatabaseBase + 1, QStringLiteral("%1: %2 rows, copied %3")
                                                          .arg(all[i].table)
                                                          .arg(rows[i].size())
                                                          .arg(n));
            }
            counts << QStringLiteral("%1 %2 行").arg(all[i].table).arg(n);
        }
        // The memos are read back from the target in key order and hashed the same way. Any value
        // the insert changed, for example a converted date that reads back differently, makes the
        // digests differ.
        const QString copied = MemoDigest(ReadRows(target, all[0]));
        if (copied != digest) {
            throw AppError(err::DatabaseBase + 1, QStringLiteral("memo digest differs"));
        }
        CommitTransaction(target);
    } catch (const AppError& e) {
        // Only a file made by this call is removed. A server database that was initialised here
        // keeps its tables.
        const QString told = RolledBack(
            target, QStringLiteral("コピーできませんでした（何も変更していません）: "), e, true);
        if (created && !DbTarget::Of(to).IsServer()) QFile::remove(to);
        return told;
    }
    // One "table n 行" entry per table joined with "、", then the source digest.
    if (report) {
        *report = counts.join(QStringLiteral("、")) +
                  QStringLiteral("\nメモのダイジェスト (SHA-256): ") + digest;
    }
    return {};
}

}  // namespace ondrel::tool
