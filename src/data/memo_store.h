#pragma once

#include <QDate>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "core/records.h"
#include "data/memo_change.h"

namespace ondrel {

struct AppContext;

enum class FetchMode { Latest, ByKey };  // "L", "D"

// One memo of a patient's category: the latest, or the one with mainKey.
// nullopt when there is none (ByKey: the key is not the patient's memo of
// that category).
[[nodiscard]] std::optional<CommonRecord> ReadCommon(AppContext& ctx, int formCode,
                                                     BaseChartNo karteNo, FetchMode mode,
                                                     qint32 mainKey);
// The three changes of a memo that a page makes, each one MemoChange
// (ApplyMemoChange).
// Inserts the memo as a new row (its MainKey is ignored); the key the engine
// gave that row.
[[nodiscard]] qint32 InsertCommon(AppContext& ctx, const CommonRecord& memo);

// Writes the date and the seven texts of the memo to its row, only while the
// row is still at memo.RowVersion (the version read); it then holds
// RowVersion + 1. Otherwise nothing is written and the outcome says why.
WriteOutcome UpdateCommon(AppContext& ctx, const CommonRecord& memo);
// Deletes the memo only while it is still at the version read.
WriteOutcome DeleteCommon(AppContext& ctx, qint32 mainKey, qint32 rowVersion);

// The list shows the date as "yyyy/MM/dd (aaa)" (DateWithWeekday) and keeps
// it as "yyyy/MM/dd" (ShortDate), formatted only for the rows drawn.
struct DateListRow {
    QDate date;
    qint32 mainKey = 0;
    QString mark;  // MarkText; empty for most
};

// The date list of a patient's category, newest first (equal dates: later key first).
std::vector<DateListRow> ReadDateList(AppContext& ctx, int formCode, BaseChartNo karteNo);
DateListRow DateListRowOf(const QDate& date, qint32 mainKey);

// A memo written on a doctor's behalf, not approved yet.
struct PendingMemo {
    qint32 mainKey = 0;
    qint32 rowVersion = 0;
    int formCode = 0;
    BaseChartNo karteNo;
    FullChartNo chart;
    QDate date;
    QString patientName;
    QString doctor;     // the login it waits for
    QString writer;     // who wrote it, as the records name them
    QString firstLine;  // of the category's own text
    bool sentBack = false;  // sent back with a comment: waits on its writer
};
// Oldest first; `doctor` empty: every doctor's. Those sent back are in it
// only when `sentBack` is asked.
std::vector<PendingMemo> ReadPendingMemos(DbConnection& cn, const QString& doctor,
                                          bool sentBack);
std::vector<PendingMemo> ReadPendingMemos(AppContext& ctx, const QString& doctor,
                                          bool sentBack);

enum class HistoryOrder { NewestFirst, OldestFirst };

// One memo of a history: its date, key and the text of the category's slot;
// with what its records add: its confirmation, and what it amends.
struct HistoryEntry {
    QDate date;
    qint32 mainKey = 0;
    QString text;
    QString confirmed;  // "確定 2026/12/11 10:32 氏名"; empty: not confirmed
    qint32 amends = 0;  // an amendment: the memo it amends
    QString amendment;  // then its heading: "追記 2026/12/12 10:05 氏名（理由：…）"
    QString waiting;    // written on a doctor's behalf: "未承認（代行：氏名）", "差し戻し（…）"
};

// What the records say of the memos of a patient's category: confirmed
// ones and amendments, by key (the other memos are not in it).
struct MemoMark {
    QString confirmed;
    qint32 amends = 0;
    QString amendment;
    QString waiting;
    QString waitsFor;       // the login of the doctor it waits for
    bool sentBack = false;  // waiting on its writer: sent back with a comment
};
using MemoMarks = std::map<qint32, MemoMark>;
// The marks of every memo of the database (a history reads its category's
// with its rows).
MemoMarks ReadAllMarks(DbConnection& cn);
// Whether the memo is confirmed, and its mark if it is one.
MemoMark MarkOf(AppContext& ctx, qint32 mainKey);
// The mark the date list shows after the date: 確 confirmed, 追 an
// amendment, 未 waiting for a doctor's approval.
QString MarkText(const HistoryEntry& e);

// The memos of a patient's category in the order asked; with a range, only
// those dated inside it (both days included). An amendment follows the memo
// it amends (amendments of one memo oldest first), and goes with it into a
// range that holds the memo.
std::vector<HistoryEntry> ReadHistory(AppContext& ctx, int formCode, BaseChartNo karteNo,
                                      HistoryOrder order, const QDate& from = {},
                                      const QDate& to = {});
// "●date CR LF text CR LF CR LF" for each entry, in the entries' order.
QString FormatHistory(const std::vector<HistoryEntry>& entries);
// The date list of the same memos, in their order.
std::vector<DateListRow> DateListOf(const std::vector<HistoryEntry>& entries);
// Where an entry goes in a newest-first history: later date first, equal
// dates the later key first (the order the database gives).
bool NewerInHistory(const HistoryEntry& a, const HistoryEntry& b);
// Entries in the database's order, each amendment moved under the memo it
// amends; with a range, those outside it that go with no memo inside it left out.
std::vector<HistoryEntry> ArrangeHistory(std::vector<HistoryEntry> entries,
                                         const QDate& from = {}, const QDate& to = {});
bool HasAmendments(const std::vector<HistoryEntry>& entries);

// "●date CR LF text CR LF CR LF" for every memo of the category, the text of
// slot formCode; with a range, only memos dated inside it (both days included).
QString HistoryText(AppContext& ctx, int formCode, BaseChartNo karteNo, HistoryOrder order,
                    const QDate& from = {}, const QDate& to = {});

}  // namespace ondrel
