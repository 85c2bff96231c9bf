// Search across 1 000 000 memos beside its floor (the engine's own indexed
// query doing the same search: the same statement through the sqlite3 C API
// or libpq), how long the index takes to make, the search window's first
// paint of its list, and a phrase typed into a page with 10 000 memos.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QUrl>
#include <cstdio>

#include "admin/db_tool.h"
#include "bench_window.h"
#include "core/app_context.h"
#include "core/console_prompter.h"
#include "data/memo_search.h"
#include "data/tables.h"
#include "find_control.h"
#include "gui/gui_setup.h"
#include "median.h"
#include "sqlite_floor.h"
#include "windows/main/frm_search.h"

using namespace ondrel;

namespace {

// Memo i goes to chart 100000 + (i × 7919 mod 100000). Since 7919 shares no factor with 100000,
// every 100000 consecutive i hit each chart once, so each of the 100000 patients gets exactly 10
// memos.
constexpr int kPatients = 100000;
constexpr int kMemos = 1000000;
// One memo in a hundred names 処方42番; the search is for 42番 (3 characters).
const QString kTerm = QStringLiteral("42番");

// i % 100 runs 0 to 99, so "処方42番" appears only where i ends in 42 (i = 42, 142, …): 10 000 of the
// 1 000 000 memos match the term.
QString MemoText(int i) {
    return QStringLiteral("塩分を控えめにするよう指導。処方%1番を継続し、次回は血圧を確認。")
        .arg(i % 100);
}

// A file as an older version left it: the memos, no index.
void GeneratePlain(const QString& path) {
    // InitDatabase returns an error text; any non-empty text ends the run with exit code 1 before
    // the file is touched further.
    if (!tool::InitDatabase(path).isEmpty()) std::exit(1);
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // Dropping the search table, its fill table and the three triggers leaves a file with no
    // index, so the inserts below do no index work and FileIndex has to build everything.
    for (const char* sql : {"DROP TRIGGER trgDatSearchInsert", "DROP TRIGGER trgDatSearchUpdate",
                            "DROP TRIGGER trgDatSearchDelete", "DROP TABLE tblDatSearch",
                            "DROP TABLE tblDatSearchFill"})
        bench::Exec(db, sql);
    // One transaction around all 1 100 000 inserts keeps them from being committed one by one.
    bench::Exec(db, "BEGIN");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO 患者マスター (カルテ番号, 氏名) VALUES (?, '山田　太郎')",
                       -1, &s, nullptr);
    // Patients get chart numbers 100000 to 199999, all with the same name, which covers every
    // chart the memo loop can produce.
    for (int i = 0; i < kPatients; ++i) {
        sqlite3_bind_int(s, 1, 100000 + i);
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    // The insert's slots are: 1 form, 2 chart / 10, 3 chart, 4 date, then one text slot per
    // category from 5. The memo's text goes to slot 5 + form, so form 3 fills slot 8.
    sqlite3_prepare_v2(db, tables::MemoInsert().toUtf8().constData(), -1, &s, nullptr);
    for (int i = 0; i < kMemos; ++i) {
        // The product is taken in qint64 because i × 7919 reaches about 7.9 × 10⁹, past the int
        // range. Example: i = 1 gives chart 107919.
        const int chart = 100000 + int((qint64(i) * 7919) % kPatients);
        const int form = i % 7;
        // Dates cycle through 9000 days from 2000-01-01, so memos 9000 apart share a date.
        const QByteArray date =
            QDate(2000, 1, 1).addDays(i % 9000).toString(Qt::ISODate).toLatin1();
        const QByteArray text = MemoText(i).toUtf8();
        sqlite3_bind_int(s, 1, form);
        // Example: chart 107919 is stored with 10791 in the second slot.
        sqlite3_bind_int(s, 2, chart / 10);
        sqlite3_bind_int(s, 3, chart);
        sqlite3_bind_text(s, 4, date.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 5 + form, text.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_step(s);
        sqlite3_reset(s);
        // The text slot changes with the form, so without clearing, the previous memo's text would
        // stay bound in its slot and be written again.
        sqlite3_clear_bindings(s);
    }
    sqlite3_finalize(s);
    bench::Exec(db, "COMMIT");
    sqlite3_close(db);
}

// Builds a comma-separated list of all kCategoryCount text columns, each with the prefix, for the
// floor statements' select lists.
QString Columns(const QString& prefix) {
    QStringList c;
    for (int k = 0; k < kCategoryCount; ++k) c << prefix + tables::TextColumn(k);
    return c.join(QStringLiteral(", "));
}

// What the program's search asks of a file, as the engine runs it.
void FileFloor(const QByteArray& path) {
    // The statement is static, so it is built on the first call only and later timed runs measure
    // SQLite alone.
    static const QByteArray sql =
        (QStringLiteral("Select c.MainKey, c.FormCode, c.KarteNo, c.KarteNoBranch, c.CreDate, "
                        "p.氏名, ") +
         Columns(QStringLiteral("c.")) +
         QStringLiteral(" From tblDatSearch s Join tblDatCommon c On c.MainKey = s.rowid Left "
                        "Join 患者マスター p On p.カルテ番号 = c.KarteNoBranch Where "
                        "s.tblDatSearch Match ? Order By c.CreDate Desc, c.MainKey Desc Limit "
                        "201"))
            .toUtf8();
    // The double quotes make the full-text MATCH read the term as one phrase rather than as query
    // syntax.
    static const QByteArray phrase = (u'"' + kTerm + u'"').toUtf8();
    using bench::FloorCheck;
    sqlite3* db = nullptr;
    // The floor opens and closes the file on every call, without the create flag, so a missing
    // file fails the check instead of making an empty one.
    FloorCheck(db, sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
               SQLITE_OK, "open");
    sqlite3_stmt* s = nullptr;
    // Limit 201 fetches one row past the 200 that main expects, which is how a caller can tell
    // that more hits exist.
    FloorCheck(db, sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr), SQLITE_OK, "prepare");
    FloorCheck(db, sqlite3_bind_text(s, 1, phrase.constData(), -1, SQLITE_STATIC), SQLITE_OK,
               "bind");
    // Summing each column's length into a volatile keeps the reads from being dropped.
    // column_bytes16 makes SQLite hand over each value as UTF-16.
    volatile size_t sink = 0;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(s); ++c)
            sink = sink + size_t(sqlite3_column_bytes16(s, c));
    }
    // The loop stops on any code other than SQLITE_ROW, so this check must see SQLITE_DONE to
    // prove that the whole result was read.
    FloorCheck(db, rc, SQLITE_DONE, "step");
    FloorCheck(db, sqlite3_finalize(s), SQLITE_OK, "finalize");
    FloorCheck(db, sqlite3_close(db), SQLITE_OK, "close");
}

