/*
 * Reads and writes memo rows of tblDatCommon, each keyed by category (FormCode) and chart number,
 * and turns them into a dated history carrying marks drawn from tblDatRevision. Inserts, updates
 * and deletes are passed to ApplyMemoChange, and each read runs inside one WithSystemDb call on a
 * single connection. For a history, MarksOn reads the category's marks first. HistoryOn then reads
 * the rows, TakeMarks attaches the marks, and ArrangeHistory places amendments under their
 * originals when any exist. FormatHistory and HistoryText render the result as text with ●
 * headings and CRLF line ends, while ReadPendingMemos lists memos written on a doctor's behalf
 * that are still waiting.
 */
#include "data/memo_store.h"

#include <QSqlQuery>
#include <QStringList>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/app_context.h"
#include "core/app_error.h"
#include "data/access_log.h"
#include "data/db_connection.h"
#include "data/engine_paths.h"
#include "data/japanese_date.h"
#include "data/revisions.h"
#include "data/server_records.h"
#include "data/session.h"
#include "data/system_db.h"
#include "data/tables.h"

namespace ondrel {

namespace {

// A NULL or non-numeric value throws TypeMismatch, and a number outside 32 bits throws Overflow;
// both errors name the column. For example, 3000000000 gives Overflow.
qint32 IntValue(const QVariant& v, const QString& name) {
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (v.isNull() || !ok || n < INT32_MIN || n > INT32_MAX) {
        throw AppError(v.isNull() || !ok ? err::TypeMismatch : err::Overflow, name);
    }
    return qint32(n);
}

// A row's whole number and date, as IntValue and DateValue read them, from
// the reader without a QVariant.
qint32 IntAt(const RowReader& r, int column, const QString& name) {
    // Whole gives no value for anything that is not a whole number. The range check matches
    // IntValue's, so both paths report the same errors.
    const std::optional<qint64> n = r.Whole(column);
    if (!n) throw AppError(err::TypeMismatch, name);
    if (*n < INT32_MIN || *n > INT32_MAX) throw AppError(err::Overflow, name);
    return qint32(*n);
}

QDate DateAt(const RowReader& r, int column, const QString& name) {
    const QDate d = r.Date(column);
    if (!d.isValid()) throw AppError(err::TypeMismatch, QStringLiteral("not a date in ") + name);
    return d;
}

QDate DateValue(const QVariant& v, const QString& name) {
    // A server gives dates; a file gives the text it stored.
    const QDate d = v.typeId() == QMetaType::QDate ? v.toDate() : ParseShortDate(v.toString());
    if (!d.isValid()) throw AppError(err::TypeMismatch, QStringLiteral("not a date in ") + name);
    return d;
}

}  // namespace

// With Latest, mainKey is ignored and the newest row by MemoOrderNewestFirst is taken; otherwise
// the row must also have that MainKey. Columns are read by name, so the order of
// RevisionMemoColumns does not matter.
std::optional<CommonRecord> ReadCommon(AppContext& ctx, int formCode, BaseChartNo karteNo,
                                       FetchMode mode, qint32 mainKey) {
    return WithSystemDb(ctx, [&](DbConnection& cn) -> std::optional<CommonRecord> {
        QString sql = QStringLiteral("Select MainKey, ") +
                      tables::RevisionMemoColumns().join(QStringLiteral(", ")) +
                      QStringLiteral(" From tblDatCommon Where (FormCode = ?) And (KarteNo = ?)");
        // The values follow the order of the placeholders; the MainKey placeholder added in the
        // else branch comes last.
        QVariantList values{formCode, karteNo.value};
        if (mode == FetchMode::Latest) {
            // Only the first row is read: a server need not send the others.
            sql += QStringLiteral(" Order By ") + tables::MemoOrderNewestFirst() +
                   QStringLiteral(" Limit 1");
        } else {
            sql += QStringLiteral(" And (MainKey = ?)");
            values << mainKey;
        }
        QSqlQuery q = RunQuery(cn, sql, values);
        // No matching row is not an error: the caller gets nullopt.
        if (!q.next()) return std::nullopt;
        const NamedColumns field(q);
        // Every numeric column goes through IntValue, so a NULL RowVersion throws rather than
        // reading as 0.
        auto number = [&](const QString& name) { return IntValue(field[name], name); };
        CommonRecord read;
        read.MainKey = number(QStringLiteral("MainKey"));
        read.RowVersion = number(QStringLiteral("RowVersion"));
        read.FormCode = number(QStringLiteral("FormCode"));
        read.KarteNo = BaseChartNo(number(QStringLiteral("KarteNo")));
        read.KarteNoBranch = FullChartNo(number(QStringLiteral("KarteNoBranch")));
        read.CreDate =
            ShortDate(DateValue(field[QStringLiteral("CreDate")], QStringLiteral("CreDate")));
        // All kCategoryCount text slots are filled, not only the one matching FormCode.
        for (int i = 0; i < kCategoryCount; ++i)
            read.LText[i] = NullToEmpty(field[tables::TextColumn(i)]);
        return read;
    });
}

// An insert carries no key or version (0, 0); the new row's MainKey comes back from
// ApplyMemoChange.
qint32 InsertCommon(AppContext& ctx, const CommonRecord& r) {
    return ApplyMemoChange(ctx, {MemoChangeKind::Insert, 0, 0, r}).mainKey;
}

// The key and RowVersion that were read with the record are handed on with it.
WriteOutcome UpdateCommon(AppContext& ctx, const CommonRecord& r) {
    return ApplyMemoChange(ctx, {MemoChangeKind::Update, r.MainKey, r.RowVersion, r}).outcome;
}

// A delete needs only the key and version, so no record is passed.
WriteOutcome DeleteCommon(AppContext& ctx, qint32 mainKey, qint32 rowVersion) {
    return ApplyMemoChange(ctx, {MemoChangeKind::Delete, mainKey, rowVersion}).outcome;
}

// The marks and the history of a category on the connection of a read.
static MemoMarks MarksOn(DbConnection& cn, int formCode, BaseChartNo karteNo);
static std::vector<HistoryEntry> HistoryOn(DbConnection& cn, const MemoMarks& marks, int formCode,
                                           BaseChartNo karteNo, HistoryOrder order,
                                           const QDate& from, const QDate& to);

// When the category has marks, the list is derived from the full history, so amendments sit under
// their originals and rows carry MarkText. Otherwise only dates and keys are read, newest first,
// and the mark is left empty.
std::vector<DateListRow> ReadDateList(AppContext& ctx, int formCode, BaseChartNo karteNo) {
    WaitCursorGuard wait(ctx.waitCursor);
    return WithSystemDb(ctx, [&](DbConnection& cn) {
        // Marks and amendments under their memos: the list as the history has it.
        if (const MemoMarks marks = MarksOn(cn, formCode, karteNo); !marks.empty())
            return DateListOf(
                HistoryOn(cn, marks, formCode, karteNo, HistoryOrder::NewestFirst, {}, {}));
        std::vector<DateListRow> rows;
        // These names appear only in the errors thrown by DateAt and IntAt.
        const QString date = QStringLiteral("CreDate"), key = QStringLiteral("MainKey");
        ForEachRow(cn,
                   QStringLiteral("Select CreDate, MainKey From tblDatCommon "
                                  "Where (FormCode = ?) And (KarteNo = ?) Order By ") +
                       tables::MemoOrderNewestFirst(),
                   {formCode, karteNo.value}, [&](const RowReader& r) {
                       rows.push_back(DateListRowOf(DateAt(r, 0, date), IntAt(r, 1, key)));
                   });
        return rows;
    });
}

DateListRow DateListRowOf(const QDate& date, qint32 mainKey) { return {date, mainKey, {}}; }

// Keeps the entries' order and adds each entry's mark text.
std::vector<DateListRow> DateListOf(const std::vector<HistoryEntry>& entries) {
    std::vector<DateListRow> rows;
    rows.reserve(entries.size());
    for (const HistoryEntry& e : entries) {
        rows.push_back(DateListRowOf(e.date, e.mainKey));
        rows.back().mark = MarkText(e);
    }
    return rows;
}

namespace {

// "2026/12/11 10:32 氏名" of a revision's time and person.
QString WhenAndWho(const QString& changedAt, const QString& changedBy) {
    // An ISO time such as "2026-12-11T10:32:05" is cut to 16 characters, and '-' and 'T' are then
    // replaced, giving "2026/12/11 10:32".
    QString when = changedAt.left(16);
    for (QChar& ch : when) {
        if (ch == u'-') ch = u'/';
        if (ch == u'T') ch = u' ';
    }
    return when + u' ' + PersonName(changedBy);
}

// Read as often as a history is shown: built by plain joins. `doctor`: the
// name of the doctor a revision was written for or made by.
void AddMark(MemoMark& m, const QString& action, const QString& at, const QString& by,
             qint32 original, const QString& reason, const QString& doctor,
             const QString& doctorLogin) {
    // Only the first confirmation counts, and rows arrive in RevisionKey order. For a confirmation
    // by rule, left(16) keeps "yyyy/MM/dd hh:mm" and drops the name.
    if (action == QLatin1String(tables::kConfirmAction)) {
        // By the clinic's rule nobody confirmed it: the time alone.
        if (m.confirmed.isEmpty())
            m.confirmed = reason == QStringView(kConfirmedByRule)
                              ? QStringLiteral("確定（自動） ") + WhenAndWho(at, by).left(16)
                              : QStringLiteral("確定 ") + WhenAndWho(at, by);
        return;
    }
    // An approval replaces any confirmation text and ends any waiting or send-back state.
    if (action == QLatin1String(tables::kApproveAction)) {
        m.confirmed = QStringLiteral("承認 ") + WhenAndWho(at, by);
        m.waiting.clear();
        m.waitsFor.clear();
        m.sentBack = false;
        return;
    }
    // A reason with line breaks is collapsed to one line. A send-back leaves `confirmed`
    // untouched.
    if (action == u"sendback") {
        m.waiting = QStringLiteral("差し戻し ") + WhenAndWho(at, by) + QStringLiteral("（") +
                    (reason.contains(u'\n') ? reason.simplified() : reason) + u'）';
        m.sentBack = true;
        return;
    }
    // This does not return, so an amendment written on a doctor's behalf also reaches the check
    // below and can be marked as waiting.
    if (action == u"amend") {
        m.amends = original;
        m.amendment = QStringLiteral("追記 ") + WhenAndWho(at, by) + QStringLiteral("（理由：") +
                      (reason.contains(u'\n') ? reason.simplified() : reason) + u'）';
    }
    // Written on a doctor's behalf (an insert, update, revert or amendment).
    if (!doctor.isEmpty() && m.confirmed.isEmpty()) {
        // Set only while nothing is confirmed or approved. A later write for a doctor replaces an
        // earlier waiting text, and sentBack is reset because the new write follows the send-back.
        m.waiting = QStringLiteral("未承認（代行：") + doctor + QStringLiteral("、入力：") +
                    PersonName(by) + u'）';
        m.waitsFor = doctorLogin;
        m.sentBack = false;
    }
}

// The revisions that mark a memo, in their order: confirmations and
// amendments, and whatever was written for or by a doctor on whose behalf.
QString MarkSelect(const QString& where) {
    // The first branch takes confirmations and amendments not made for a doctor, with NULL in the
    // two doctor columns. The second branch takes every action made for a doctor, naming the
    // doctor from tblMasStaff or else by login. `where` is used in both branches, so callers pass
    // its parameters twice. "Order By 1" sorts by RevisionKey, so AddMark sees revisions oldest
    // first.
    return QStringLiteral(
               "Select r.RevisionKey, r.MainKey, r.Action, r.ChangedAt, r.ChangedBy, r.Original, "
               "r.Reason, NULL, NULL From tblDatRevision r Where r.Action In ('%1', 'amend') And "
               "r.ForDoctor Is Null And %2 Union All Select r.RevisionKey, r.MainKey, r.Action, "
               "r.ChangedAt, r.ChangedBy, r.Original, r.Reason, coalesce(s.Name, r.ForDoctor), "
               "r.ForDoctor "
               "From tblDatRevision r Left Join tblMasStaff s On s.Login = r.ForDoctor Where "
               "r.ForDoctor Is Not Null And %2 Order By 1")
        .arg(QLatin1String(tables::kConfirmAction), where);
}

// Column positions follow MarkSelect. A NULL Original reads as 0, which means the revision is not
// an amendment.
void AddMarkRow(MemoMark& m, const RowReader& r) {
    AddMark(m, r.Text(2), r.Text(3), r.Text(4), int(r.Whole(5).value_or(0)), r.Text(6), r.Text(7),
            r.Text(8));
}

// A file opened as it is (read-only) may predate confirmations: none, then.
template <typename Body>
void ReadingMarks(DbConnection& cn, Body&& body) {
    // A busy database always propagates. Any other AppError is swallowed only on SQLite, leaving
    // the marks empty; on a server it propagates.
    try {
        body();
    } catch (const DatabaseBusy&) {
        throw;
    } catch (const AppError&) {
        if (cn.engine() != Engine::SQLite) throw;
    }
}

}  // namespace

// Marks are keyed by MainKey, and a row whose MainKey is NULL falls under 0.
static MemoMarks MarksOn(DbConnection& cn, int formCode, BaseChartNo karteNo) {
    MemoMarks marks;
    ReadingMarks(cn, [&] {
        ForEachRow(cn, MarkSelect(QStringLiteral("r.FormCode = ? And r.KarteNo = ?")),
                   {formCode, karteNo.value, formCode, karteNo.value},
                   [&](const RowReader& r) { AddMarkRow(marks[int(r.Whole(1).value_or(0))], r); });
    });
    return marks;
}

MemoMarks ReadAllMarks(DbConnection& cn) {
    MemoMarks marks;
    ReadingMarks(cn, [&] {
        // "1 = 1" holds no placeholder, so no values are bound.
        ForEachRow(cn, MarkSelect(QStringLiteral("1 = 1")), {},
                   [&](const RowReader& r) { AddMarkRow(marks[int(r.Whole(1).value_or(0))], r); });
    });
    return marks;
}

MemoMark MarkOf(AppContext& ctx, qint32 mainKey) {
    return WithSystemDb(ctx, [&](DbConnection& cn) {
        MemoMark mark;
        ReadingMarks(cn, [&] {
            ForEachRow(cn, MarkSelect(QStringLiteral("r.MainKey = ?")), {mainKey, mainKey},
                       [&](const RowReader& r) { AddMarkRow(mark, r); });
        });
        return mark;
    });
}

// Letters come in the fixed order 追, 確, 未; for example, an amended and confirmed memo gives "追確".
QString MarkText(const HistoryEntry& e) {
    QString mark;
    if (e.amends) mark += u'追';
    if (!e.confirmed.isEmpty()) mark += u'確';
    if (!e.waiting.isEmpty()) mark += u'未';
    return mark;
}

// `w` is each memo's latest revision made for a doctor that is neither an approval nor a
// send-back. The column 8 subquery takes the memo's very last action of any kind, and "sendback"
// there marks it sent back. A memo with any action from FinalActions is left out. An empty
// `doctor` means every doctor; results are ordered by date, then key.
std::vector<PendingMemo> ReadPendingMemos(DbConnection& cn, const QString& doctor, bool sentBack) {
    // The latest write for a doctor (not an approval or a send-back) of a
    // memo no confirmation or approval made final.
    const QString waits = QStringLiteral(
        "%1.ForDoctor Is Not Null And %1.Action Not In ('%2', "
        "'sendback')");
    const QString approve = QLatin1String(tables::kApproveAction);
    QStringList texts;
    for (int i = 0; i < kCategoryCount; ++i) texts << QStringLiteral("c.") + tables::TextColumn(i);
    // The text columns start at column 10, in category order, so 10 + formCode selects the memo's
    // own slot.
    QString sql =
        QStringLiteral(
            "Select c.MainKey, c.RowVersion, c.FormCode, c.KarteNo, c.KarteNoBranch, c.CreDate, "
            "w.ForDoctor, w.ChangedBy, (Select l.Action From tblDatRevision l Where l.MainKey = "
            "c.MainKey Order By l.RevisionKey Desc Limit 1), p.氏名, %1 From tblDatRevision w "
            "Join tblDatCommon c On c.MainKey = w.MainKey Left Join 患者マスター p On "
            "p.カルテ番号 = c.KarteNoBranch Where %2 And w.RevisionKey = (Select "
            "Max(x.RevisionKey) From tblDatRevision x Where x.MainKey = w.MainKey And %3) And "
            "Not Exists (Select 1 From tblDatRevision f Where f.MainKey = c.MainKey And "
            "f.Action In (%4))")
            .arg(texts.join(QStringLiteral(", ")), waits.arg(QStringLiteral("w"), approve),
                 waits.arg(QStringLiteral("x"), approve), tables::FinalActions());
    QVariantList values;
    if (!doctor.isEmpty()) {
        sql += QStringLiteral(" And w.ForDoctor = ?");
        values << doctor;
    }
    sql += QStringLiteral(" Order By c.CreDate, c.MainKey");
    std::vector<PendingMemo> list;
    ForEachRow(cn, sql, values, [&](const RowReader& r) {
        PendingMemo m;
        m.sentBack = r.Text(8) == u"sendback";
        // Sent-back memos are dropped unless the caller asked for them.
        if (m.sentBack && !sentBack) return;
        m.mainKey = r.Value(0).toInt();
        m.rowVersion = r.Value(1).toInt();
        m.formCode = r.Value(2).toInt();
        m.karteNo = BaseChartNo(r.Value(3).toInt());
        m.chart = FullChartNo(r.Value(4).toInt());
        m.date = DateAt(r, 5, QStringLiteral("CreDate"));
        m.doctor = r.Text(6);
        m.writer = PersonName(r.Text(7));
        m.patientName = r.Text(9);
        // A formCode outside the categories leaves firstLine empty. Otherwise it is the first line
        // without CR, cut to 60 characters; "abc\r\ndef" gives "abc".
        if (m.formCode >= 0 && m.formCode < kCategoryCount) {
            const QString text = r.Text(10 + m.formCode);
            m.firstLine = text.section(u'\n', 0, 0).remove(u'\r').left(60);
        }
        list.push_back(std::move(m));
    });
    return list;
}

std::vector<PendingMemo> ReadPendingMemos(AppContext& ctx, const QString& doctor, bool sentBack) {
    return WithSystemDb(ctx,
                        [&](DbConnection& cn) { return ReadPendingMemos(cn, doctor, sentBack); });
}

bool HasAmendments(const std::vector<HistoryEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const HistoryEntry& e) { return e.amends != 0; });
}

