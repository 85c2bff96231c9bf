/*
 * Gets a trusted time stamp over the revision chain's head once a day for the whole clinic, keeps
 * the authority's token in the system database, and checks kept tokens later. DailyStamp::Step
 * drives the order across calls: PrepareStamp builds the query from the anchor line, ClaimStampDay
 * reserves the day so one workstation asks, PostStampQueryLater runs the ondrel-db helper beside
 * the event loop, and a later Step hands the reply to KeepStamp or records the failure with
 * TellStampProblem. On PostgreSQL every write goes through the SECURITY DEFINER functions below,
 * which re-check the head themselves; on SQLite the same check and writes run as statements in one
 * transaction.
 */
#include "data/stamps.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimeZone>
#include <QTimer>

#include "core/app_error.h"
#include "core/ini_file.h"
#include "data/db_connection.h"
#include "data/revisions.h"
#include "data/system_db.h"

namespace ondrel {

namespace {

// Matches the left(p_problem, 500) of ondrel_stamp_problem, so both engines keep the same length
// of problem text.
constexpr int kMaxProblemChars = 500;
// After this the helper is killed; a killed process still ends in the finished handler as an
// abnormal exit, so `done` gets a problem rather than never being called.
constexpr int kHelperTimeoutMs = 90'000;

// ondrel-db: beside the program (a program folder), in the build's tools
// folder, or on the search path (the package's bin/).
QString StampHelper() {
    // The two folder candidates are tried in order and the first executable one wins; only then is
    // the search path consulted.
    const QString here = QCoreApplication::applicationDirPath();
    for (const QString& path :
         {here + QStringLiteral("/ondrel-db"), here + QStringLiteral("/../tools/ondrel-db")}) {
        if (QFileInfo(path).isExecutable()) return path;
    }
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ondrel-db"));
    // With nothing found the bare name is still returned, so QProcess tries it and a missing
    // helper shows up as FailedToStart.
    return found.isEmpty() ? QStringLiteral("ondrel-db") : found;
}

// How StampedAt keeps the authority's time: UTC, to the second.
const QString kStampedAtFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The yyyy-MM-dd form is tblStampDay's key and exactly the pattern the server functions accept for
// p_day.
QString DayText(const QDate& day) { return day.toString(Qt::ISODate); }

// Converts to UTC before formatting, so a local QDateTime is never written as local time;
// StampNotice reads only the first 19 characters back, leaving out the " UTC" suffix.
QString StampedAtText(const QDateTime& utc) {
    return utc.toUTC().toString(kStampedAtFormat) + QStringLiteral(" UTC");
}

// The token as each engine hands it: a server's bytea travels as base64 text.
QString TokenColumn(Engine engine) {
    return engine == Engine::Postgres ? QStringLiteral("encode(Token, 'base64')")
                                      : QStringLiteral("Token");
}

// Must be paired with TokenColumn: on PostgreSQL the column was selected as base64 text and is
// decoded here, elsewhere the blob comes as it is.
QByteArray TokenValue(Engine engine, const QVariant& v) {
    return engine == Engine::Postgres ? QByteArray::fromBase64(v.toString().toLatin1())
                                      : v.toByteArray();
}

}  // namespace

std::function<void()> PostStampQueryLater(const QString& url, const QByteArray& der,
                                          std::function<void(const TsaReply&)> done) {
    // The network's libraries stay out of the program's start: the exchange
    // is ondrel-db's (tsa-post), run beside the window.
    auto* helper = new QProcess;
    // Shared by `finish` and the returned canceller: once set, `done` is no longer called, so it
    // runs at most once even if both signal handlers fire.
    auto abandoned = std::make_shared<bool>(false);
    const auto finish = [helper, abandoned, done](const TsaReply& r) {
        if (!*abandoned) done(r);
        *abandoned = true;
        // deleteLater rather than delete, because this runs inside one of the helper's own signal
        // handlers.
        helper->deleteLater();
    };
    QObject::connect(
        helper, &QProcess::finished, helper, [helper, finish](int code, QProcess::ExitStatus how) {
            TsaReply r;
            // Only a normal exit with code 0 counts as an answer, and then standard output holds
            // the reply bytes.
            if (how == QProcess::NormalExit && code == 0) {
                r.bytes = helper->readAllStandardOutput();
            } else {
                r.problem = QString::fromUtf8(helper->readAllStandardError()).trimmed();
                // The helper's own name prefix is stripped so the user sees its message alone.
                r.problem.remove(QRegularExpression(QStringLiteral("^ondrel-db: ")));
                if (r.problem.isEmpty())
                    r.problem = QStringLiteral("時刻認証局に問い合わせられません");
            }
            finish(r);
        });
    // Only FailedToStart is handled here, because a process that never started emits no finished;
    // a crash or a kill reaches the finished handler.
    QObject::connect(helper, &QProcess::errorOccurred, helper, [finish](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            finish(
                {{}, QStringLiteral("時刻認証局に問い合わせるための ondrel-db が見つかりません")});
    });
    // The helper's own time-out is 30 s; this one is for a helper that hangs.
    QTimer::singleShot(kHelperTimeoutMs, helper, [helper] { helper->kill(); });
    helper->start(StampHelper(), {QStringLiteral("tsa-post"), url});
    // The DER query goes to the helper's standard input; closing the channel marks its end so the
    // helper can send it.
    helper->write(der);
    helper->closeWriteChannel();
    // A QPointer becomes null once the helper is deleted, so calling the canceller after the
    // exchange ended kills nothing.
    QPointer<QProcess> alive(helper);
    return [alive, abandoned] {
        *abandoned = true;
        if (alive) alive->kill();
    };
}

std::optional<StampRequest> PrepareStamp(DbConnection& cn) {
    const QString line = ChainAnchor(cn);
    // No anchor line (an empty chain) or a line of another form means nothing to stamp; the caller
    // then asks nothing that day.
    if (line.isEmpty()) return std::nullopt;
    static const QRegularExpression parts(
        QStringLiteral("^ondrel-anchor RevisionKey=(\\d+) Digest=([0-9a-f]{64}) "));
    const auto m = parts.match(line);
    if (!m.hasMatch()) return std::nullopt;
    // The query is made over the line's exact UTF-8 bytes; KeepStamp and CheckStamps compare the
    // token against those same bytes.
    StampRequest r{line, m.captured(1).toLongLong(), m.captured(2),
                   MakeTimeStampQuery(line.toUtf8())};
    if (r.query.der.isEmpty())
        throw AppError(err::DatabaseBase + 1, QStringLiteral("time-stamp query not made"));
    return r;
}

KeptStamp KeepStamp(DbConnection& cn, const StampRequest& request, const QByteArray& reply,
                    const QString& caFile, const QDate& day) {
    const QByteArray line = request.line.toUtf8();
    // The reply is read first; the certificate check runs only when that passed and a CA file is
    // set, so an empty caFile skips trust checking.
    TimeStampAnswer answer = ReadTimeStampReply(reply, request.query, line);
    if (answer.problem.isEmpty() && !caFile.isEmpty())
        answer.problem = CheckTimeStamp(reply, line, caFile);
    // Any problem returns before a write, so a rejected reply leaves the database as it was.
    if (!answer.problem.isEmpty()) return {{}, answer.problem};
    if (!answer.time.isValid()) return {{}, QStringLiteral("タイムスタンプに時刻がありません")};
    const QString at = StampedAtText(answer.time);
    if (cn.engine() == Engine::Postgres) {
        // The token travels as base64 and is decoded on the server; the function itself refuses a
        // head no longer in the chain.
        RunQuery(cn,
                 QStringLiteral("Select ondrel_stamp_keep(?::text, ?::text, ?::bigint, ?::text, "
                                "?::text, decode(?::text, 'base64'))"),
                 {DayText(day), Workstation(), request.revisionKey, request.digest, at,
                  QString::fromLatin1(reply.toBase64())});
        return {answer.time, {}};
    }
    // On SQLite the head check and both inserts share one transaction, so the head cannot vanish
    // between check and insert.
    BeginTransaction(cn);
    // The head asked about is still in the chain, as it was.
    QSqlQuery q = RunQuery(
        cn, QStringLiteral("Select 1 From tblDatRevision Where RevisionKey = ? And Digest = ?"),
        {request.revisionKey, request.digest});
    // The head changed while the authority was asked: the transaction is ended, nothing is kept,
    // and the caller records this text as the day's problem.
    if (!q.next()) {
        q.finish();
        CommitTransaction(cn);
        return {{}, QStringLiteral("問い合わせの間に変更履歴の最後の行が変わりました")};
    }
    q.finish();
    RunChange(cn,
              QStringLiteral("Insert Into tblDatTimeStamp (RevisionKey, Digest, StampedAt, Token) "
                             "Values (?, ?, ?, ?)"),
              {request.revisionKey, request.digest, at, reply});
    // The day's row normally exists from ClaimStampDay; the upsert rewrites it with this
    // workstation and clears any earlier Problem.
    RunChange(cn,
              QStringLiteral("Insert Into tblStampDay (Day, Workstation, At, Problem) Values "
                             "(?, ?, %1, NULL) On Conflict (Day) Do Update Set Workstation = "
                             "excluded.Workstation, At = excluded.At, Problem = NULL")
                  .arg(tables::NowExpression(Engine::SQLite)),
              {DayText(day), Workstation()});
    CommitTransaction(cn);
    return {answer.time, {}};
}

bool ClaimStampDay(DbConnection& cn, const QDate& day) {
    if (cn.engine() == Engine::Postgres) {
        QSqlQuery q = RunQuery(cn, QStringLiteral("Select ondrel_stamp_claim(?::text, ?::text)"),
                               {DayText(day), Workstation()});
        return q.next() && q.value(0).toBool();
    }
    // Insert Or Ignore changes no row when the day already exists, so true means this call made
    // the row; ondrel_stamp_claim returns FOUND the same way.
    return RunChange(cn,
                     QStringLiteral("Insert Or Ignore Into tblStampDay (Day, Workstation, At) "
                                    "Values (?, ?, %1)")
                         .arg(tables::NowExpression(Engine::SQLite)),
                     {DayText(day), Workstation()}) == 1;
}

void TellStampProblem(DbConnection& cn, const QDate& day, const QString& problem) {
    const QString text = problem.left(kMaxProblemChars);
    if (cn.engine() == Engine::Postgres) {
        RunQuery(cn, QStringLiteral("Select ondrel_stamp_problem(?::text, ?::text)"),
                 {DayText(day), text});
        return;
    }
    // Only updates: with no row for the day, the problem is not kept anywhere.
    RunChange(cn, QStringLiteral("Update tblStampDay Set Problem = ? Where Day = ?"),
              {text, DayText(day)});
}

QString StampNotice(DbConnection& cn, const QDateTime& now) {
    if (!HoldsTable(cn, QStringLiteral("tblDatTimeStamp")) ||
        !HoldsTable(cn, QStringLiteral("tblStampDay")))
        return QStringLiteral(
            "時刻認証（タイムスタンプ）を記録する表がありません。データベースの所有者が "
            "ondrel-db init をもう一度実行して下さい。");
    QString lastDay, problem;
    {
        QSqlQuery q = RunQuery(
            cn, QStringLiteral("Select Day, Problem From tblStampDay Order By Day Desc Limit 1"));
        // No row in tblStampDay at all gives an empty notice, even with no stamp yet.
        if (!q.next()) return {};  // not asked yet: the first day's job comes
        lastDay = ValueAt(q, 0).toString();
        problem = ValueAt(q, 1).toString();
    }
    QSqlQuery q = RunQuery(cn, QStringLiteral("Select Max(StampedAt) From tblDatTimeStamp"));
    const QString lastText = q.next() ? ValueAt(q, 0).toString() : QString();
    // A NULL maximum or an unreadable value gives an invalid time, which is reported below as no
    // stamp ever taken.
    QDateTime last = QDateTime::fromString(lastText.left(19), kStampedAtFormat);
    last.setTimeZone(QTimeZone::utc());
    QStringList told;
    if (!problem.isEmpty()) {
        told << QStringLiteral("%1 の時刻認証（タイムスタンプ）に失敗しました: %2")
                    .arg(QString(lastDay).replace(u'-', u'/'), problem);
    }
    if (!last.isValid()) {
        told << QStringLiteral("時刻認証（タイムスタンプ）がまだ一度も取れていません。");
    } else if (last.secsTo(now) > 2 * 24 * 3600) {
        told << QStringLiteral("最後の時刻認証（タイムスタンプ）は %1 です（2 日より前）。")
                    .arg(last.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")));
    }
    if (told.isEmpty()) return {};
    return told.join(u'\n') + QStringLiteral(
                                  "\n設定（Ondrel.ini の [Records] TsaUrl）と、時刻認証局までの"
                                  "ネットワークを確かめて下さい。翌日にもう一度取ります。");
}

QStringList CheckStamps(DbConnection& cn, const QString& caFile, int* checked) {
    QStringList findings;
    if (!HoldsTable(cn, QStringLiteral("tblDatTimeStamp"))) return findings;
    struct Kept {
        qint64 key;
        QString digest, at;
        QByteArray token;
    };
    std::vector<Kept> kept;
    {
        // Ordered by RevisionKey, then StampKey, so findings come out in chain order and several
        // stamps of one key in the order kept.
        QSqlQuery q = RunQuery(cn, QStringLiteral("Select RevisionKey, Digest, StampedAt, %1 From "
                                                  "tblDatTimeStamp Order By RevisionKey, StampKey")
                                       .arg(TokenColumn(cn.engine())));
        while (q.next()) {
            kept.push_back({q.value(0).toLongLong(), ValueAt(q, 1).toString(),
                            ValueAt(q, 2).toString(), TokenValue(cn.engine(), q.value(3))});
        }
    }
    // Adds to the count rather than setting it, so a caller can total several checks; a null
    // pointer is skipped.
    if (checked) *checked += int(kept.size());
    const QString rewritten = QStringLiteral(
        "時刻認証の後に、その行まで、またはそれより前の変更履歴が書き換えられています"
        "（ダイジェストが違います）");
    for (const Kept& k : kept) {
        const QString where =
            QStringLiteral("時刻認証（RevisionKey %1、%2）: ").arg(k.key).arg(k.at);
        // A key no longer in the chain means its row was deleted or replaced.
        const QString line = AnchorLineAt(cn, k.key);
        if (line.isEmpty()) {
            findings << where +
                            QStringLiteral("変更履歴にその行がありません（削除または入れ替え）");
            continue;
        }
        // The digest is matched with its " Digest=" prefix and trailing space, so part of a longer
        // value cannot match.
        if (!line.contains(QStringLiteral(" Digest=") + k.digest + u' ')) {
            findings << where + rewritten;
            continue;
        }
        bool otherData = false;
        const QString why = CheckTimeStamp(k.token, line.toUtf8(), caFile, &otherData);
        // A token whose imprint is over other bytes counts as rewritten history, not as a bad
        // token.
        if (otherData) {
            findings << where + rewritten;
        } else if (!why.isEmpty()) {
            findings << where + QStringLiteral("タイムスタンプが正しくありません: ") + why;
        }
    }
    return findings;
}

QString TsaUrl(const QString& settingsFile) {
    // Trimmed, so a value of spaces alone counts as empty: no daily stamp.
    return ReadIniString(settingsFile, QStringLiteral("Records"), QStringLiteral("TsaUrl"))
        .trimmed();
}

QString TsaCa(const QString& settingsFile) {
    // Trimmed the same way; empty means KeepStamp skips the certificate check.
    return ReadIniString(settingsFile, QStringLiteral("Records"), QStringLiteral("TsaCa"))
        .trimmed();
}

DailyStamp::~DailyStamp() {
    // The reply callback captures `this`; abandoning the pending call keeps it from writing into a
    // destroyed object.
    if (abandon_) abandon_();
}

void DailyStamp::Step(AppContext& ctx, const QString& url, const QString& caFile,
                      const QDate& today) {
    // Whatever goes wrong in the database is the day's problem, never the
    // program's end; a busy database (told) is tried again at the next step.
    const auto guarded = [&](const std::function<void(DbConnection&)>& body) -> QString {
        QString problem;
        WithSystemDb(ctx, [&](DbConnection& cn) {
            try {
                body(cn);
            } catch (const ToldError&) {
                throw;
            } catch (const AppError& e) {
                cn.RollbackAndClose();
                problem = QStringLiteral("データベースに記録できません（%1）").arg(e.number());
            }
        });
        return problem;
    };
    // A reply waiting is this step's only work: it is kept or its problem recorded, then the
    // call's state is cleared; handled_ is already today, so the day is not asked again here.
    if (reply_) {
        QString problem = reply_->problem;
        if (problem.isEmpty()) {
            const QString failed = guarded([&](DbConnection& cn) {
                problem = KeepStamp(cn, *request_, reply_->bytes, caFile, day_).problem;
            });
            // A database failure while keeping replaces whatever KeepStamp said.
            if (!failed.isEmpty()) problem = failed;
        }
        if (!problem.isEmpty())
            guarded([&](DbConnection& cn) { TellStampProblem(cn, day_, problem); });
        request_.reset();
        reply_.reset();
        abandon_ = nullptr;
        return;
    }
    // Not due while an answer is awaited or today was already handled here.
    if (!Due(today)) return;
    if (url.isEmpty()) {
        handled_ = today;  // not set: looked at again the next day (or the next run)
        return;
    }
    std::optional<StampRequest> request;
    // A database failure here is dropped: handled_ is still set below, so this workstation skips
    // the day; only a ToldError leaves handled_ unset for a retry.
    guarded([&](DbConnection& cn) {
        // A server database made before stamps: the notice tells its owner.
        if (!HoldsTable(cn, QStringLiteral("tblStampDay"))) return;
        request = PrepareStamp(cn);
        // Losing the claim means another workstation asks today, so the prepared request is
        // dropped.
        if (request && !ClaimStampDay(cn, today)) request.reset();
    });
    handled_ = today;
    if (!request) return;
    request_ = std::move(request);
    day_ = today;
    // The callback only stores the reply and calls `arrived`; the database work waits for the next
    // Step.
    abandon_ = PostStampQueryLater(url, request_->query.der, [this](const TsaReply& r) {
        reply_ = r;
        if (arrived) arrived();
    });
}

namespace tables {

namespace {

// A workstation keeps a stamp and its day through these, never by its own
// statements: a head that is not in the chain is refused.
const char* const kStampFunctions[] = {
    R"sql(CREATE OR REPLACE FUNCTION ondrel_stamp_claim(p_day text, p_ws text) RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $f$
BEGIN
  IF p_day !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$' THEN RAISE EXCEPTION 'ondrel: not a day'; END IF;
  INSERT INTO tblStampDay (Day, Workstation, At)
    VALUES (p_day, left(p_ws, 255), to_char(clock_timestamp(), 'YYYY-MM-DD HH24:MI:SS.MS'))
    ON CONFLICT (Day) DO NOTHING;
  RETURN FOUND;
END $f$)sql",
    R"sql(CREATE OR REPLACE FUNCTION ondrel_stamp_keep(p_day text, p_ws text, p_key bigint,
    p_digest text, p_at text, p_token bytea) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $f$
BEGIN
  IF p_day !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$' THEN RAISE EXCEPTION 'ondrel: not a day'; END IF;
  IF octet_length(p_token) > 1048576 THEN RAISE EXCEPTION 'ondrel: token too large'; END IF;
  IF NOT EXISTS (SELECT 1 FROM tblDatRevision WHERE RevisionKey = p_key AND Digest = p_digest) THEN
    RAISE EXCEPTION 'ondrel: not a head of the chain';
  END IF;
  INSERT INTO tblDatTimeStamp (RevisionKey, Digest, StampedAt, Token)
    VALUES (p_key, p_digest, left(p_at, 40), p_token);
  INSERT INTO tblStampDay AS d (Day, Workstation, At, Problem)
    VALUES (p_day, left(p_ws, 255), to_char(clock_timestamp(), 'YYYY-MM-DD HH24:MI:SS.MS'), NULL)
    ON CONFLICT (Day) DO UPDATE SET Workstation = excluded.Workstation, At = excluded.At,
      Problem = NULL;
END $f$)sql",
    R"sql(CREATE OR REPLACE FUNCTION ondrel_stamp_problem(p_day text, p_problem text) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $f$
  UPDATE tblStampDay SET Problem = left(p_problem, 500) WHERE Day = p_day
$f$)sql",
};

}  // namespace