// The server floor runs its query on the kept connection c: a LIKE over SearchText with '%' on
// both sides, ordered and limited like the file floor.
void ServerFloor(PGconn* c) {
    static const QByteArray sql =
        (QStringLiteral("Select c.MainKey, c.FormCode, c.KarteNo, c.KarteNoBranch, c.CreDate, "
                        "p.氏名, ") +
         Columns(QStringLiteral("c.")) +
         QStringLiteral(" From tblDatCommon c Left Join 患者マスター p On p.カルテ番号 = "
                        "c.KarteNoBranch Where c.SearchText") +
         QStringLiteral(" Like $1 Escape '\\' Order By c.CreDate Desc, c.MainKey Desc Limit 201"))
            .toUtf8();
    static const QByteArray pattern = (u'%' + kTerm + u'%').toUtf8();
    const char* params[] = {pattern.constData()};
    // Passing nullptr for the parameter types lets the server infer the type of $1 from the LIKE.
    PGresult* r = PQexecParams(c, sql.constData(), 1, nullptr, params, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "bench_search: %s\n", PQresultErrorMessage(r));
        std::exit(1);
    }
    volatile size_t sink = 0;
    for (int row = 0; row < PQntuples(r); ++row)
        for (int col = 0; col < PQnfields(r); ++col) sink = sink + size_t(PQgetlength(r, row, col));
    PQclear(r);
}

// PGRES_COPY_IN is accepted so this can start a COPY FROM STDIN. The caller then streams the rows
// with PQputCopyData.
void PgExec(PGconn* c, const QByteArray& sql) {
    PGresult* r = PQexec(c, sql.constData());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK &&
        PQresultStatus(r) != PGRES_COPY_IN) {
        std::fprintf(stderr, "bench_search: %s\n", PQresultErrorMessage(r));
        std::exit(1);
    }
    PQclear(r);
}

// Only the text is set; every other field of the request keeps its default.
SearchRequest Term() {
    SearchRequest r;
    r.text = kTerm;
    return r;
}

