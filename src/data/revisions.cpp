/*
 * Keeps a hash-chained history of memo changes in tblDatRevision and checks it against the memos
 * in tblDatCommon. AppendRevision stores each change with the memo's columns in canonical form,
 * the previous row's digest and a SHA-256 digest over all of them, so editing, removing, inserting
 * or reordering history rows breaks the chain. VerifyRecords walks the whole chain inside one
 * snapshot and compares each memo's current row with its latest revision. CheckAnchors compares
 * digests saved outside the database by ChainAnchor or AnchorLineAt with the table. Revert and
 * restore rebuild a CommonRecord from a revision and go through ApplyMemoChange.
 * RequireRecordTables, AddRecordTables and AddRevisionNotes refuse a database that lost its record
 * tables and upgrade older SQLite files.
 */
#include "data/revisions.h"

#include <pwd.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDate>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSysInfo>
#include <map>
#include <set>

#include "core/app_context.h"
#include "core/app_error.h"
#include "data/access_log.h"
#include "data/db_connection.h"
#include "data/engine_paths.h"
#include "data/japanese_date.h"
#include "data/memo_change.h"
#include "data/system_db.h"
#include "data/tables.h"

namespace ondrel {

namespace {

// FromQuery reads this column order by position: six header columns, then the memo columns, then
// PrevDigest, Digest and the three note columns. The text is built once and kept in a static.
const QString& RevisionSelect() {
    static const QString sql =
        QStringLiteral("Select RevisionKey, MainKey, Action, ChangedAt, ChangedBy, Workstation, ") +
        tables::RevisionMemoColumns().join(QStringLiteral(", ")) +
        QStringLiteral(", PrevDigest, Digest, Original, Reason, ForDoctor From tblDatRevision");
    return sql;
}

// A value as the chain and the comparisons see it: dates as dates, whole
// numbers as numbers, whatever engine gave them.
QVariant Canonical(const QVariant& v, bool isDate) {
    // NULL stays null in every column. The date column accepts either a QDate or text parsed by
    // ParseShortDate, so a date stored as text and one stored as a date compare equal. Text stays
    // text, and anything else becomes a 64-bit integer.
    if (v.isNull()) return QVariant();
    if (isDate) return v.typeId() == QMetaType::QDate ? v.toDate() : ParseShortDate(v.toString());
    if (v.typeId() == QMetaType::QString) return v.toString();
    return v.toLongLong();
}

}  // namespace

// Encodes one value as a type tag plus its content, prefixed with the byte length and a colon, so
// neighbouring fields cannot run together and null, empty text and numbers stay distinct.
// Examples: null → "1:N", empty text → "1:T", text "ab" → "3:Tab", 42 → "3:I42".
QByteArray DigestBytes(const QVariant& v) {
    QByteArray bytes;
    if (v.isNull()) {
        bytes = "N";
    } else if (v.typeId() == QMetaType::QDate) {
        bytes = "D" + v.toDate().toString(Qt::ISODate).toUtf8();
    } else if (v.typeId() == QMetaType::QString) {
        bytes = "T" + v.toString().toUtf8();
    } else {
        bytes = "I" + QByteArray::number(v.toLongLong());
    }
    return QByteArray::number(bytes.size()) + ':' + bytes;
}

namespace {

// Position of CreDate among the memo columns; MemoValuesAt treats only this column as a date.
int DateColumn() { return int(tables::RevisionMemoColumns().indexOf(QStringLiteral("CreDate"))); }

}  // namespace

// Reads the memo columns starting at column first, in RevisionMemoColumns order, in the canonical
// form that digests and comparisons use.
QVariantList MemoValuesAt(const RowReader& r, int first) {
    QVariantList values;
    const int date = DateColumn();
    for (int c = 0; c < tables::RevisionMemoColumns().size(); ++c)
        values << Canonical(r.Value(first + c), c == date);
    return values;
}

QVariantList MemoValuesAt(const QSqlQuery& q, int first) {
    QVariantList values;
    const int date = DateColumn();
    for (int c = 0; c < tables::RevisionMemoColumns().size(); ++c)
        values << Canonical(ValueAt(q, first + c), c == date);
    return values;
}

namespace {

Revision FromQuery(const QSqlQuery& q) {
    Revision r;
    r.key = q.value(0).toLongLong();
    r.mainKey = q.value(1).toInt();
    r.action = ValueAt(q, 2).toString();
    r.changedAt = ValueAt(q, 3).toString();
    r.changedBy = ValueAt(q, 4).toString();
    r.workstation = ValueAt(q, 5).toString();
    r.memo = MemoValuesAt(q, 6);
    // after points at PrevDigest, which follows the six header columns and the memo columns.
    const int after = 6 + int(tables::RevisionMemoColumns().size());
    r.prevDigest = q.value(after).toString();
    r.digest = q.value(after + 1).toString();
    r.note.original = q.value(after + 2).toInt();
    r.note.reason = ValueAt(q, after + 3).toString();
    r.note.forDoctor = ValueAt(q, after + 4).toString();
    return r;
}

// Compares values through DigestBytes, so two values are equal exactly when the digest would see
// them as equal: integer 1 and text "1" differ, and so do null and empty text.
bool SameValues(const QVariantList& a, const QVariantList& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (DigestBytes(a[i]) != DigestBytes(b[i])) return false;
    }
    return true;
}

}  // namespace

