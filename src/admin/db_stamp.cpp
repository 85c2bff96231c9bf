// ondrel-db stamp: the chain's head stamped by a time-stamp authority.
#include <QDate>
#include <QFile>

#include "admin/tool_common.h"
#include "admin/tsa_http.h"
#include "core/app_error.h"
#include "data/db_connection.h"
#include "data/stamps.h"

namespace ondrel::tool {

// Opens the target, checks that it has the time-stamp table, builds a request from the chain's
// head, posts it to the authority and keeps the reply; with `outFile`, the reply's bytes are also
// written there, and `done` gets the stamp's time and the request's line. It returns empty on
// success, else the message for the user.
QString StampOf(const QString& file, const QString& tsaUrl, const QString& outFile, QString* done) {
    DbConnection cn;
    if (const QString error = OpenTarget(file, cn); !error.isEmpty()) return error;
    try {
        if (!HoldsTable(cn, QStringLiteral("tblDatTimeStamp")))
            return QStringLiteral(
                       "時刻認証を記録する表がありません。ondrel-db init をもう一度"
                       "実行して下さい: ") +
                   file;
        const auto request = PrepareStamp(cn);
        // An empty request means there is nothing in the chain to stamp yet.
        if (!request) return QStringLiteral("変更履歴がまだありません: ") + file;
        // No transaction or lock is held while the authority answers.
        const TsaReply reply = PostStampQuery(tsaUrl, request->query.der);
        if (!reply.problem.isEmpty()) return reply.problem;
        const KeptStamp kept =
            KeepStamp(cn, *request, reply.bytes, QString(), QDate::currentDate());
        if (!kept.problem.isEmpty()) return kept.problem;
        // The file is written only after the stamp is kept, so its failure message says the stamp
        // was recorded. A short write or a failed flush counts as failure too.
        if (!outFile.isEmpty()) {
            QFile out(outFile);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                out.write(reply.bytes) != reply.bytes.size() || !out.flush())
                return QStringLiteral("タイムスタンプは記録しましたが、ファイルに書けません: ") +
                       outFile;
        }
        *done = QStringLiteral("時刻認証を受けて記録しました（%1）: %2")
                    .arg(kept.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")),
                         request->line);
    } catch (const AppError& e) {
        return Told(QStringLiteral("記録できませんでした: "), e);
    }
    return {};
}

}  // namespace ondrel::tool
