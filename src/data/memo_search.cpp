#include "data/memo_search.h"

#include <sqlite3.h>

#include <QSqlQuery>
#include <algorithm>
#include <map>

#include "core/app_context.h"
#include "core/app_error.h"
#include "data/access_log.h"
#include "data/db_connection.h"
#include "data/engine_paths.h"
#include "data/session.h"
#include "data/system_db.h"
#include "data/tables.h"

namespace ondrel {

// The fold the index holds: 2 since hiragana fold as katakana.
constexpr int kSearchFold = 2;

QString FoldForSearch(const QString& s) {
    QString folded = s.normalized(QString::NormalizationForm_KC).toLower();
    // Hiragana as katakana, one for one: 「がーぜ」 finds 「ガーゼ」.
    for (QChar& c : folded) {
        const char16_t u = c.unicode();
        if ((u >= 0x3041 && u <= 0x3096) || u == 0x309D || u == 0x309E)
            c = QChar(char16_t(u + 0x60));
    }
    return folded;
}

QString SearchTerm(const QString& typed) {
    QString kept;
    kept.reserve(typed.size());
    for (const QChar c : typed) kept += c.category() == QChar::Other_Control ? QChar(u' ') : c;
    return FoldForSearch(kept.trimmed());
}

namespace {

// Code points, as the trigram index counts them.
qsizetype CodePoints(const QString& s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (!(s[i].isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate())) ++n;
    }
    return n;
}

// The smallest index of `line` (at a code point's start) whose folded prefix
// reaches `folded`: folding is per character, so the prefix lengths rise
// with the index, and a binary search finds the place without folding every
// prefix of a long line.
qsizetype OriginalAt(const QString& line, qsizetype folded) {
    qsizetype lo = 0, hi = line.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (FoldForSearch(line.left(mid)).size() >= folded) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    if (lo > 0 && lo < line.size() && line[lo].isLowSurrogate()) --lo;
    return lo;
}

QString LikePattern(const QString& term) {
    QString p;
    for (const QChar c : term) {
        if (c == u'%' || c == u'_' || c == u'\\') p += u'\\';
        p += c;
    }
    return u'%' + p + u'%';
}

QString MatchPhrase(const QString& term) {
    QString quoted = term;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString FtsColumns(const QString& prefix = {}) {
    QStringList c;
    for (int k = 0; k < kCategoryCount; ++k) c << prefix + tables::TextColumn(k);
    return c.join(QStringLiteral(", "));
}

QString FoldedColumns(const QString& prefix) {
    QStringList c;
    for (int k = 0; k < kCategoryCount; ++k)
        c << QStringLiteral("ondrel_fold(%1%2)").arg(prefix, tables::TextColumn(k));
    return c.join(QStringLiteral(", "));
}

// The server's fold of a text, as FoldForSearch.
QString ServerFold(const QString& text) {
    QString hiragana, katakana;
    for (char16_t u = 0x3041; u <= 0x3096; ++u) {
        hiragana += QChar(u);
        katakana += QChar(char16_t(u + 0x60));
    }
    hiragana += QStringLiteral("\u309D\u309E");
    katakana += QStringLiteral("\u30FD\u30FE");
    return QStringLiteral("translate(lower(normalize(%1, NFKC)), '%2', '%3')")
        .arg(text, hiragana, katakana);
}

// The seven texts folded as one, kept with each memo (a stored generated
// column): the index's recheck reads it instead of folding each memo again.
QString ServerSearchText(const QString& prefix) { return prefix + QStringLiteral("SearchText"); }

void Fold(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
    const int bytes = sqlite3_value_bytes16(argv[0]);
    const QString folded = FoldForSearch(QString::fromUtf16(text, bytes / 2));
    sqlite3_result_text16(context, folded.utf16(), int(folded.size() * 2), SQLITE_TRANSIENT);
}

bool IndexPending(DbConnection& cn) {
    if (!HoldsTable(cn, QStringLiteral("tblDatSearchFill"))) return false;
    QSqlQuery q = RunQuery(cn, QStringLiteral("Select Count(*) From tblDatSearchFill"));
    return q.next() && q.value(0).toInt() > 0;
}

// One transaction: the next `rows` memos below the mark, newest first.
void FillPart(DbConnection& cn, int rows, bool& done) {
    BeginTransaction(cn);
    QSqlQuery q = RunQuery(cn, QStringLiteral("Select Below From tblDatSearchFill"));
    const qint64 below = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    q = RunQuery(cn,
                 QStringLiteral("Select MainKey From tblDatCommon Where MainKey < ? "
                                "Order By MainKey Desc Limit 1 Offset ?"),
                 {below, std::max(1, rows) - 1});
    const bool last = !q.next();
    const qint64 low = last ? 0 : q.value(0).toLongLong();
    q.finish();
    RunChange(cn,
              QStringLiteral("Insert Into tblDatSearch (rowid, ") + FtsColumns() +
                  QStringLiteral(") Select MainKey, ") + FoldedColumns(QStringLiteral("c.")) +
                  QStringLiteral(" From tblDatCommon c Where MainKey >= ? And MainKey < ? "
                                 "And Not Exists (Select 1 From tblDatSearch Where rowid "
                                 "= c.MainKey)"),
              {low, below});
    if (last) {
        RunChange(cn, QStringLiteral("Delete From tblDatSearchFill"));
    } else {
        RunChange(cn, QStringLiteral("Update tblDatSearchFill Set Below = ?"), {low});
    }
    CommitTransaction(cn);
    done = last;
}

}  // namespace

SearchHit MarkMatch(const QString& text, const QString& term, int width) {
    SearchHit hit;
    const QStringList lines = QString(text).remove(u'\r').split(u'\n');
    for (const QString& line : lines) {
        const QString folded = FoldForSearch(line);
        const qsizetype at = term.isEmpty() ? -1 : folded.indexOf(term);
        if (at < 0) continue;
        const qsizetype start = OriginalAt(line, at);
        qsizetype end = std::max(start, OriginalAt(line, at + term.size()));
        // A mark that composes with the character before it (ｾﾞ) belongs to the match.
        while (end < line.size() && FoldForSearch(line.left(end + 1)).size() <= at + term.size())
            ++end;
        hit.line = line;
        hit.markAt = start;
        hit.markLength = end - start;
        if (line.size() > width) {
            const qsizetype from =
                std::max<qsizetype>(0, std::min(start - width / 4, line.size() - width));
            hit.line = (from > 0 ? QStringLiteral("…") : QString()) + line.mid(from, width) +
                       (from + width < line.size() ? QStringLiteral("…") : QString());
            hit.markAt = start - from + (from > 0 ? 1 : 0);
            hit.markLength = std::min<qsizetype>(hit.markLength, hit.line.size() - hit.markAt);
        }
        return hit;
    }
    // Found by the database but not on one line here: the first line, unmarked.
    hit.line = lines.value(0).left(width);
    return hit;
}

namespace {

// 確 for a confirmed memo, 追 for an amendment: one read for the hits shown.
void TakeMarks(DbConnection& cn, std::vector<SearchHit>& hits) {
    if (hits.empty()) return;
    QStringList keys;
    std::map<qint32, SearchHit*> byKey;
    for (SearchHit& h : hits) {
        keys << QString::number(h.mainKey);
        byKey[h.mainKey] = &h;
    }
    ForEachRow(cn,
               QStringLiteral("Select Distinct MainKey, Action From tblDatRevision Where MainKey "
                              "In (%1) And Action In ('%2', 'amend') Order By MainKey, Action")
                   .arg(keys.join(u','), QLatin1String(tables::kConfirmAction)),
               {}, [&](const RowReader& r) {
                   SearchHit* h = byKey[r.Value(0).toInt()];
                   if (h) h->mark += r.Text(1) == u"amend" ? u'追' : u'確';
               });
}

}  // namespace

SearchResult SearchMemos(AppContext& ctx, const SearchRequest& request) {
    SearchResult result;
    const QString term = SearchTerm(request.text);
    if (term.isEmpty()) return result;
    const int limit = std::max(1, request.limit);
    WithSystemDb(ctx, [&](DbConnection& cn) {
        const bool server = cn.engine() == Engine::Postgres;
        QString sql = QStringLiteral(
                          "Select c.MainKey, c.FormCode, c.KarteNo, c.KarteNoBranch, "
                          "c.CreDate, p.氏名, ") +
                      FtsColumns(QStringLiteral("c."));
        QVariantList values;
        const QString pattern = LikePattern(term);
        if (server) {
            sql += QStringLiteral(
                       " From tblDatCommon c Left Join 患者マスター p On p.カルテ番号 = "
                       "c.KarteNoBranch Where ") +
                   ServerSearchText(QStringLiteral("c.")) + QStringLiteral(" Like ? Escape '\\'");
            values << pattern;
            if (request.formCode) {
                sql += QStringLiteral(" And ") +
                       ServerFold(QStringLiteral("c.") + tables::TextColumn(*request.formCode)) +
                       QStringLiteral(" Like ? Escape '\\'");
                values << pattern;
            }
        } else {
            const std::vector<int> columns = request.formCode
                                                 ? std::vector<int>{*request.formCode}
                                                 : std::vector<int>{0, 1, 2, 3, 4, 5, 6};
            // A copy that could not be given its index: every memo folded and read.
            const bool indexed = HoldsTable(cn, QStringLiteral("tblDatSearch"));
            sql += indexed ? QStringLiteral(
                                 " From tblDatSearch s Join tblDatCommon c On "
                                 "c.MainKey = s.rowid")
                           : QStringLiteral(" From tblDatCommon c");
            sql += QStringLiteral(
                " Left Join 患者マスター p On p.カルテ番号 = c.KarteNoBranch Where ");
            if (!indexed) {
                QStringList likes;
                for (const int k : columns) {
                    likes << QStringLiteral("ondrel_fold(c.%1) Like ? Escape '\\'")
                                 .arg(tables::TextColumn(k));
                    values << pattern;
                }
                sql += u'(' + likes.join(QStringLiteral(" Or ")) + u')';
            } else if (CodePoints(term) >= 3) {
                // The trigram index: a phrase is the term as a substring;
                // quoted, NEAR, OR and * are its own text.
                QString match = MatchPhrase(term);
                if (request.formCode)
                    match = tables::TextColumn(*request.formCode) + QStringLiteral(" : ") + match;
                sql += QStringLiteral("s.tblDatSearch Match ?");
                values << match;
            } else {
                // Too short for a trigram: the folded texts are read through.
                QStringList likes;
                for (const int k : columns) {
                    likes << QStringLiteral("s.%1 Like ? Escape '\\'").arg(tables::TextColumn(k));
                    values << pattern;
                }
                sql += u'(' + likes.join(QStringLiteral(" Or ")) + u')';
            }
        }
        if (request.formCode) {
            sql += QStringLiteral(" And c.FormCode = ?");
            values << *request.formCode;
        } else if (!request.formCodes.empty()) {
            QStringList codes;
            for (const int k : request.formCodes) codes << QString::number(k);
            sql += QStringLiteral(" And c.FormCode In (%1)").arg(codes.join(u','));
        }
        if (request.from.isValid()) {
            sql += QStringLiteral(" And c.CreDate >= ?");
            values << request.from;
        }
        if (request.to.isValid()) {
            sql += QStringLiteral(" And c.CreDate <= ?");
            values << request.to;
        }
        sql += QStringLiteral(" Order By c.") +
               tables::MemoOrderNewestFirst()
                   .split(QStringLiteral(", "))
                   .join(QStringLiteral(", c.")) +
               QStringLiteral(" Limit %1").arg(limit + 1);
        ForEachRow(cn, sql, values, [&](const RowReader& r) {
            if (int(result.hits.size()) == limit) {
                result.more = true;
                return;
            }
            const int form = r.Value(1).toInt();
            // The text the hit is shown by: the memo's own category first.
            QString text = r.Text(6 + form);
            SearchHit hit = MarkMatch(text, term);
            if (hit.markLength == 0 && !request.formCode) {
                for (int k = 0; k < kCategoryCount; ++k) {
                    SearchHit other = MarkMatch(r.Text(6 + k), term);
                    if (other.markLength > 0) {
                        hit = other;
                        break;
                    }
                }
            }
            hit.mainKey = r.Value(0).toInt();
            hit.formCode = form;
            hit.karteNo = BaseChartNo(r.Value(2).toInt());
            hit.chart = FullChartNo(r.Value(3).toInt());
            const QVariant d = r.Value(4);
            hit.date = d.typeId() == QMetaType::QDate
                           ? d.toDate()
                           : QDate::fromString(d.toString().left(10), Qt::ISODate);
            hit.patientName = r.Text(5);
            result.hits.push_back(std::move(hit));
        });
        TakeMarks(cn, result.hits);
        if (!server) result.indexPending = IndexPending(cn);
    });
    QueueSearchEvent(ctx, int(CodePoints(term)), int(result.hits.size()));
    return result;
}

void RegisterSearchFold(sqlite3* db) {
    sqlite3_create_function_v2(db, "ondrel_fold", 1,
                               SQLITE_UTF16 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               &Fold, nullptr, nullptr, nullptr);
}

namespace {

// Every memo there now waits for the fill, newest first; the triggers keep
// the rest. (A file without memos has nothing below 1.)
void QueueWholeFill(DbConnection& cn) {
    RunChange(cn, QStringLiteral("Delete From tblDatSearchFill"));
    RunChange(cn, QStringLiteral("Insert Into tblDatSearchFill (Below) Select "
                                 "Coalesce(Max(MainKey), 0) + 1 From tblDatCommon"));
}

bool FoldedAsNow(DbConnection& cn) {
    if (!HoldsTable(cn, QStringLiteral("tblDatSearchFold"))) return false;
    qint64 fold = -1;
    ForEachRow(cn, QStringLiteral("Select Max(Fold) From tblDatSearchFold"), {},
               [&](const RowReader& r) { fold = r.Whole(0).value_or(-1); });
    return fold == kSearchFold;
}

// An index folded otherwise (made before hiragana folded as katakana) is
// emptied and filled again bit by bit, as for an older file; meanwhile the
// search says it is not complete.
void RefoldSearchIndex(DbConnection& cn) {
    if (FoldedAsNow(cn)) return;
    try {
        BeginTransaction(cn);
        if (!FoldedAsNow(cn)) {
            RunChange(cn, QStringLiteral("Delete From tblDatSearch"));
            RunChange(cn, QStringLiteral("CREATE TABLE IF NOT EXISTS tblDatSearchFill (Below "
                                         "INTEGER NOT NULL)"));
            QueueWholeFill(cn);
            RunChange(cn, QStringLiteral("CREATE TABLE IF NOT EXISTS tblDatSearchFold (Fold "
                                         "INTEGER NOT NULL)"));
            RunChange(cn, QStringLiteral("Delete From tblDatSearchFold"));
            RunChange(cn, QStringLiteral("Insert Into tblDatSearchFold (Fold) Values (?)"),
                      {kSearchFold});
        }
        CommitTransaction(cn);
    } catch (const AppError&) {
        SqlitePath::Rollback(cn);  // a copy that cannot be written: searched as it is
    }
}

}  // namespace

void AddSearchIndex(DbConnection& cn) {
    if (cn.engine() != Engine::SQLite) return;
    const QString index = QStringLiteral("tblDatSearch");
    if (!HoldsTable(cn, QStringLiteral("tblDatCommon"))) return;
    if (HoldsTable(cn, index)) {
        RefoldSearchIndex(cn);
        return;
    }
    try {
        BeginTransaction(cn);
        if (!HoldsTable(cn, index)) {  // another program may have made it meanwhile
            for (const QString& sql : tables::SearchStatements(Engine::SQLite)) RunChange(cn, sql);
            QueueWholeFill(cn);
        }
        CommitTransaction(cn);
    } catch (const AppError&) {
        // A copy that cannot be written still opens; its search reads it through.
        SqlitePath::Rollback(cn);
    }
}

bool FillSearchIndex(AppContext& ctx, int rows) {
    bool done = true;
    try {
        WithSystemDb(ctx, [&](DbConnection& cn) {
            if (cn.engine() != Engine::SQLite || !IndexPending(cn)) return;
            try {
                FillPart(cn, rows, done);
            } catch (const DatabaseBusy&) {
                throw;
            } catch (const AppError&) {
                // A file that cannot be written (a read-only copy): searched
                // as far as it is indexed, without a word each time.
                SqlitePath::Rollback(cn);
            }
        });
    } catch (const DatabaseBusy&) {
        return false;  // another program writes: the next try
    }
    return done;
}

namespace tables {

QStringList SearchStatements(Engine engine) {
    if (engine == Engine::Postgres) {
        QStringList params;
        for (int k = 0; k < kCategoryCount; ++k) params << QStringLiteral("t%1 text").arg(k);
        QStringList args;
        for (int k = 0; k < kCategoryCount; ++k) args << QStringLiteral("t%1").arg(k);
        const QString fold = QStringLiteral("fold %1").arg(kSearchFold);
        // The seven texts as one, a line apart (a term never holds a line break).
        return {QStringLiteral("CREATE OR REPLACE FUNCTION ondrel_search_text(%1) RETURNS text "
                               "LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $f$ SELECT %2 $f$")
                    .arg(params.join(QStringLiteral(", ")),
                         ServerFold(QStringLiteral("concat_ws(E'\\n', %1)")
                                        .arg(args.join(QStringLiteral(", "))))),
                // Kept texts folded otherwise are folded again: the column
                // made anew (its index with it), the whole table rewritten.
                QStringLiteral("DO $d$ BEGIN IF EXISTS (SELECT 1 FROM pg_attribute a WHERE "
                               "a.attrelid = 'tbldatcommon'::regclass AND a.attname = "
                               "'searchtext' AND NOT a.attisdropped AND col_description("
                               "a.attrelid, a.attnum) IS DISTINCT FROM '%1') THEN ALTER TABLE "
                               "tblDatCommon DROP COLUMN SearchText; END IF; END $d$")
                    .arg(fold),
                QStringLiteral("ALTER TABLE tblDatCommon ADD COLUMN IF NOT EXISTS SearchText text "
                               "GENERATED ALWAYS AS (ondrel_search_text(%1)) STORED")
                    .arg(FtsColumns()),
                QStringLiteral("COMMENT ON COLUMN tblDatCommon.SearchText IS '%1'").arg(fold)};
    }
    const QString row = QStringLiteral("(rowid, ") + FtsColumns() +
                        QStringLiteral(") Values (new.MainKey, ") +
                        FoldedColumns(QStringLiteral("new.")) + QStringLiteral(");");
    return {
        QStringLiteral("CREATE VIRTUAL TABLE tblDatSearch USING fts5(") + FtsColumns() +
            QStringLiteral(", tokenize = 'trigram')"),
        QStringLiteral("CREATE TABLE tblDatSearchFill (Below INTEGER NOT NULL)"),
        // How the index's texts were folded: an index folded otherwise is
        // made again (AddSearchIndex).
        QStringLiteral("CREATE TABLE IF NOT EXISTS tblDatSearchFold (Fold INTEGER NOT NULL)"),
        QStringLiteral("DELETE FROM tblDatSearchFold"),
        QStringLiteral("INSERT INTO tblDatSearchFold (Fold) VALUES (%1)").arg(kSearchFold),
        QStringLiteral("CREATE TRIGGER trgDatSearchInsert AFTER INSERT ON tblDatCommon BEGIN "
                       "Insert Into tblDatSearch ") +
            row + QStringLiteral(" END"),
        QStringLiteral("CREATE TRIGGER trgDatSearchUpdate AFTER UPDATE OF ") + FtsColumns() +
            QStringLiteral(" ON tblDatCommon BEGIN Delete From tblDatSearch Where rowid = "
                           "old.MainKey; Insert Into tblDatSearch ") +
            row + QStringLiteral(" END"),
        QStringLiteral("CREATE TRIGGER trgDatSearchDelete AFTER DELETE ON tblDatCommon BEGIN "
                       "Delete From tblDatSearch Where rowid = old.MainKey; END"),
    };
}

QStringList ServerSearchIndexStatements() {
    return {QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"),
            // An older version's index over the folding itself.
            QStringLiteral("DROP INDEX CONCURRENTLY IF EXISTS idxdatcommonsearch"),
            QStringLiteral("CREATE INDEX CONCURRENTLY IF NOT EXISTS %1 ON "
                           "tblDatCommon USING gin (")
                    .arg(QLatin1String(kServerSearchIndex)) +
                ServerSearchText({}) + QStringLiteral(" gin_trgm_ops)")};
}

}  // namespace tables

}  // namespace ondrel