QStringList StampStatements(Engine engine) {
    const bool server = engine == Engine::Postgres;
    // CREATE TABLE IF NOT EXISTS leaves existing tables and their rows in place when the
    // statements run again.
    QStringList s{
        QStringLiteral("CREATE TABLE IF NOT EXISTS tblDatTimeStamp (") +
            (server
                 ? QStringLiteral("StampKey BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                                  "RevisionKey BIGINT NOT NULL")
                 : QStringLiteral("StampKey INTEGER PRIMARY KEY AUTOINCREMENT, "
                                  "RevisionKey INTEGER NOT NULL")) +
            QStringLiteral(", Digest TEXT NOT NULL, StampedAt TEXT NOT NULL, Token %1 NOT NULL)")
                .arg(server ? QStringLiteral("BYTEA") : QStringLiteral("BLOB")),
        QStringLiteral("CREATE TABLE IF NOT EXISTS tblStampDay (Day TEXT PRIMARY KEY, "
                       "Workstation TEXT NOT NULL, At TEXT NOT NULL, Problem TEXT)"),
    };
    if (!server) {
        // On SQLite two triggers, one for UPDATE and one for DELETE, abort any change to a kept
        // stamp.
        for (const char* change : {"UPDATE", "DELETE"}) {
            s << QStringLiteral(
                     "CREATE TRIGGER IF NOT EXISTS trgtblDatTimeStamp%1 BEFORE %1 ON "
                     "tblDatTimeStamp BEGIN SELECT RAISE(ABORT, 'append only'); END")
                     .arg(QLatin1String(change));
        }
        return s;
    }
    // Refused to the owner's own SQL too, as the revisions are.
    s << QStringLiteral(
             "CREATE OR REPLACE FUNCTION ondrel_append_only() RETURNS trigger LANGUAGE plpgsql "
             "AS $f$ BEGIN RAISE EXCEPTION 'ondrel: append only'; END $f$")
      << QStringLiteral("DROP TRIGGER IF EXISTS trgDatTimeStampAppendOnly ON tblDatTimeStamp")
      << QStringLiteral(
             "CREATE TRIGGER trgDatTimeStampAppendOnly BEFORE UPDATE OR DELETE OR TRUNCATE ON "
             "tblDatTimeStamp FOR EACH STATEMENT EXECUTE FUNCTION ondrel_append_only()")
      << QStringLiteral("REVOKE ALL ON tblDatTimeStamp, tblStampDay FROM PUBLIC")
      << QStringLiteral("REVOKE ALL ON FUNCTION ondrel_append_only FROM PUBLIC");
    // The three stamp functions are added last, after the tables and the revokes.
    for (const char* sql : kStampFunctions) s << QString::fromUtf8(sql);
    return s;
}

const QStringList& StampEntryPoints() {
    // Only the three functions of kStampFunctions are listed; ondrel_append_only is not among
    // them.
    static const QStringList names{QStringLiteral("ondrel_stamp_claim"),
                                   QStringLiteral("ondrel_stamp_keep"),
                                   QStringLiteral("ondrel_stamp_problem")};
    return names;
}

}  // namespace tables

}  // namespace ondrel