// Without amendments, this only filters by range and keeps the given order. Otherwise each memo is
// followed by its amendments depth first, so an amendment of an amendment follows its parent. An
// amendment whose original is absent stays a top-level entry. For example, keys [3 amends 1, 2, 1]
// in newest-first order become [2, 1, 3].
std::vector<HistoryEntry> ArrangeHistory(std::vector<HistoryEntry> entries, const QDate& from,
                                         const QDate& to) {
    const bool ranged = from.isValid() && to.isValid();
    const auto inRange = [&](const HistoryEntry& e) {
        return !ranged || (e.date >= from && e.date <= to);
    };
    if (!HasAmendments(entries)) {
        if (ranged) std::erase_if(entries, [&](const HistoryEntry& e) { return !inRange(e); });
        return entries;
    }
    // Only the memos that are amended are looked up by key: a few beside
    // the whole history.
    std::unordered_map<qint32, std::vector<size_t>> under;
    for (size_t i = 0; i < entries.size(); ++i) {
        // operator[] creates an empty list for each amended key, so `under` holds every original,
        // present or not.
        if (entries[i].amends) under[entries[i].amends];
    }
    std::unordered_set<qint32> present;
    present.reserve(under.size());
    for (const HistoryEntry& e : entries) {
        if (under.count(e.mainKey)) present.insert(e.mainKey);
    }
    // The amendments of each memo, oldest (lowest key) first.
    for (size_t i = 0; i < entries.size(); ++i) {
        // Amendments of an absent original are not filed under it; the loop below then treats them
        // as roots.
        if (entries[i].amends && present.count(entries[i].amends))
            under[entries[i].amends].push_back(i);
    }
    // Sorting by MainKey puts the lowest key, the oldest amendment, first.
    for (auto& [key, list] : under) {
        std::sort(list.begin(), list.end(),
                  [&](size_t a, size_t b) { return entries[a].mainKey < entries[b].mainKey; });
    }
    std::vector<HistoryEntry> arranged;
    arranged.reserve(entries.size());
    std::vector<bool> taken(entries.size(), false);
    std::vector<size_t> stack;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].amends && present.count(entries[i].amends)) continue;  // with its original
        // The memo, then its amendments depth first; a range that holds the
        // memo takes them all, one that does not only those inside it.
        const bool whole = inRange(entries[i]);
        stack.assign(1, i);
        while (!stack.empty()) {
            const size_t k = stack.back();
            stack.pop_back();
            // `taken` ensures an entry is emitted at most once, even if amendment links loop.
            if (taken[k]) continue;
            taken[k] = true;
            const qint32 key = entries[k].mainKey;
            if (whole || inRange(entries[k])) arranged.push_back(std::move(entries[k]));
            const auto it = under.find(key);
            // Pushed in reverse so the lowest key is popped, and emitted, first.
            if (it != under.end())
                stack.insert(stack.end(), it->second.rbegin(), it->second.rend());
        }
    }
    return arranged;
}