// Times arrive in seconds and are printed in milliseconds: 0.0123 s prints as 12.30 ms.
void Row(const char* measure, const bench::Paired& p, const char* goal) {
    std::printf("%-34s %9.2f ms %9.2f ms %6.2f×  %s\n", measure, p.ours * 1e3, p.floor * 1e3,
                p.ratio, goal);
}

// The file's index made as the window makes it for an older file: a part at
// a time. Prints the whole and the longest part (the window's longest stop).
void FileIndex(AppContext& ctx) {
    // Each FillSearchIndex(ctx, 500) call is one part and returns true when the index is complete.
    // The longest part is converted from ns to ms: 12 345 678 ns prints as 12.3 ms.
    QElapsedTimer all;
    all.start();
    double longest = 0;
    int parts = 0;
    // ++parts runs after every pass, the last one included, so parts equals the number of calls.
    for (bool done = false; !done; ++parts) {
        QElapsedTimer part;
        part.start();
        done = FillSearchIndex(ctx, 500);
        longest = std::max(longest, part.nsecsElapsed() / 1e6);
    }
    std::printf("%-34s %9.1f s  %12s %7s  (%d parts, the longest %.1f ms)\n",
                "file: search index, 1 000 000", all.nsecsElapsed() / 1e9, "-", "-", parts,
                longest);
}

}  // namespace

