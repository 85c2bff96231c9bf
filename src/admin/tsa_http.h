#pragma once

#include "data/stamps.h"

namespace ondrel {

// One POST of a time-stamp query to the authority at `url` (HTTP or HTTPS,
// application/timestamp-query): the reply's bytes, or why there are none.
// Runs an event loop of its own until the answer or the time-out (30 s).
// Only the tools link the network's libraries; the program asks through
// `ondrel-db tsa-post` (PostStampQueryLater).
TsaReply PostStampQuery(const QString& url, const QByteArray& der);

namespace tool {
// ondrel-db stamp: a time stamp over the chain's head asked of the authority
// at `tsaUrl`, kept in the database, and written to `outFile` when given.
// `done` receives what to tell.
QString StampOf(const QString& file, const QString& tsaUrl, const QString& outFile, QString* done);
}  // namespace tool

}  // namespace ondrel