// The host name is read once and then reused for every revision this process writes.
QString Workstation() {
    static const QString host = QSysInfo::machineHostName();
    return host;
}

namespace {

int Column(const QString& name) { return int(tables::RevisionMemoColumns().indexOf(name)); }

// where is appended to the full revision select, so it may begin with a table alias, as
// ReadDeletedMemos does with " r".
std::vector<Revision> SelectRevisions(AppContext& ctx, const QString& where,
                                      const QVariantList& values) {
    return WithSystemDb(ctx, [&](DbConnection& cn) {
        std::vector<Revision> revisions;
        QSqlQuery q = RunQuery(cn, RevisionSelect() + where, values);
        while (q.next()) revisions.push_back(FromQuery(q));
        return revisions;
    });
}

}  // namespace

// memo must be in RevisionMemoColumns order, as FromQuery and MemoValuesAt build it.
FullChartNo ChartOf(const QVariantList& memo) {
    return FullChartNo(memo[Column(QStringLiteral("KarteNoBranch"))].toInt());
}

QString ActionText(const QString& action) {
    static const std::map<QString, QString> texts{
        {QStringLiteral("insert"), QStringLiteral("追加")},
        {QStringLiteral("update"), QStringLiteral("更新")},
        {QStringLiteral("delete"), QStringLiteral("削除")},
        {QStringLiteral("restore"), QStringLiteral("復元")},
        {QStringLiteral("revert"), QStringLiteral("版戻し")},
        {QStringLiteral("baseline"), QStringLiteral("移行")},
        {QStringLiteral("import"), QStringLiteral("取込")},
        {QStringLiteral("confirm"), QStringLiteral("確定")},
        {QStringLiteral("amend"), QStringLiteral("追記")},
        {QStringLiteral("approve"), QStringLiteral("承認")},
        {QStringLiteral("sendback"), QStringLiteral("差し戻し")},
    };
    const auto it = texts.find(action);
    // An action with no display text is shown as it is stored.
    return it == texts.end() ? action : it->second;
}

// Rebuilds the memo as this revision left it; RowVersion is the version the row held after the
// change, and the date is formatted with ShortDate.
CommonRecord RevisionRecord(const Revision& r) {
    CommonRecord c;
    c.MainKey = r.mainKey;
    c.FormCode = r.memo[Column(QStringLiteral("FormCode"))].toInt();
    c.KarteNo = BaseChartNo(r.memo[Column(QStringLiteral("KarteNo"))].toInt());
    c.KarteNoBranch = FullChartNo(r.memo[Column(QStringLiteral("KarteNoBranch"))].toInt());
    c.CreDate = ShortDate(r.memo[DateColumn()].toDate());
    for (int k = 0; k < kCategoryCount; ++k)
        c.LText[k] = r.memo[Column(tables::TextColumn(k))].toString();
    c.RowVersion = r.memo[Column(QStringLiteral("RowVersion"))].toInt();
    return c;
}