int main(int argc, char* argv[]) {
    // The offscreen platform lets the windows be created and painted without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetUpApplication(app);
    const QDir here(QCoreApplication::applicationDirPath());
    const QString plain = here.filePath("bench-search-plain.db");
    const QString file = here.filePath("bench-search.db");
    // The plain file is generated only once and reused. The copy is removed first because
    // QFile::copy does not overwrite, and a fresh copy gives every run an index to build from
    // nothing.
    if (!QFileInfo::exists(plain)) {
        std::fprintf(stderr, "generating %s (1 000 000 memos)...\n", qPrintable(plain));
        GeneratePlain(plain);
    }
    QFile::remove(file);
    QFile::copy(plain, file);

    ConsolePrompter prompter("bench");
    SystemClock clock;
    NoWaitCursor wait;
    ProcessExit end;
    AppContext ctx(QDir::tempPath(), prompter, clock, wait, end);
    // Points the program's system database at the copy, not at the plain file.
    ctx.settings.SystemDB = file;
    // The index is built first, so the searches below are timed only after it is complete.
    FileIndex(ctx);
    const QByteArray f8 = file.toUtf8();
    // 10 000 memos match, so the search must return a full page of 200 with more set. Anything
    // else exits with code 1 before any timing.
    const auto hits = SearchMemos(ctx, Term());
    if (hits.hits.size() != 200 || !hits.more) {
        std::fprintf(stderr, "bench_search: %zu hits\n", hits.hits.size());
        return 1;
    }
    // 21 paired runs of the program's search against FileFloor, reported as medians.
    Row("file: search 3 chars, 1 000 000",
        bench::MedianPairs([&] { (void)SearchMemos(ctx, Term()); }, [&] { FileFloor(f8); }, 21),
        "ratio ≤ 2×, ≤ 100 ms");

    // The list's first screen painted once it is filled: one frame (16 ms).
    {
        // Every category gets a name and is marked in use, so the list shows every text column.
        std::array<QString, kCategoryCount> names;
        std::array<bool, kCategoryCount> inUse;
        for (int k = 0; k < kCategoryCount; ++k) {
            names[k] = QStringLiteral("所見補助%1").arg(k + 1);
            inUse[k] = true;
        }
        FrmSearch d(ctx, names, inUse);
        d.resize(960, 720);
        d.show();
        // The search runs and events are processed before timing, so the list is already filled
        // and only painting is measured.
        test::Ctl<QLineEdit>(d, "txtSearch")->setText(kTerm);
        d.Rtn_Search();
        QCoreApplication::processEvents();
        auto* list = test::Ctl<QTableView>(d, "grdResult");
        // update then repaint forces a synchronous paint of the viewport on each of the 31 runs.
        const double paint = bench::Median(
            [&] {
                list->viewport()->update();
                list->viewport()->repaint();
            },
            31);
        std::printf("%-34s %9.2f ms %12s %7s  ≤ 16 ms (one frame)\n",
                    "search list: first screen painted", paint * 1e3, "-", "-");
    }

    // A phrase into page 0 of the patient with 10 000 memos (the window bench's file).
    {
        // bench-window.db is the file that bench_window's Generate writes, where chart 20002 has
        // 10 000 memos.
        bench::BenchWindow b(here.filePath("bench-window.db"));
        b.SwitchTo("20002");
        const QString phrase = QStringLiteral("次回、血圧手帳を持参するよう説明した。");
        const double insert = bench::Median(
            [&] {
                b.w->InsertPhraseText(0, phrase);
                QCoreApplication::processEvents();
            },
            31);
        std::printf("%-34s %9.2f ms %12s %7s  ≤ 16 ms\n", "phrase into a 10 000-memo page",
                    insert * 1e3, "-", "-");
    }

    const QString base = qEnvironmentVariable("ONDREL_BENCH_PG");
    // With ONDREL_BENCH_PG unset or empty, only the file measures run.
    if (base.isEmpty()) return 0;
    QUrl url(base);
    // The same server with the database path /bench_search.
    url.setPath(QStringLiteral("/bench_search"));
    const QString uri = url.toString();
    PGconn* admin = PQconnectdb(base.toUtf8().constData());
    // Dropping and creating the database gives every run an empty schema.
    PgExec(admin, "DROP DATABASE IF EXISTS bench_search");
    PgExec(admin, "CREATE DATABASE bench_search");
    PQfinish(admin);
    if (const QString e = tool::InitDatabase(uri); !e.isEmpty()) {
        std::fprintf(stderr, "bench_search: %s\n", qPrintable(e));
        return 1;
    }
    PGconn* c = PQconnectdb(uri.toUtf8().constData());
    // The server's search index is dropped so COPY does not maintain it, and its build can be
    // timed on its own below.
    PgExec(c, QByteArray("DROP INDEX ") + tables::kServerSearchIndex);
    // The same memos, sent as COPY data.
    PgExec(c, "COPY 患者マスター (カルテ番号, 氏名) FROM STDIN");
    for (int i = 0; i < kPatients; ++i) {
        const QByteArray line = QByteArray::number(100000 + i) + "\t山田　太郎\n";
        PQputCopyData(c, line.constData(), int(line.size()));
    }
    PQputCopyEnd(c, nullptr);
    PQclear(PQgetResult(c));
    PgExec(c,
           "COPY tblDatCommon (FormCode, KarteNo, KarteNoBranch, CreDate, LText000, LText001, "
           "LText002, LText003, LText004, LText005, LText006) FROM STDIN");
    // Same chart, form and date mapping as GeneratePlain, so both engines hold the same memos.
    for (int i = 0; i < kMemos; ++i) {
        const int chart = 100000 + int((qint64(i) * 7919) % kPatients);
        const int form = i % 7;
        QByteArray line = QByteArray::number(form) + '\t' + QByteArray::number(chart / 10) + '\t' +
                          QByteArray::number(chart) + '\t' +
                          QDate(2000, 1, 1).addDays(i % 9000).toString(Qt::ISODate).toLatin1();
        // Only the form's column gets text; the rest get \N, COPY's NULL. The line carries
        // kCategoryCount text fields, so that count must match the seven LText columns listed in
        // the COPY.
        for (int k = 0; k < kCategoryCount; ++k)
            line += '\t' + (k == form ? MemoText(i).toUtf8() : QByteArray("\\N"));
        line += '\n';
        PQputCopyData(c, line.constData(), int(line.size()));
    }
    PQputCopyEnd(c, nullptr);
    PQclear(PQgetResult(c));
    QElapsedTimer index;
    index.start();
    // Times every statement of the server's index build, run one after another.
    for (const QString& sql : tables::ServerSearchIndexStatements()) PgExec(c, sql.toUtf8());
    std::printf("%-34s %9.1f s  %12s %7s  (CONCURRENTLY: saves go on meanwhile)\n",
                "server: search index, 1 000 000", index.nsecsElapsed() / 1e9, "-", "-");
    // ANALYZE gives the planner statistics on the freshly loaded tables before the search is
    // timed.
    PgExec(c, "ANALYZE");
    // A second context points the program at the server URI. The search just below is run once
    // untimed before measuring.
    AppContext sctx(QDir::tempPath(), prompter, clock, wait, end);
    sctx.settings.SystemDB = uri;
    (void)SearchMemos(sctx, Term());
    Row("server: search 3 chars, 1 000 000",
        bench::MedianPairs([&] { (void)SearchMemos(sctx, Term()); }, [&] { ServerFloor(c); }, 21),
        "ratio ≤ 2×, ≤ 100 ms");
    PQfinish(c);
    return 0;
}