namespace {

// The history's rows of a patient's category, each handed to `row` as
// (date, key, slot text) in the order asked; the key only when asked for
// (0 otherwise: the history text does without the extra column).
template <typename Row>
void ForEachHistoryRow(DbConnection& cn, int formCode, BaseChartNo karteNo, HistoryOrder order,
                       const QDate& from, const QDate& to, bool withKey, Row&& row) {
    {
        // TextColumn(formCode) is built into the SQL, so an out-of-range category is rejected
        // before any query runs.
        if (formCode < 0 || formCode >= kCategoryCount) throw AppError(err::InvalidProcedureCall);
        QString sql = QStringLiteral("Select CreDate, ") + tables::TextColumn(formCode) +
                      QStringLiteral(
                          " AS INFO, MainKey From tblDatCommon Where (FormCode = ?) "
                          "And (KarteNo = ?)");
        QVariantList values{formCode, karteNo.value};
        // The range applies only when both ends are valid, and Between includes both ends.
        if (from.isValid() && to.isValid()) {
            sql += QStringLiteral(" And (CreDate Between ? And ?)");
            values << from << to;
        }
        sql += QStringLiteral(" Order By ") + (order == HistoryOrder::NewestFirst
                                                   ? tables::MemoOrderNewestFirst()
                                                   : tables::MemoOrderOldestFirst());
        const QString date = QStringLiteral("CreDate"), key = QStringLiteral("MainKey");
        ForEachRow(cn, sql, values, [&](const RowReader& r) {
            // A NULL slot is an empty text.
            row(DateAt(r, 0, date), withKey ? IntAt(r, 2, key) : 0, r.Text(1));
        });
    }
}

// Produces "●" plus the date with weekday, CRLF, the memo, and a blank line.
void AppendHistory(QString& text, const QDate& date, const QString& memo) {
    text.append(u'●')
        .append(DateWithWeekday(date))
        .append(u"\r\n")
        .append(memo)
        .append(u"\r\n\r\n");
}

// Unmarked entries take the plain form. An amendment's heading replaces the date with its
// amendment line, followed by the waiting and confirmation lines.
void AppendHistory(QString& text, const HistoryEntry& e) {
    if (e.amends == 0 && e.confirmed.isEmpty() && e.waiting.isEmpty())
        return AppendHistory(text, e.date, e.text);
    text.append(u'●')
        .append(e.amends ? e.amendment : DateWithWeekday(e.date))
        .append(u"\r\n")
        .append(e.text)
        .append(u"\r\n");
    if (!e.waiting.isEmpty()) text.append(e.waiting).append(u"\r\n");
    if (!e.confirmed.isEmpty()) text.append(e.confirmed).append(u"\r\n");
    text.append(u"\r\n");
}

// The marks a history needs: none read when the database has no
// confirmation of the category at all.
void TakeMarks(std::vector<HistoryEntry>& entries, const MemoMarks& marks) {
    // Only confirmed, amends, amendment and waiting are copied; waitsFor and sentBack stay behind
    // in the marks.
    if (marks.empty()) return;
    for (HistoryEntry& e : entries) {
        const auto it = marks.find(e.mainKey);
        if (it == marks.end()) continue;
        e.confirmed = it->second.confirmed;
        e.amends = it->second.amends;
        e.amendment = it->second.amendment;
        e.waiting = it->second.waiting;
    }
}

}  // namespace