QString RevisionText(const Revision& r) {
    const CommonRecord c = RevisionRecord(r);
    // The text of the memo's own category slot, or empty when FormCode lies outside
    // 0…kCategoryCount-1.
    return c.FormCode >= 0 && c.FormCode < kCategoryCount ? c.LText[c.FormCode] : QString();
}

QString RevisionDigest(const QString& prevDigest, const Revision& r) {
    // In the order of tables::RevisionDigestFields(), as the server's digest.
    QVariantList fields{prevDigest,  qlonglong(r.mainKey), r.action,
                        r.changedAt, r.changedBy,          r.workstation};
    fields += r.memo;
    // The fixed fields must match RevisionDigestFields one for one; a mismatch throws instead of
    // producing a digest that verification would compute differently.
    if (size_t(fields.size()) != tables::RevisionDigestFields().size())
        throw AppError(err::InvalidProcedureCall, QStringLiteral("revision fields"));
    // A note is digested only when there is one: older rows keep their digest.
    if (!r.note.Empty()) fields += r.note.Values();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QVariant& v : fields) hash.addData(DigestBytes(v));
    // Lowercase hex of the SHA-256 hash, the 64-character form that CheckAnchors' pattern expects.
    return QString::fromLatin1(hash.result().toHex());
}

QVariantList RevisionNote::Values() const {
    const auto text = [](const QString& t) { return t.isEmpty() ? QVariant() : QVariant(t); };
    // A zero original and empty texts become nulls, so a note stores nothing in the columns it
    // does not use.
    return {original ? QVariant(qlonglong(original)) : QVariant(), text(reason), text(forDoctor)};
}

// The update applies only while the row is still at memo.RowVersion. It returns nullopt when no
// row matched (changed or deleted elsewhere); otherwise it returns the written row in canonical
// form.
std::optional<QVariantList> UpdateMemoRow(DbConnection& cn, const CommonRecord& memo) {
    QString sql =
        QStringLiteral("Update tblDatCommon Set RowVersion = RowVersion + 1, CreDate = ?");
    QVariantList values{SqlDate(memo.CreDate)};
    for (int i = 0; i < kCategoryCount; ++i) {
        sql += u',' + tables::TextColumn(i) + QStringLiteral(" = ?");
        values << SqlText(memo.LText[i]);
    }
    // The row as written comes back with the update, for its revision.
    sql += QStringLiteral(" Where (MainKey = ?) And (RowVersion = ?) Returning ") +
           tables::RevisionMemoColumns().join(QStringLiteral(", "));
    values << memo.MainKey << memo.RowVersion;
    std::optional<QVariantList> row;
    ForEachRow(cn, sql, values, [&](const RowReader& r) { row = MemoValuesAt(r, 0); });
    return row;
}

// nullopt when no memo has that key.
std::optional<QVariantList> MemoRowValues(DbConnection& cn, qint32 mainKey) {
    std::optional<QVariantList> row;
    ForEachRow(cn,
               QStringLiteral("Select ") +
                   tables::RevisionMemoColumns().join(QStringLiteral(", ")) +
                   QStringLiteral(" From tblDatCommon Where (MainKey = ?)"),
               {mainKey}, [&](const RowReader& r) { row = MemoValuesAt(r, 0); });
    return row;
}

