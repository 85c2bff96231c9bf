/*
 * Builds the column lists, SQL text and schema statements for the memo, settings, patient, clinic,
 * revision and access-log tables, for both SQLite and Postgres. MemoColumns is the root list. The
 * value columns, the revision columns, the digest fields, both inserts and the table declarations
 * are all derived from it, so their column order always agrees. Each fixed list or statement is
 * built once, on first call, in a function-local static and handed out by reference.
 * SchemaStatements gathers everything for an empty database, and the record, staff and note
 * helpers let an older database gain its missing pieces.
 */
#include "data/tables.h"

#include <utility>

#include "data/memo_search.h"
#include "data/phrases.h"
#include "data/stamps.h"

namespace ondrel::tables {

QString TextColumn(int category) {
    // Zero-padded to three digits: category 5 gives "LText005".
    return QStringLiteral("LText%1").arg(category, 3, 10, QChar(u'0'));
}

const std::vector<Column>& MemoColumns() {
    static const std::vector<Column> columns = [] {
        // The fixed leading columns come first, then one text column per category, with RowVersion
        // appended last. MemoValueColumns depends on RowVersion being the final entry.
        std::vector<Column> c{{QStringLiteral("FormCode"), ColumnType::Integer},
                              {QStringLiteral("KarteNo"), ColumnType::Integer},
                              {QStringLiteral("KarteNoBranch"), ColumnType::Integer},
                              {QStringLiteral("CreDate"), ColumnType::Date}};
        for (int k = 0; k < kCategoryCount; ++k) c.push_back({TextColumn(k), ColumnType::Text});
        c.push_back({QStringLiteral("RowVersion"), ColumnType::Integer});
        return c;
    }();
    return columns;
}

namespace {

QStringList Names(const std::vector<Column>& columns) {
    QStringList names;
    for (const Column& c : columns) names << c.name;
    return names;
}

}  // namespace

const QStringList& MemoValueColumns() {
    static const QStringList columns =
        RevisionMemoColumns().mid(0, qsizetype(MemoColumns().size()) - 1);
    return columns;
}

const QString& MemoInsert() {
    static const QString sql = [] {
        QStringList marks;
        // One "?" per value column, so the placeholders always match the column list.
        for (qsizetype i = 0; i < MemoValueColumns().size(); ++i) marks << QStringLiteral("?");
        return QStringLiteral("Insert Into tblDatCommon (") +
               MemoValueColumns().join(QStringLiteral(", ")) + QStringLiteral(") Values (") +
               marks.join(u',') + QStringLiteral(") Returning MainKey");
    }();
    return sql;
}

const QString& MemoInsertKeyed() {
    static const QString sql = [] {
        QStringList marks;
        // Two more placeholders than value columns: MainKey first and RowVersion last, matching
        // the column list built below.
        for (qsizetype i = 0; i < MemoValueColumns().size() + 2; ++i) marks << QStringLiteral("?");
        return QStringLiteral("Insert Into tblDatCommon (MainKey, ") +
               MemoValueColumns().join(QStringLiteral(", ")) +
               QStringLiteral(", RowVersion) Values (") + marks.join(u',') + u')';
    }();
    return sql;
}

const QString& MemoOrderNewestFirst() {
    // MainKey breaks ties between equal dates, so the ordering is total and stable across reads.
    static const QString order = QStringLiteral("CreDate Desc, MainKey Desc");
    return order;
}

const QString& MemoOrderOldestFirst() {
    static const QString order = QStringLiteral("CreDate Asc, MainKey Asc");
    return order;
}

QString NameColumn(int category) {
    // Numbered from 1, so category 0 gives "Name01".
    return QStringLiteral("Name%1").arg(category + 1, 2, 10, QChar(u'0'));
}

QString CheckColumn(int category) {
    // Uses the same numbering as NameColumn. Callers start at category 1, so no Check01 column is
    // ever made or read.
    return QStringLiteral("Check%1").arg(category + 1, 2, 10, QChar(u'0'));
}

const QStringList& PatientColumns() {
    // The first entry is the table's key. SchemaStatements skips it with mid(1) and declares it
    // separately as an INTEGER PRIMARY KEY.
    static const QStringList columns{
        QStringLiteral("カルテ番号"), QStringLiteral("氏名"),   QStringLiteral("フリガナ"),
        QStringLiteral("性別コード"), QStringLiteral("年号"),   QStringLiteral("生年"),
        QStringLiteral("月"),         QStringLiteral("日"),     QStringLiteral("TEL"),
        QStringLiteral("郵便番号"),   QStringLiteral("住所１"), QStringLiteral("住所２"),
        QStringLiteral("職業")};
    return columns;
}

const QStringList& ClinicColumns() {
    static const QStringList columns{QStringLiteral("医院名称"),    QStringLiteral("医院郵便番号"),
                                     QStringLiteral("医院所在地"),  QStringLiteral("医院電話番号"),
                                     QStringLiteral("医院FAX番号"), QStringLiteral("管理医師")};
    return columns;
}

const QStringList& RevisionMemoColumns() {
    // Unlike MemoValueColumns, this list keeps RowVersion at the end.
    static const QStringList columns = Names(MemoColumns());
    return columns;
}

const std::vector<Column>& RevisionDigestFields() {
    static const std::vector<Column> fields = [] {
        // The digest is taken over these fields in exactly this order, so reordering them changes
        // every digest computed from then on.
        std::vector<Column> f{{QStringLiteral("PrevDigest"), ColumnType::Text},
                              {QStringLiteral("MainKey"), ColumnType::Integer},
                              {QStringLiteral("Action"), ColumnType::Text},
                              {QStringLiteral("ChangedAt"), ColumnType::Text},
                              {QStringLiteral("ChangedBy"), ColumnType::Text},
                              {QStringLiteral("Workstation"), ColumnType::Text}};
        f.insert(f.end(), MemoColumns().begin(), MemoColumns().end());
        return f;
    }();
    return fields;
}

const std::vector<Column>& RevisionNoteFields() {
    static const std::vector<Column> fields{{QStringLiteral("Original"), ColumnType::Integer},
                                            {QStringLiteral("Reason"), ColumnType::Text},
                                            {QStringLiteral("ForDoctor"), ColumnType::Text}};
    return fields;
}

// The memos written on a doctor's behalf, few beside the whole history:
// by the doctor (their list), by the patient's category (the history).
static QStringList ForDoctorIndex() {
    // Both are partial indexes covering only rows with ForDoctor set. IF NOT EXISTS lets them be
    // issued again by RevisionNoteColumns on a table that already has them.
    return {QStringLiteral("CREATE INDEX IF NOT EXISTS idxDatRevisionForDoctor ON tblDatRevision "
                           "(ForDoctor) WHERE ForDoctor IS NOT NULL"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS idxDatRevisionForPatient ON tblDatRevision "
                           "(FormCode, KarteNo) WHERE ForDoctor IS NOT NULL")};
}

// Only Postgres gets "IF NOT EXISTS" in ADD COLUMN. Any type other than Integer is declared TEXT.
QStringList RevisionNoteColumns(Engine engine) {
    QStringList statements;
    for (const Column& f : RevisionNoteFields()) {
        statements << QStringLiteral("ALTER TABLE tblDatRevision ADD COLUMN %1%2 %3")
                          .arg(engine == Engine::Postgres ? QStringLiteral("IF NOT EXISTS ")
                                                          : QString(),
                               f.name,
                               f.type == ColumnType::Integer ? QStringLiteral("INTEGER")
                                                             : QStringLiteral("TEXT"));
    }
    // The index statements go after the ALTERs, so the ForDoctor column exists by the time it is
    // indexed.
    return statements << ForDoctorIndex();
}

QString FinalActions() {
    // With the constants in the header, this yields "'confirm', 'approve'".
    return QStringLiteral("'%1', '%2'")
        .arg(QLatin1String(kConfirmAction), QLatin1String(kApproveAction));
}

QStringList ConfirmedGuard(Engine engine) {
    // True when any revision of the row being changed (OLD.MainKey) carries a final action.
    const QString confirmed =
        QStringLiteral(
            "EXISTS (SELECT 1 FROM tblDatRevision WHERE MainKey = OLD.MainKey AND Action IN (%1))")
            .arg(FinalActions());
    // SQLite gets two triggers, trgConfirmedUPDATE and trgConfirmedDELETE, each aborting the
    // statement.
    if (engine == Engine::SQLite) {
        QStringList s;
        for (const char* change : {"UPDATE", "DELETE"}) {
            s << QStringLiteral(
                     "CREATE TRIGGER IF NOT EXISTS trgConfirmed%1 BEFORE %1 ON "
                     "tblDatCommon WHEN %2 BEGIN SELECT RAISE(ABORT, 'ondrel: "
                     "confirmed memo'); END")
                     .arg(QLatin1String(change), confirmed);
        }
        return s;
    }
    // Postgres gets a function plus one trigger covering both operations. The replace turns "%%"
    // into the single "%" that RAISE fills with OLD.MainKey. Returning OLD for a delete and NEW
    // for an update lets unguarded changes proceed. CREATE OR REPLACE and DROP-then-CREATE make
    // these statements repeatable.
    return {QStringLiteral("CREATE OR REPLACE FUNCTION ondrel_confirmed_guard() RETURNS trigger "
                           "LANGUAGE plpgsql SET search_path = public, pg_temp AS $f$ BEGIN IF %1 "
                           "THEN RAISE EXCEPTION 'ondrel: confirmed memo %%', OLD.MainKey; END IF; "
                           "RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END; END $f$")
                .arg(confirmed)
                .replace(QStringLiteral("%%"), QStringLiteral("%")),
            QStringLiteral("DROP TRIGGER IF EXISTS trgConfirmed ON tblDatCommon"),
            QStringLiteral("CREATE TRIGGER trgConfirmed BEFORE UPDATE OR DELETE ON tblDatCommon "
                           "FOR EACH ROW EXECUTE FUNCTION ondrel_confirmed_guard()")};
}

namespace {

// The memo's columns as a table declares them; a memo row's version starts at 0.
QString MemoColumnsDeclared(bool versionDefault) {
    // Integer and date columns are NOT NULL, while text columns may be NULL. Only tblDatCommon
    // passes true; the revision table copies RowVersion without a default.
    QStringList declared;
    for (const Column& c : MemoColumns()) {
        QString d = c.name + (c.type == ColumnType::Integer ? QStringLiteral(" INTEGER NOT NULL")
                              : c.type == ColumnType::Date  ? QStringLiteral(" DATE NOT NULL")
                                                            : QStringLiteral(" TEXT"));
        if (versionDefault && c.name == u"RowVersion") d += QStringLiteral(" DEFAULT 0");
        declared << d;
    }
    return declared.join(QStringLiteral(", "));
}

QString IdentityKey(Engine engine, const QString& name) {
    // The Postgres key is GENERATED BY DEFAULT, so an insert that supplies its own key is
    // accepted.
    return engine == Engine::SQLite
               ? name + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT")
               : name + QStringLiteral(" BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
}

}  // namespace

QStringList RecordStatements(Engine engine) {
    // Original, Reason and ForDoctor sit last, the same place that RevisionNoteColumns adds them
    // to an older table.
    QStringList statements{
        QStringLiteral("CREATE TABLE tblDatRevision (") + IdentityKey(engine, "RevisionKey") +
            QStringLiteral(", MainKey INTEGER NOT NULL, Action TEXT NOT NULL, "
                           "ChangedAt TEXT NOT NULL, ChangedBy TEXT NOT NULL, "
                           "Workstation TEXT NOT NULL, ") +
            MemoColumnsDeclared(false) +
            QStringLiteral(", PrevDigest TEXT NOT NULL, Digest TEXT NOT NULL, Original INTEGER, "
                           "Reason TEXT, ForDoctor TEXT)"),
        QStringLiteral("CREATE INDEX idxDatRevisionMemo ON tblDatRevision (MainKey, RevisionKey)"),
        QStringLiteral("CREATE INDEX idxDatRevisionPatient ON tblDatRevision "
                       "(FormCode, KarteNo, Action)"),
        ForDoctorIndex()[0],
        ForDoctorIndex()[1],
        QStringLiteral("CREATE TABLE tblAccessLog (") + IdentityKey(engine, "LogKey") +
            QStringLiteral(", At TEXT NOT NULL, Person TEXT NOT NULL, Workstation TEXT NOT NULL, "
                           "KarteNo INTEGER NOT NULL, Action TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX idxAccessLogAt ON tblAccessLog (At)"),
    };
    // Append-only for the program: on a server the program's role has no
    // right to change or remove a row; a file refuses it itself.
    if (engine == Engine::SQLite) {
        // Marks the file as having the record tables; kRecordsFileVersion is 1.
        statements << QStringLiteral("PRAGMA user_version = %1").arg(kRecordsFileVersion);
        // Makes four triggers, such as trgtblDatRevisionUPDATE, that refuse every update and
        // delete on both tables.
        for (const char* table : {"tblDatRevision", "tblAccessLog"}) {
            for (const char* change : {"UPDATE", "DELETE"}) {
                statements << QStringLiteral(
                                  "CREATE TRIGGER trg%1%2 BEFORE %2 ON %1 BEGIN "
                                  "SELECT RAISE(ABORT, 'append only'); END")
                                  .arg(QLatin1String(table), QLatin1String(change));
            }
        }
    }
    // The confirmed-memo guard comes after tblDatRevision is created, since its condition queries
    // that table.
    return statements + ConfirmedGuard(engine);
}

QString NowExpression(Engine engine) {
    // Both give "yyyy-MM-dd hh:mm:ss.zzz": SQLite's %f is seconds with three decimals.
    // clock_timestamp advances within a transaction, unlike now().
    return engine == Engine::SQLite
               ? QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')")
               : QStringLiteral("to_char(clock_timestamp(), 'YYYY-MM-DD HH24:MI:SS.MS')");
}

// On Postgres, FOR UPDATE locks the lock-table row until the transaction ends. On SQLite the list
// is empty.
QStringList HoldRevisionChain(Engine engine) {
    // A file's writers are already one at a time (BEGIN IMMEDIATE).
    if (engine == Engine::SQLite) return {};
    // The row of a table only the owner may change: no workstation's login
    // can take it and hold every save (an advisory lock anyone could).
    return {QStringLiteral("SELECT 1 FROM tblChainLock FOR UPDATE")};
}

QStringList WaitForRevisionChain(Engine engine) {
    // SQLite has nothing to wait for. Postgres calls the server function.
    if (engine == Engine::SQLite) return {};
    return {QStringLiteral("SELECT ondrel_wait_chain()")};
}

QStringList StaffStatements() {
    // IF NOT EXISTS lets this run on a database that already has the table.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS tblMasStaff (Login TEXT PRIMARY KEY, "
                       "Name TEXT NOT NULL, Role TEXT NOT NULL, Active INTEGER NOT NULL, "
                       "PasswordHash TEXT NOT NULL)")};
}

