/*
 * Tells a SystemDB setting that is a PostgreSQL URI from a file path, and turns such a URI into a
 * ServerTarget of host, port, database, user and a semicolon-joined options string. ParseServerUri
 * first replaces what QUrl cannot parse, a comma list of servers or a percent-encoded socket
 * folder, with localhost and keeps the real values aside. QUrl then parses the rest, and query
 * items override the fields. A password in either place is refused.
 */
#include "core/db_target.h"

#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <cstring>

namespace ondrel {

namespace {

bool IsServerUri(const QString& systemDb) {
    return systemDb.startsWith(QStringLiteral("postgresql://"), Qt::CaseInsensitive) ||
           systemDb.startsWith(QStringLiteral("postgres://"), Qt::CaseInsensitive);
}

}  // namespace

ServerLogin::~ServerLogin() {
    if (!password.isEmpty()) explicit_bzero(password.data(), size_t(password.size()));
}

DbTarget DbTarget::Of(const QString& systemDb) {
    DbTarget t;
    t.text_ = systemDb;
    t.isServer_ = IsServerUri(systemDb);
    // A URI that fails leaves server_ empty and the reason in problem_; a file path sets neither.
    if (t.isServer_) t.server_ = ParseServerUri(systemDb, &t.problem_);
    return t;
}

std::optional<ServerTarget> ParseServerUri(const QString& uri, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<ServerTarget> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!IsServerUri(uri))
        return fail(QStringLiteral("postgresql:// で始まる URI ではありません。"));
    // libpq takes a socket folder as a percent-encoded host
    // ("postgresql://%2Frun%2Fpostgresql/ondrel"); QUrl wants a host name.
    QString text = uri;
    QString socketFolder;
    const qsizetype authority = text.indexOf(QStringLiteral("://")) + 3;
    qsizetype authorityEnd = authority;
    while (authorityEnd < text.size() && text[authorityEnd] != u'/' && text[authorityEnd] != u'?')
        ++authorityEnd;
    // The host starts after the last '@' in the authority. With none, lastIndexOf gives -1, plus
    // one is 0, and max lifts that to the authority's start.
    const qsizetype hostStart = std::max(authority, text.lastIndexOf(u'@', authorityEnd - 1) + 1);
    // Several servers, tried in turn ("postgresql://a:5432,b:5432/ondrel"): a
    // primary and its standby. libpq takes the lists as they are.
    QStringList hostList, portList;
    if (text.mid(hostStart, authorityEnd - hostStart).contains(u',')) {
        for (const QString& entry : text.mid(hostStart, authorityEnd - hostStart).split(u',')) {
            const qsizetype colon = entry.lastIndexOf(u':');
            const bool bracketed = entry.startsWith(u'[');
            // The last colon separates a port unless it lies inside brackets: '[::1]:5432' has
            // port 5432, '[::1]' has none.
            const bool hasPort = colon >= 0 && (!bracketed || colon > entry.indexOf(u']'));
            QString host =
                QUrl::fromPercentEncoding((hasPort ? entry.left(colon) : entry).toUtf8());
            if (bracketed) host = host.mid(1, host.size() - 2);
            const QString port = hasPort ? entry.mid(colon + 1) : QString();
            // An empty port is allowed, so 'a,b:5433' keeps an empty first entry and the port
            // option reads 'port=,5433'.
            bool ok = port.isEmpty();
            if (!ok) port.toInt(&ok);
            if (host.isEmpty() || !ok || host.contains(u' ') || host.contains(u';'))
                return fail(QStringLiteral("URI のサーバーの並びが正しくありません: ") + entry);
            hostList << host;
            portList << port;
        }
        // localhost is put in only so QUrl accepts the text; the real hosts come from hostList
        // below.
        text.replace(hostStart, authorityEnd - hostStart, QStringLiteral("localhost"));
    } else if (text.mid(hostStart, 3).compare(QStringLiteral("%2F"), Qt::CaseInsensitive) == 0) {
        // The socket folder ends at a port colon inside the authority, otherwise at the
        // authority's end.
        qsizetype hostEnd = text.indexOf(u':', hostStart);
        if (hostEnd < 0 || hostEnd > authorityEnd) hostEnd = authorityEnd;
        socketFolder = QUrl::fromPercentEncoding(text.mid(hostStart, hostEnd - hostStart).toUtf8());
        text.replace(hostStart, hostEnd - hostStart, QStringLiteral("localhost"));
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return fail(QStringLiteral("URI の書き方が正しくありません: ") + url.errorString());
    if (!url.password().isEmpty()) {
        return fail(QStringLiteral("URI にパスワードは書けません。~/.pgpass などを使って下さい。"));
    }
    ServerTarget t;
    // Host order: the server list, then a socket folder, then QUrl's host; a ?host= item below
    // overrides all three.
    t.host = !hostList.isEmpty()      ? hostList.join(u',')
             : socketFolder.isEmpty() ? url.host(QUrl::FullyDecoded)
                                      : socketFolder;
    // A list of servers carries its ports in the options, so the single port is -1.
    t.port = hostList.isEmpty() ? url.port(-1) : -1;
    QStringList options;
    if (std::any_of(portList.begin(), portList.end(),
                    [](const QString& p) { return !p.isEmpty(); }))
        options << QStringLiteral("port=") + portList.join(u',');
    // The path's leading slash is dropped: '/ondrel' gives 'ondrel'.
    t.database = url.path(QUrl::FullyDecoded).mid(1);
    t.user = url.userName(QUrl::FullyDecoded);
    bool timeoutGiven = false;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (key == u"password") {
            return fail(
                QStringLiteral("URI にパスワードは書けません。~/.pgpass などを使って下さい。"));
        }
        // Options are joined with ';' at the end and split as key=value, so ';' or a space in a
        // value, or '=' in a key, would break that form.
        if (value.contains(u';') || value.contains(u' ') || key.contains(u'='))
            return fail(QStringLiteral("URI の値に使えない文字があります: ") + key);
        if (key == u"host") {
            t.host = value;  // a socket folder: ?host=/run/postgresql
        } else if (key == u"port" && value.contains(u',')) {
            for (const QString& p : value.split(u',')) {
                bool ok = p.isEmpty();
                if (!ok) p.toInt(&ok);
                if (!ok) return fail(QStringLiteral("ポート番号が数字ではありません: ") + value);
            }
            t.port = -1;
            options.removeIf(
                [](const QString& o) { return o.startsWith(QStringLiteral("port=")); });
            options << QStringLiteral("port=") + value;
        } else if (key == u"port") {
            bool ok = false;
            t.port = value.toInt(&ok);
            if (!ok) return fail(QStringLiteral("ポート番号が数字ではありません: ") + value);
        } else if (key == u"dbname") {
            t.database = value;
        } else if (key == u"user") {
            t.user = value;
        } else {
            // Any other key passes through as key=value; noting connect_timeout keeps the default
            // below from being added.
            timeoutGiven = timeoutGiven || key == u"connect_timeout";
            options << key + u'=' + value;
        }
    }
    // A server that does not answer must never freeze the window for long.
    if (!timeoutGiven) options << QStringLiteral("connect_timeout=5");
    t.options = options.join(u';');
    // e.g. host db1, port 5432 and database ondrel give 'db1:5432/ondrel'; without a port the
    // colon part is left out.
    t.shown = (t.host.isEmpty() ? QStringLiteral("localhost") : t.host) +
              (t.port > 0 ? u':' + QString::number(t.port) : QString()) + u'/' + t.database;
    return t;
}

}  // namespace ondrel