void AppendRevision(DbConnection& cn, qint32 mainKey, const QString& action,
                    const QVariantList& memo, const RevisionNote& note) {
    // The engine's HoldRevisionChain statements are issued before the last digest is read below.
    for (const QString& sql : tables::HoldRevisionChain(cn.engine())) RunLater(cn, sql);
    Revision r;
    r.mainKey = mainKey;
    r.action = action;
    r.memo = memo;
    r.note = note;
    {
        // The clock and the last digest in one round trip.
        bool read = false;
        ForEachRow(cn,
                   QStringLiteral("Select ") + tables::NowExpression(cn.engine()) +
                       QStringLiteral(", (Select Digest From tblDatRevision Order By RevisionKey "
                                      "Desc Limit 1)"),
                   {}, [&](const RowReader& row) {
                       read = true;
                       r.changedAt = row.Value(0).toString();
                       const QVariant last = row.Value(1);
                       // An empty history gives a null last digest, so the first revision's
                       // PrevDigest is the empty string, which is the value VerifyRecords starts
                       // from.
                       r.prevDigest = last.isNull() ? QStringLiteral("") : last.toString();
                   });
        // Without a row from the clock query no revision is written; the call throws.
        if (!read) throw AppError(err::DatabaseBase + 1, QStringLiteral("no clock"));
        r.changedBy = cn.Person();
    }
    r.workstation = Workstation();
    // Uses the same function VerifyRecords recomputes with, so a row written here verifies as long
    // as none of its fields change.
    r.digest = RevisionDigest(r.prevDigest, r);
    QStringList marks;
    QVariantList values{mainKey, r.action, r.changedAt, r.changedBy, r.workstation};
    values += r.memo;
    values << r.prevDigest << r.digest;
    QString columns;
    // Note columns are written only for a non-empty note, matching RevisionDigest, which digests a
    // note only then.
    if (!note.Empty()) {
        values += note.Values();
        for (const tables::Column& f : tables::RevisionNoteFields())
            columns += QStringLiteral(", ") + f.name;
    }
    // One placeholder per value, including the note values when present.
    for (qsizetype i = 0; i < values.size(); ++i) marks << QStringLiteral("?");
    RunLater(cn,
             QStringLiteral("Insert Into tblDatRevision (MainKey, Action, ChangedAt, ChangedBy, "
                            "Workstation, ") +
                 tables::RevisionMemoColumns().join(QStringLiteral(", ")) +
                 QStringLiteral(", PrevDigest, Digest") + columns + QStringLiteral(") Values (") +
                 marks.join(u',') + u')',
             values);
}

std::vector<Revision> ReadRevisions(AppContext& ctx, qint32 mainKey) {
    return SelectRevisions(ctx, QStringLiteral(" Where (MainKey = ?) Order By RevisionKey"),
                           {mainKey});
}

// A memo counts as deleted only when its latest revision is a delete and no tblDatCommon row has
// its key; the most recent deletions come first.
std::vector<Revision> ReadDeletedMemos(AppContext& ctx, int formCode, BaseChartNo karteNo) {
    return SelectRevisions(
        ctx,
        QStringLiteral(" r Where (Action = 'delete') And (FormCode = ?) And (KarteNo = ?) "
                       "And Not Exists (Select 1 From tblDatCommon c Where c.MainKey = r.MainKey) "
                       "And RevisionKey = (Select Max(x.RevisionKey) From tblDatRevision x "
                       "Where x.MainKey = r.MainKey) Order By RevisionKey Desc"),
        {formCode, karteNo.value});
}

RestoreOutcome RevertToRevision(AppContext& ctx, const Revision& revision, qint32 rowVersion) {
    // Reverting writes the revision's memo over the row at the caller's rowVersion; Done and
    // Confirmed are passed on, and any other outcome reads as changed elsewhere.
    const WriteOutcome outcome = ApplyMemoChange(ctx, {MemoChangeKind::Revert, revision.mainKey,
                                                       rowVersion, RevisionRecord(revision)})
                                     .outcome;
    switch (outcome) {
        case WriteOutcome::Done:
            return RestoreOutcome::Done;
        case WriteOutcome::Confirmed:
            return RestoreOutcome::Confirmed;
        default:
            return RestoreOutcome::ChangedElsewhere;
    }
}

RestoreOutcome RestoreDeletedMemo(AppContext& ctx, const Revision& deleted) {
    const CommonRecord memo = RevisionRecord(deleted);
    // The deleted revision's key and RowVersion go with the restore; any outcome but Done reads as
    // the memo not being deleted.
    return ApplyMemoChange(
               ctx, {MemoChangeKind::Restore, deleted.mainKey, memo.RowVersion, memo, deleted.key})
                       .outcome == WriteOutcome::Done
               ? RestoreOutcome::Done
               : RestoreOutcome::NotDeleted;
}

namespace {

QString AnchorLine(const QSqlQuery& q) {
    // CheckAnchors parses this line back with its own pattern.
    return QStringLiteral("ondrel-anchor RevisionKey=%1 Digest=%2 At=%3")
        .arg(q.value(0).toLongLong())
        .arg(ValueAt(q, 1).toString(), ValueAt(q, 2).toString());
}

}  // namespace