QStringList SchemaStatements(Engine engine) {
    // Here MainKey is a 32-bit INTEGER, unlike the BIGINT keys of the record tables. BY DEFAULT
    // still accepts explicit keys on import.
    const QString key =
        engine == Engine::SQLite
            ? QStringLiteral("MainKey INTEGER PRIMARY KEY AUTOINCREMENT")
            : QStringLiteral("MainKey INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    return [&] {
        QStringList names, checks, patient, clinic;
        // Checks start at category 1, matching Rtn_MasterRead and Rtn_MasterWrite.
        for (int k = 0; k < kCategoryCount; ++k) names << NameColumn(k) + QStringLiteral(" TEXT");
        for (int k = 1; k < kCategoryCount; ++k) checks << CheckColumn(k) + QStringLiteral(" TEXT");
        for (const QString& c : PatientColumns().mid(1)) patient << c + QStringLiteral(" TEXT");
        for (const QString& c : ClinicColumns()) clinic << c + QStringLiteral(" TEXT");
        const QString sep = QStringLiteral(", ");
        // Order: memo table and its index, settings, patient, clinic, then staff, phrases, record
        // tables, stamps, and search only on SQLite.
        return QStringList{
                   QStringLiteral("CREATE TABLE tblDatCommon (") + key + sep +
                       MemoColumnsDeclared(true) + u')',
                   QStringLiteral("CREATE INDEX idxDatCommonList ON tblDatCommon "
                                  "(FormCode, KarteNo, CreDate, MainKey)"),
                   QStringLiteral("CREATE TABLE tblMasSystemA (") + (names + checks).join(sep) +
                       u')',
                   QStringLiteral("CREATE TABLE 患者マスター (カルテ番号 INTEGER PRIMARY KEY, ") +
                       patient.join(sep) + u')',
                   QStringLiteral(
                       "CREATE INDEX idx患者マスターカルテ番号 ON 患者マスター (カルテ番号)"),
                   QStringLiteral("CREATE TABLE 医院情報 (") + clinic.join(sep) + u')',
               } +
               StaffStatements() + PhraseStatements(engine) + RecordStatements(engine) +
               StampStatements(engine) +
               (engine == Engine::SQLite ? SearchStatements(engine) : QStringList());
    }();
}

// Postgres stores unquoted identifiers in lowercase, hence the lowercase names. With is_called
// false, the next key is exactly MAX+1: a maximum of 120 gives 121, and an empty table gives 1.
QStringList AfterKeyedInsert(Engine engine) {
    if (engine == Engine::SQLite) return {};  // AUTOINCREMENT follows the highest key itself
    QStringList statements;
    for (const auto& [table, key] :
         {std::pair{"tbldatcommon", "mainkey"}, std::pair{"tbldatrevision", "revisionkey"},
          std::pair{"tblaccesslog", "logkey"}, std::pair{"tbldattimestamp", "stampkey"}}) {
        statements << QStringLiteral(
                          "SELECT setval(pg_get_serial_sequence('%1', '%2'), "
                          "COALESCE((SELECT MAX(%2) FROM %1), 0) + 1, false)")
                          .arg(QLatin1String(table), QLatin1String(key));
    }
    return statements;
}

}  // namespace ondrel::tables