// The history on one connection, with the marks read before it.
static std::vector<HistoryEntry> HistoryOn(DbConnection& cn, const MemoMarks& marks, int formCode,
                                           BaseChartNo karteNo, HistoryOrder order,
                                           const QDate& from, const QDate& to) {
    // Without amendments, the range goes straight into the SQL. With them, the read is unranged
    // and ArrangeHistory applies the range afterwards.
    const bool amended =
        std::any_of(marks.begin(), marks.end(), [](const auto& m) { return m.second.amends != 0; });
    // With amendments a range is taken after they are arranged: an
    // amendment dated later goes with its memo.
    std::vector<HistoryEntry> entries;
    ForEachHistoryRow(cn, formCode, karteNo, order, amended ? QDate() : from,
                      amended ? QDate() : to, true, [&](const QDate& d, qint32 key, QString memo) {
                          entries.push_back({d, key, std::move(memo), {}, 0, {}, {}});
                      });
    TakeMarks(entries, marks);
    // Without amendments, the entries keep the SQL's date order.
    return amended ? ArrangeHistory(std::move(entries), from, to) : entries;
}

// Marks and rows are read on the same connection within one WithSystemDb call.
std::vector<HistoryEntry> ReadHistory(AppContext& ctx, int formCode, BaseChartNo karteNo,
                                      HistoryOrder order, const QDate& from, const QDate& to) {
    WaitCursorGuard wait(ctx.waitCursor);
    return WithSystemDb(ctx, [&](DbConnection& cn) {
        return HistoryOn(cn, MarksOn(cn, formCode, karteNo), formCode, karteNo, order, from, to);
    });
}