QString ChainAnchor(DbConnection& cn) {
    RequireRecordTables(cn);
    QSqlQuery q = RunQuery(cn, QStringLiteral("Select RevisionKey, Digest, ChangedAt From "
                                              "tblDatRevision Order By RevisionKey Desc Limit 1"));
    // Empty when the history has no rows yet.
    return q.next() ? AnchorLine(q) : QString();
}

QString AnchorLineAt(DbConnection& cn, qint64 revisionKey) {
    QSqlQuery q = RunQuery(cn,
                           QStringLiteral("Select RevisionKey, Digest, ChangedAt From "
                                          "tblDatRevision Where RevisionKey = ?"),
                           {revisionKey});
    return q.next() ? AnchorLine(q) : QString();
}

QStringList CheckAnchors(DbConnection& cn, const QString& text, const QString& source,
                         int* checked) {
    RequireRecordTables(cn);
    // Expects a key of up to 18 digits (fits qint64), a 64-character lowercase hex digest, and the
    // rest of the line as the time; lines that do not match are ignored.
    static const QRegularExpression line(
        QStringLiteral("^ondrel-anchor RevisionKey=(\\d{1,18}) Digest=([0-9a-f]{64}) At=(.*)$"),
        QRegularExpression::MultilineOption);
    struct Anchor {
        qint64 key;
        QString digest, at;
    };
    std::vector<Anchor> anchors;
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        anchors.push_back({m.captured(1).toLongLong(), m.captured(2), m.captured(3).trimmed()});
    }
    // Sorted by key so the findings come out in chain order.
    std::sort(anchors.begin(), anchors.end(),
              [](const Anchor& a, const Anchor& b) { return a.key < b.key; });
    // checked is added to rather than set, so one counter can total several sources.
    if (checked) *checked += int(anchors.size());
    QStringList findings;
    for (const Anchor& a : anchors) {
        QSqlQuery q = RunQuery(
            cn, QStringLiteral("Select Digest From tblDatRevision Where RevisionKey = ?"), {a.key});
        const QString where =
            QStringLiteral("アンカー（%1、RevisionKey %2、%3）: ").arg(source).arg(a.key).arg(a.at);
        // Each digest covers the one before it, so a different digest means this row or an earlier
        // one was rewritten; a missing row means it was deleted or replaced.
        if (!q.next()) {
            findings << where +
                            QStringLiteral("変更履歴にその行がありません（削除または入れ替え）");
        } else if (ValueAt(q, 0).toString() != a.digest) {
            findings << where + QStringLiteral(
                                    "ダイジェストが違います（その行まで、またはそれより前の"
                                    "変更履歴が書き換えられ、計算し直されています）");
        }
    }
    return findings;
}

