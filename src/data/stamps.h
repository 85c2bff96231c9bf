#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "data/tables.h"
#include "data/time_stamp.h"

namespace ondrel {

class DbConnection;

// Trusted time stamps over the chain's head, kept in the system database:
// tblDatTimeStamp (append-only: RevisionKey, Digest, StampedAt, Token) and
// tblStampDay (one row a day a stamp was asked for, and what went wrong).

// The query for the chain's head now: over its anchor line exactly as
// `ondrel-db anchor` prints it, without a line end. Nothing while the chain
// has no row.
struct StampRequest {
    QString line;
    qint64 revisionKey = 0;
    QString digest;
    TimeStampQuery query;
};
std::optional<StampRequest> PrepareStamp(DbConnection& cn);

// The authority's reply read (granted, over the line, with the query's
// nonce), checked against `caFile`'s certificates when one is given, and
// kept with its day. `problem` empty when it is kept.
struct KeptStamp {
    QDateTime time;  // the authority's, UTC
    QString problem;
};
KeptStamp KeepStamp(DbConnection& cn, const StampRequest& request, const QByteArray& reply,
                    const QString& caFile, const QDate& day);

// The day's stamp is this workstation's to ask for: false when another has
// asked already (or this one has, and failed: it is asked again the next day).
bool ClaimStampDay(DbConnection& cn, const QDate& day);
// What went wrong with the day's stamp, for an administrator to be told.
void TellStampProblem(DbConnection& cn, const QDate& day, const QString& problem);

// What an administrator is told at sign-in: the last stamp older than two
// days, or the last day's asking failed. Empty when all is well, or before
// the first day was asked.
QString StampNotice(DbConnection& cn, const QDateTime& now);

// Every kept token checked: its signature and chain of trust to `caFile`'s
// certificates, its imprint equal to the anchor line of its key as the chain
// holds it now. What fails, one line each; `checked` counts the tokens.
QStringList CheckStamps(DbConnection& cn, const QString& caFile, int* checked);

// [Records] TsaUrl, TsaCa of Ondrel.ini (empty: no daily stamp / no check).
QString TsaUrl(const QString& settingsFile);
QString TsaCa(const QString& settingsFile);

// What the authority answered (application/timestamp-reply), or why nothing.
struct TsaReply {
    QByteArray bytes;
    QString problem;
};
// One POST of a query to the authority without waiting, through ondrel-db
// (tsa-post): `done` is called later from the event loop. The returned
// function abandons the call (`done` is not called then).
std::function<void()> PostStampQueryLater(const QString& url, const QByteArray& der,
                                          std::function<void(const TsaReply&)> done);

struct AppContext;

// The program's stamp of the day ([Records] TsaUrl): on one workstation, the
// first whose step finds the day unasked. A step asks the authority without
// waiting for it; the answer is kept by a later step (`arrived` is called
// when it comes, to have one run soon). A failure is kept for the
// administrator and the day is not asked again; the next day is. Nothing of
// it ever ends the program: a failure of the database is told by the next
// day's notice, a busy one (ToldError) passes to the caller and the step is
// taken again.
class DailyStamp {
  public:
    DailyStamp() = default;
    ~DailyStamp();
    DailyStamp(const DailyStamp&) = delete;
    DailyStamp& operator=(const DailyStamp&) = delete;

    void Step(AppContext& ctx, const QString& url, const QString& caFile, const QDate& today);
    // Asked and not answered yet.
    bool Waiting() const { return request_.has_value() && !reply_; }
    // A step has something to do: an answer to keep, or the day not asked here yet.
    bool Due(const QDate& today) const { return reply_ || (!request_ && handled_ != today); }
    std::function<void()> arrived;

  private:
    QDate handled_;
    QDate day_;
    std::optional<StampRequest> request_;
    std::optional<TsaReply> reply_;
    std::function<void()> abandon_;
};

namespace tables {
// The two tables, append-only where it counts, and on a server the
// functions through which a workstation keeps a stamp.
QStringList StampStatements(Engine engine);
// The server's functions a person may call.
const QStringList& StampEntryPoints();
}  // namespace tables

}  // namespace ondrel
