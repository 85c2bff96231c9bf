#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "core/records.h"

namespace ondrel {

struct AppContext;
class DbConnection;

// An access record not yet written: the workstation's time, the full chart
// number, the action's text.
struct PendingAccess {
    QString at;
    qint32 chart = 0;
    QString action;
};

// Who worked on which patient, when (tblAccessLog).
enum class AccessAction {
    Shown,
    Saved,
    Deleted,
    Restored,
    Report,
    Confirmed,
    Amended,
    Approved,
    SentBack
};
// 表示, 保存, 削除, 復元, 帳票, 確定, 追記, 承認, 差し戻し
QString AccessActionText(AccessAction action);

// In the caller's transaction: the records written (on a server by the
// server, as the login). A memo's change writes its queued records so
// (ApplyMemoChange); they leave the queue once it is committed.
void WriteAccessRecords(DbConnection& cn, const std::vector<PendingAccess>& records);
// A record of a moment (the context's clock), as the queue keeps it.
PendingAccess AccessRecordAt(const QDateTime& at, FullChartNo chart, AccessAction action);
// A patient shown or a report made: queued with the workstation's time and
// written with the next change or flush, so a patient switch waits for no
// disk write.
void QueueAccess(AppContext& ctx, FullChartNo chart, AccessAction action);
// Sign-ins, kept in the same log with chart number 0 (no patient): サインイン,
// サインイン失敗（the staff login tried, or 不明な職員ID when `triedLogin`
// is empty: the caller passes only a staff login）, ロック, サインアウト. Queued; the caller
// flushes before the person changes, so each names the person it concerns.
enum class SignInEvent { SignedIn, Failed, Locked, SignedOut };
// The event's word (Failed: without the login tried).
QString SignInEventText(SignInEvent event);
// The words the queue may carry (a failed sign-in and a search end in
// "（…）"), for the server's check of what a workstation sends.
QStringList QueuedActionWords();
// 検索: the word a search's record starts with.
const QString& SearchWord();
QStringList QueuedActionPrefixes();
void QueueSignInEvent(AppContext& ctx, SignInEvent event, const QString& triedLogin = {});
// A search across patients (chart number 0): 検索（3文字・12件）, the term's
// length and the hits shown, never the text searched for.
void QueueSearchEvent(AppContext& ctx, int termLength, int hits);
// Writes the queue in one transaction; a database that cannot take it now
// keeps it for the next try (never a message, never the error report).
void FlushAccessLog(AppContext& ctx);

struct AccessRecord {
    QString at, person, workstation;
    qint32 chart = 0;
    QString action;
};
// Oldest first; `from`/`to` are days, both included.
std::vector<AccessRecord> ReadAccessLog(DbConnection& cn, const QDate& from, const QDate& to,
                                        std::optional<qint32> chart);

}  // namespace ondrel