QStringList VerifyRecords(DbConnection& cn, qint64* checked) {
    RequireRecordTables(cn);
    // Both tables from one snapshot: a save committed between the two reads
    // would read as a memo changed outside the program.
    RunChange(cn, cn.engine() == Engine::Postgres
                      ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                      : QStringLiteral("BEGIN"));
    QStringList findings;
    std::map<qint32, Revision> latest;
    std::set<qint32> confirmed;
    QString prev;
    // Counts the revision rows read; the count is reported through checked at the end.
    qint64 row = 0;
    {
        QSqlQuery q = RunQuery(cn, RevisionSelect() + QStringLiteral(" Order By RevisionKey"));
        while (q.next()) {
            Revision r = FromQuery(q);
            ++row;
            const QString where = QStringLiteral("変更履歴 %1 行目（RevisionKey %2、メモ %3）: ")
                                      .arg(row)
                                      .arg(r.key)
                                      .arg(r.mainKey);
            // prev starts empty, so the first row must carry an empty PrevDigest, as
            // AppendRevision writes on an empty table.
            if (r.prevDigest != prev)
                findings << where + QStringLiteral(
                                        "前の行とつながりません（行の削除・入れ替え・挿入）");
            // Recomputes the digest from the stored fields, so a changed field fails here even
            // when the chain links still match.
            if (RevisionDigest(r.prevDigest, r) != r.digest)
                findings << where + QStringLiteral("内容がダイジェストと合いません（書き換え）");
            prev = r.digest;
            const qint32 key = r.mainKey;
            // Nothing follows a confirmation (a chain rewritten to say otherwise
            // fails its digests above).
            if (confirmed.count(key))
                findings << where + QStringLiteral("確定済みのメモが、確定の後に変更されています");
            // Confirm and approve both close a memo. The test above runs before the key is added,
            // so the confirming row itself is not reported; only later rows for that key are.
            if (r.action == QLatin1String(tables::kConfirmAction) ||
                r.action == QLatin1String(tables::kApproveAction))
                confirmed.insert(key);
            // After the loop, latest holds each memo's last revision in RevisionKey order.
            latest[key] = std::move(r);
        }
    }
    std::set<qint32> present;
    {
        QSqlQuery q = RunQuery(cn, QStringLiteral("Select MainKey, ") +
                                       tables::RevisionMemoColumns().join(QStringLiteral(", ")) +
                                       QStringLiteral(" From tblDatCommon Order By MainKey"));
        // Reports three cases for each memo row: no history at all, a last revision that is a
        // delete, or contents that differ from the last revision.
        while (q.next()) {
            const qint32 key = q.value(0).toInt();
            present.insert(key);
            const auto it = latest.find(key);
            const QString memo = QStringLiteral("メモ %1: ").arg(key);
            if (it == latest.end()) {
                findings << memo + QStringLiteral("変更履歴がありません（プログラムの外で追加）");
            } else if (it->second.action == u"delete") {
                findings << memo + QStringLiteral(
                                       "削除の記録があるのに残っています（プログラムの外で復元）");
            } else if (!SameValues(MemoValuesAt(q, 1), it->second.memo)) {
                findings << memo + (confirmed.count(key)
                                        ? QStringLiteral("確定済みなのに、確定の後に内容が変わって"
                                                         "います（プログラムの外で変更）")
                                        : QStringLiteral("最新の変更履歴と内容が違います"
                                                         "（プログラムの外で変更）"));
            }
        }
    }
    // A memo whose last revision is not a delete must still have a row; its absence means it was
    // removed outside the program.
    for (const auto& [key, r] : latest) {
        if (r.action != u"delete" && !present.count(key)) {
            findings << QStringLiteral(
                            "メモ %1: 削除の記録がないのにありません（プログラムの外で削除）")
                                .arg(key) +
                            (confirmed.count(key) ? QStringLiteral("。確定済みのメモです")
                                                  : QString());
        }
    }
    // Ends the read-only snapshot opened at the start.
    RunChange(cn, QStringLiteral("COMMIT"));
    if (checked) *checked = row;
    return findings;
}

namespace {

// The tables of the record a database lacks, by name.
QStringList MissingRecordTables(DbConnection& cn) {
    QStringList missing;
    for (const char* table : {"tblDatRevision", "tblAccessLog"}) {
        const QString name = QString::fromLatin1(table);
        qint64 count = 0;
        // SQLite matches the name case-insensitively; PostgreSQL looks up the lowercased name in
        // the current schema, the name it gives an unquoted identifier.
        ForEachRow(cn,
                   cn.engine() == Engine::SQLite
                       ? QStringLiteral("Select Count(*) From sqlite_master Where type = "
                                        "'table' And name = ? Collate NoCase")
                       : QStringLiteral("Select Count(*) From pg_tables Where tablename = "
                                        "? And schemaname = current_schema()"),
                   {cn.engine() == Engine::SQLite ? name : name.toLower()},
                   [&](const RowReader& r) { count = r.Whole(0).value_or(0); });
        if (count == 0) missing << name;
    }
    return missing;
}

int FileVersion(DbConnection& cn) {
    int version = 0;
    // SQLite's user_version header field, 0 in a file that was never marked.
    ForEachRow(cn, QStringLiteral("PRAGMA user_version"), {},
               [&](const RowReader& r) { version = int(r.Whole(0).value_or(0)); });
    return version;
}

// Closed as well: no command goes on with a database whose records are gone.
[[noreturn]] void RefuseLostRecords(DbConnection& cn, const QStringList& missing) {
    // Rolls back and closes the connection before throwing, so nothing further runs on it.
    cn.RollbackAndClose();
    throw DatabaseUnavailable(
        err::DatabaseBase + 11, QStringLiteral("record tables missing: ") + missing.join(u' '),
        QStringLiteral("データベースの記録の表（%1）がありません。"
                       "誰かが削除したおそれがあります。\r\n"
                       "記録が確かめられるまで、このデータベースは使えません。"
                       "管理者に連絡して下さい（ondrel-db verify、バックアップから戻す）。")
            .arg(missing.join(QStringLiteral("、"))));
}

}  // namespace