QString FormatHistory(const std::vector<HistoryEntry>& entries) {
    QString text;
    for (const HistoryEntry& e : entries) AppendHistory(text, e);
    return text;
}

// The later date is newer; on equal dates, the higher MainKey is newer, so key 9 beats key 7.
bool NewerInHistory(const HistoryEntry& a, const HistoryEntry& b) {
    return a.date != b.date ? a.date > b.date : a.mainKey > b.mainKey;
}

// Without marks, text is built straight from the rows, with no keys and no HistoryEntry list.
QString HistoryText(AppContext& ctx, int formCode, BaseChartNo karteNo, HistoryOrder order,
                    const QDate& from, const QDate& to) {
    WaitCursorGuard wait(ctx.waitCursor);
    return WithSystemDb(ctx, [&](DbConnection& cn) {
        // Confirmed memos and amendments: the entries with their marks.
        if (const MemoMarks marks = MarksOn(cn, formCode, karteNo); !marks.empty())
            return FormatHistory(HistoryOn(cn, marks, formCode, karteNo, order, from, to));
        QString text;
        ForEachHistoryRow(
            cn, formCode, karteNo, order, from, to, false,
            [&](const QDate& d, qint32, const QString& memo) { AppendHistory(text, d, memo); });
        return text;
    });
}

}  // namespace ondrel
