/*
 * Sends a DER time-stamp query by HTTP POST and waits for the answer on the calling thread.
 * PostStampQuery checks the URL, then makes a network manager that uses the system proxy, or no
 * proxy for a loopback host, and runs a local event loop. Post attaches two handlers to the reply:
 * one aborts it once it holds too many bytes, the other passes the finished reply through ReplyOf,
 * which yields either its bytes or a problem text, and quits the loop.
 */
#include "admin/tsa_http.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <memory>

namespace ondrel {

namespace {

constexpr int kTsaTimeoutMs = 30'000;
// A reply is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxReplyBytes = 1 << 20;

QString UrlProblem(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != u"http" && url.scheme() != u"https"))
        return QStringLiteral(
                   "時刻認証局の URL が正しくありません（http:// または https:// で始まる"
                   "アドレス）: ") +
               url.toString(QUrl::RemoveUserInfo);
    return {};
}

QNetworkRequest StampRequestTo(const QUrl& url) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/timestamp-query"));
    request.setRawHeader("Accept", "application/timestamp-reply");
    // Qt's transfer timeout aborts the reply when no data moves for this long, which ends in
    // finished with an error.
    request.setTransferTimeout(kTsaTimeoutMs);
    return request;
}

// What a finished reply brought, or why nothing.
TsaReply ReplyOf(QNetworkReply* reply, bool tooLarge) {
    TsaReply r;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge) {
        r.problem =
            QStringLiteral("時刻認証局の応答が大きすぎます（タイムスタンプの応答ではありません）");
    } else if (reply->error() != QNetworkReply::NoError && status == 0) {
        r.problem = QStringLiteral("時刻認証局に接続できません: ") + reply->errorString();
    } else if (status != 200) {
        r.problem = QStringLiteral("時刻認証局がエラーを返しました（HTTP %1）").arg(status);
    } else {
        r.bytes = reply->readAll();
    }
    return r;
}

// Starts the POST; `finished` is called once with what it brought.
QNetworkReply* Post(QNetworkAccessManager& manager, const QUrl& url, const QByteArray& der,
                    const std::function<void(const TsaReply&)>& finished) {
    QNetworkReply* reply = manager.post(StampRequestTo(url), der);
    // Shared by both handlers. After the abort, finished reports the size problem instead of the
    // abort's error, and the flag keeps abort from being called twice.
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, tooLarge] {
        if (reply->bytesAvailable() > kMaxReplyBytes && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, tooLarge, finished] {
        finished(ReplyOf(reply, *tooLarge));
        reply->deleteLater();
    });
    return reply;
}

}  // namespace

TsaReply PostStampQuery(const QString& url, const QByteArray& der) {
    const QUrl where(url, QUrl::StrictMode);
    // A bad URL returns before any network object is made.
    if (const QString why = UrlProblem(where); !why.isEmpty()) return {{}, why};
    // A clinic behind a proxy names it as for any other program (http_proxy, https_proxy).
    // One on this very PC, never.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    QNetworkAccessManager manager;
    if (where.host() == u"localhost" || QHostAddress(where.host()).isLoopback())
        manager.setProxy(QNetworkProxy::NoProxy);
    QEventLoop loop;
    TsaReply result;
    Post(manager, where, der, [&](const TsaReply& r) {
        result = r;
        loop.quit();
    });
    // The reply's signals are delivered only while this loop runs, so quit cannot come before exec
    // starts.
    loop.exec();
    return result;
}

}  // namespace ondrel