void RequireRecordTables(DbConnection& cn) {
    if (const QStringList missing = MissingRecordTables(cn); !missing.isEmpty())
        RefuseLostRecords(cn, missing);
}

void AddRecordTables(DbConnection& cn) {
    // Only SQLite files are upgraded here, and only those that already hold tblDatCommon.
    if (cn.engine() != Engine::SQLite) return;
    auto hasMemos = [&] {
        qint64 count = 0;
        ForEachRow(cn,
                   QStringLiteral("Select Count(*) From sqlite_master Where "
                                  "type = 'table' And name = 'tblDatCommon'"),
                   {}, [&](const RowReader& r) { count = r.Whole(0).value_or(0); });
        return count > 0;
    };
    if (!hasMemos()) return;
    QStringList missing = MissingRecordTables(cn);
    if (missing.isEmpty()) {
        // A file made before files were marked: marked now, so that losing
        // its records later is told. Best effort: a read-only copy still opens.
        if (FileVersion(cn) < tables::kRecordsFileVersion) {
            try {
                RunChange(
                    cn,
                    QStringLiteral("PRAGMA user_version = %1").arg(tables::kRecordsFileVersion));
            } catch (const AppError&) {
            }
        }
        return;
    }
    // Only a file that never had the records gains them; one that had them
    // and lost them (marked, or one of the two left) is refused.
    if (missing.size() < 2 || FileVersion(cn) >= tables::kRecordsFileVersion)
        RefuseLostRecords(cn, missing);
    BeginTransaction(cn);
    // Checked again inside the transaction, so the decision rests on what the transaction sees.
    missing = MissingRecordTables(cn);
    if (missing.isEmpty()) {  // another program got there first
        CommitTransaction(cn);
        return;
    }
    if (missing.size() < 2 || FileVersion(cn) >= tables::kRecordsFileVersion)
        RefuseLostRecords(cn, missing);
    // Creates the record tables, then gives each existing memo a baseline revision so that
    // VerifyRecords finds history for all of them.
    for (const QString& sql : tables::RecordStatements(Engine::SQLite)) RunChange(cn, sql);
    std::vector<qint32> keys;
    {
        // The keys are collected first and the select finished before AppendRevision issues its
        // own statements on the same connection.
        QSqlQuery q =
            RunQuery(cn, QStringLiteral("Select MainKey From tblDatCommon Order By MainKey"));
        while (q.next()) keys.push_back(q.value(0).toInt());
    }
    for (const qint32 key : keys)
        AppendRevision(cn, key, QStringLiteral("baseline"), *MemoRowValues(cn, key));
    CommitTransaction(cn);
}

void AddRevisionNotes(DbConnection& cn) {
    if (cn.engine() != Engine::SQLite) return;
    bool revisions = false, notes = false;
    // table_info returns one row per column, with the column name at index 1; no rows means there
    // is no revision table.
    ForEachRow(cn, QStringLiteral("PRAGMA table_info(tblDatRevision)"), {},
               [&](const RowReader& r) {
                   revisions = true;
                   if (r.Text(1).compare(QStringLiteral("Original"), Qt::CaseInsensitive) == 0)
                       notes = true;
               });
    // Does nothing when there is no revision table or the note columns already exist.
    if (!revisions || notes) return;
    // Best effort: a read-only copy still opens, and shows no confirmations.
    try {
        BeginTransaction(cn);
        for (const QString& sql :
             tables::RevisionNoteColumns(Engine::SQLite) + tables::ConfirmedGuard(Engine::SQLite))
            RunChange(cn, sql);
        CommitTransaction(cn);
    } catch (const AppError&) {
        // On failure the transaction is rolled back and the file keeps its revision table without
        // note columns.
        SqlitePath::Rollback(cn);
    }
}

}  // namespace ondrel
