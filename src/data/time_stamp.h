#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace ondrel {

// A trusted time stamp (RFC 3161) over a line of text: the authority signs
// the line's SHA-256 with its time, so that the line is shown to have
// existed then, checked with OpenSSL alone
// (openssl ts -verify -data LINE -in REPLY -CAfile CA.pem).

// A query over the SHA-256 of `data`, with a fresh nonce and the signer's
// certificate asked for (application/timestamp-query).
struct TimeStampQuery {
    QByteArray der;
    QByteArray nonce;  // as the reply must repeat it
};
TimeStampQuery MakeTimeStampQuery(const QByteArray& data);

// The authority's reply to `query` (application/timestamp-reply): granted,
// over `data`, with the query's nonce. `problem` empty when it is.
struct TimeStampAnswer {
    QDateTime time;  // the authority's, UTC
    QString problem;
};
TimeStampAnswer ReadTimeStampReply(const QByteArray& reply, const TimeStampQuery& query,
                                   const QByteArray& data);

// A kept reply checked again, nonce aside: its signature, the chain of trust
// to the certificates of the PEM file, and its imprint equal to `data`'s.
// Empty when it holds, else why not.
// `otherData` is set when only the imprint fails: a sound token, over
// other data than `data`.
QString CheckTimeStamp(const QByteArray& reply, const QByteArray& data, const QString& caFile,
                       bool* otherData = nullptr);
// The authority's time in a reply (UTC); invalid when it holds none.
QDateTime TimeStampTime(const QByteArray& reply);

}  // namespace ondrel
