/*
 * Keeps the access log. Patient actions, sign-in events and searches are queued in the session as
 * rows stamped with the context clock's time. FlushAccessLog, or a caller's own transaction,
 * writes the queue through WriteAccessRecords. On Postgres the rows go in batches through
 * ServerAccessLog, so the server records them as the login; otherwise multi-row inserts carry the
 * connection's person and workstation. ReadAccessLog reads rows back, filtered by day range and
 * chart.
 */
#include "data/access_log.h"

#include <QDateTime>
#include <QSqlQuery>
#include <algorithm>

#include "core/app_context.h"
#include "core/app_error.h"
#include "data/db_connection.h"
#include "data/revisions.h"
#include "data/server_records.h"
#include "data/system_db.h"
#include "data/tables.h"

namespace ondrel {

namespace {

// The year-first, zero-padded form sorts as text in time order, which the At comparisons against
// ISO dates in ReadAccessLog rely on.
QString Stamp(const QDateTime& at) {
    return at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

}  // namespace

void WriteAccessRecords(DbConnection& cn, const std::vector<PendingAccess>& all) {
    if (all.empty()) return;
    if (cn.engine() == Engine::Postgres) {  // written by the server as the login
        // Each call sends at most kAccessRowsPerCall rows as three parallel lists, where the same
        // index in each list belongs to one record.
        for (size_t from = 0; from < all.size(); from += kAccessRowsPerCall) {
            const size_t to = std::min(all.size(), from + kAccessRowsPerCall);
            QStringList at, actions;
            QList<int> charts;
            for (size_t i = from; i < to; ++i) {
                at << all[i].at;
                charts << all[i].chart;
                actions << all[i].action;
            }
            const auto [sql, values] = ServerAccessLog(at, charts, actions);
            RunLater(cn, sql, values);
        }
        return;
    }
    // Read once, these two values are the same for every row written in this call.
    const QString person = cn.Person(), host = Workstation();
    // Several rows to a statement: a save writes its record with the views
    // queued since the last change, and each statement is parsed anew.
    constexpr size_t kRowsPerStatement = 100;
    // For example, 250 queued rows make three statements of 100, 100 and 50 rows.
    for (size_t from = 0; from < all.size(); from += kRowsPerStatement) {
        const size_t to = std::min(all.size(), from + kRowsPerStatement);
        QString sql = QStringLiteral(
            "Insert Into tblAccessLog (At, Person, Workstation, KarteNo, Action) Values ");
        QVariantList values;
        for (size_t i = from; i < to; ++i) {
            // Three rows build "(?,?,?,?,?),(?,?,?,?,?),(?,?,?,?,?)" with 15 bound values, five
            // per row in column order.
            sql += i == from ? QStringLiteral("(?,?,?,?,?)") : QStringLiteral(",(?,?,?,?,?)");
            values << all[i].at << person << host << all[i].chart << all[i].action;
        }
        RunLater(cn, sql, values);
    }
}

PendingAccess AccessRecordAt(const QDateTime& at, FullChartNo chart, AccessAction action) {
    return {Stamp(at), chart.value, AccessActionText(action)};
}

QString AccessActionText(AccessAction action) {
    switch (action) {
        case AccessAction::Shown:
            return QStringLiteral("表示");
        case AccessAction::Saved:
            return QStringLiteral("保存");
        case AccessAction::Deleted:
            return QStringLiteral("削除");
        case AccessAction::Restored:
            return QStringLiteral("復元");
        case AccessAction::Report:
            return QStringLiteral("帳票");
        case AccessAction::Confirmed:
            return QStringLiteral("確定");
        case AccessAction::Amended:
            return QStringLiteral("追記");
        case AccessAction::Approved:
            return QStringLiteral("承認");
        case AccessAction::SentBack:
            return QStringLiteral("差し戻し");
    }
    // Reached only for a value outside the enumerators, which gives an empty text.
    return {};
}

void QueueAccess(AppContext& ctx, FullChartNo chart, AccessAction action) {
    Session(ctx).pendingAccess.push_back(AccessRecordAt(ctx.clock.Now(), chart, action));
}

QString SignInEventText(SignInEvent event) {
    switch (event) {
        case SignInEvent::SignedIn:
            return QStringLiteral("サインイン");
        case SignInEvent::Failed:
            return QStringLiteral("サインイン失敗");
        case SignInEvent::Locked:
            return QStringLiteral("ロック");
        case SignInEvent::SignedOut:
            return QStringLiteral("サインアウト");
    }
    return {};
}

const QString& SearchWord() {
    static const QString word = QStringLiteral("検索");
    return word;
}

// These are the exact words; a failed sign-in and a search are left out because their texts carry
// a suffix.
QStringList QueuedActionWords() {
    return {AccessActionText(AccessAction::Shown), AccessActionText(AccessAction::Report),
            SignInEventText(SignInEvent::SignedIn), SignInEventText(SignInEvent::Locked),
            SignInEventText(SignInEvent::SignedOut)};
}

QStringList QueuedActionPrefixes() {
    // The full-width bracket is added because those texts are the word followed by "（…）".
    return {SignInEventText(SignInEvent::Failed) + u'（', SearchWord() + u'（'};
}

void QueueSignInEvent(AppContext& ctx, SignInEvent event, const QString& triedLogin) {
    QString text = SignInEventText(event);
    if (event == SignInEvent::Failed) {
        // A staff login, or nothing of what was typed (a password put into
        // the wrong box must not be kept); never a control character.
        QString tried;
        // Keeps the first 32 characters and turns each non-printable one into '?', so a tab in
        // "ab<tab>c" gives "ab?c".
        for (const QChar c : triedLogin.left(32)) tried += c.isPrint() ? c : QChar(u'?');
        text +=
            QStringLiteral("（%1）").arg(tried.isEmpty() ? QStringLiteral("不明な職員ID") : tried);
    }
    // Chart 0 marks a record tied to no patient.
    Session(ctx).pendingAccess.push_back({Stamp(ctx.clock.Now()), 0, text});
}

void QueueSearchEvent(AppContext& ctx, int termLength, int hits) {
    Session(ctx).pendingAccess.push_back(
        {Stamp(ctx.clock.Now()), 0,
         SearchWord() + QStringLiteral("（%1文字・%2件）").arg(termLength).arg(hits)});
}

void FlushAccessLog(AppContext& ctx) {
    if (Session(ctx).pendingAccess.empty()) return;
    try {
        WithSystemDb(ctx, [&](DbConnection& cn) {
            BeginTransaction(cn);
            WriteAccessRecords(cn, Session(ctx).pendingAccess);
            CommitTransaction(cn);
        });
        // Cleared only after the commit, so a throw leaves the queue whole.
        Session(ctx).pendingAccess.clear();
    } catch (const DatabaseBusy&) {
        // kept for the next flush
    }
}

std::vector<AccessRecord> ReadAccessLog(DbConnection& cn, const QDate& from, const QDate& to,
                                        std::optional<qint32> chart) {
    // The always-true condition lets each filter below be appended with " And".
    QString sql = QStringLiteral(
        "Select At, Person, Workstation, KarteNo, Action From tblAccessLog Where (1 = 1)");
    QVariantList values;
    if (from.isValid()) {
        sql += QStringLiteral(" And (At >= ?)");
        values << from.toString(Qt::ISODate);
    }
    if (to.isValid()) {
        sql += QStringLiteral(" And (At < ?)");
        // Comparing with the day after `to` and using "<" takes in every stamp on the `to` day
        // itself.
        values << to.addDays(1).toString(Qt::ISODate);
    }
    if (chart) {
        sql += QStringLiteral(" And (KarteNo = ?)");
        values << *chart;
    }
    // LogKey order is what makes the result oldest first.
    sql += QStringLiteral(" Order By LogKey");
    std::vector<AccessRecord> records;
    QSqlQuery q = RunQuery(cn, sql, values);
    while (q.next()) {
        records.push_back({ValueAt(q, 0).toString(), ValueAt(q, 1).toString(),
                           ValueAt(q, 2).toString(), q.value(3).toInt(), ValueAt(q, 4).toString()});
    }
    return records;
}

}  // namespace ondrel
