// Data layer beside its floor: the same statement through the sqlite3 C API,
// opening and closing the file per operation as the program does.
// Prints one line per measure: name, ours (µs), floor (µs), ratio.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "admin/db_tool.h"
#include "admin/tsa_http.h"
#include "core/app_context.h"
#include "core/console_prompter.h"
#include "data/bundle.h"
#include "data/db_connection.h"
#include "data/memo_change.h"
#include "data/memo_search.h"
#include "data/memo_store.h"
#include "data/patient_lookup.h"
#include "data/session.h"
#include "data/staff.h"
#include "data/stamps.h"
#include "data/tables.h"
#include "median.h"
#include "sqlite_floor.h"

using namespace ondrel;

namespace {

// Median in microseconds.
double Measure(const std::function<void()>& op, int runs) { return bench::Median(op, runs) * 1e6; }

// Each of the kPatients rows gets a chart number: the first gets kHeavyChart, and the rest get
// 100000 + i. For example, i = 1 gives 100001 and i = 99999 gives 199999, so no generated chart
// besides the heavy one falls below 100000.
constexpr int kPatients = 100000;
constexpr int kMemos = 1000000;
constexpr int kHeavyChart = 12345;  // holds 10 000 memos in category 1
// Inserted memos with i < kHeavyMemos all go to kHeavyChart in category 1. Every later memo lands
// on a chart of 100000 or more, so that patient's category 1 holds exactly these rows.
constexpr int kHeavyMemos = 10000;
// The same patient's category 2: 10 000 memos, 1 000 of them amendments of
// confirmed memos (every ninth of the rest).
constexpr int kAmendedForm = 2;
// Of the 9000 plain memos written in category 2, those with i % 9 == 0 are confirmed: i = 0, 9, …,
// 8991, which is exactly 1000 of them. Each then gets one amending memo, so 9000 + 1000 = 10000
// rows.
constexpr int kAmendments = 1000;

// OK, DONE and ROW all count as success, so one check serves both exec and step. Any other code
// prints the connection's message and ends the process.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// The schema comes from the program's own InitDatabase, which returns a non-empty error text on
// failure. The rows are then added inside one transaction, so SQLite commits once rather than once
// per insert.
void Generate(const QString& path) {
    if (!tool::InitDatabase(path).isEmpty()) std::exit(1);
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    RegisterSearchFold(db);  // the search index's triggers call it
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* p = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO 患者マスター VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &p,
                       nullptr);
    // Worked example for the chart number: i = 0 gives 12345 and i = 777 gives 100777, the chart
    // LookUpPatient reads in main.
    for (int i = 0; i < kPatients; ++i) {
        const int chart = i == 0 ? kHeavyChart : 100000 + i;
        sqlite3_bind_int(p, 1, chart);
        sqlite3_bind_text(p, 2, "山田　太郎", -1, SQLITE_STATIC);
        sqlite3_bind_text(p, 3, "ヤマダ タロウ", -1, SQLITE_STATIC);
        sqlite3_bind_text(p, 4, i % 2 ? "1" : "2", -1, SQLITE_STATIC);
        sqlite3_bind_text(p, 5, "S", -1, SQLITE_STATIC);
        // These three values cycle within 1–63, 1–12 and 1–28. For example, i = 100 gives 38, 5
        // and 17.
        sqlite3_bind_int(p, 6, 1 + i % 63);
        sqlite3_bind_int(p, 7, 1 + i % 12);
        sqlite3_bind_int(p, 8, 1 + i % 28);
        for (int c = 9; c <= 13; ++c) sqlite3_bind_text(p, c, "東京都", -1, SQLITE_STATIC);
        Check(sqlite3_step(p), db);
        sqlite3_reset(p);
    }
    sqlite3_finalize(p);
    // The program's own insert; the slots not bound here stay NULL.
    sqlite3_prepare_v2(db, tables::MemoInsert().toUtf8().constData(), -1, &p, nullptr);
    const QByteArray memo =
        QStringLiteral("塩分を控えめにするよう指導。毎日三十分の散歩を勧めた。").toUtf8();
    // Non-heavy memos are spread over the charts by multiplying by 7919. For example, i = 10000
    // gives 79190000 % 100000 = 90000, so chart 190000.
    for (int i = 0; i < kMemos; ++i) {
        const bool heavy = i < kHeavyMemos;
        const int chart = heavy ? kHeavyChart : 100000 + (i * 7919) % kPatients;
        // Dates repeat every 9000 days from 2000-01-01, so i = 9000 is dated 2000-01-01 again. The
        // date is bound TRANSIENT because the QByteArray dies each pass. The memo text is bound
        // STATIC because it outlives the statement.
        const QByteArray date =
            QDate(2000, 1, 1).addDays(i % 9000).toString(Qt::ISODate).toLatin1();
        // Heavy memos are category 1; the others take i % 7, so 0 to 6.
        sqlite3_bind_int(p, 1, heavy ? 1 : i % 7);
        // Slot 2 holds chart / 10, the same base the reads in main query with. For example, 12345
        // / 10 = 1234.
        sqlite3_bind_int(p, 2, chart / 10);
        sqlite3_bind_int(p, 3, chart);
        sqlite3_bind_text(p, 4, date.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(p, 5, memo.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(p, 6, memo.constData(), -1, SQLITE_STATIC);
        Check(sqlite3_step(p), db);
        sqlite3_reset(p);
    }
    sqlite3_finalize(p);
    // Confirmations and amendments as their revisions record them (the
    // chain's digests are not what is measured).
    sqlite3_stmt* insert = nullptr;
    // The insert is prepared afresh, so memoRow's rows carry only the slots it binds; nothing is
    // left over from the first loop.
    sqlite3_prepare_v2(db, tables::MemoInsert().toUtf8().constData(), -1, &insert, nullptr);
    sqlite3_stmt* rev = nullptr;
    // The revision row fixes the time, author, workstation, RowVersion 0 and empty digests. Per
    // call it binds the key, action, form, base, chart, date and, for amendments, the original key
    // and a reason.
    sqlite3_prepare_v2(db,
                       "INSERT INTO tblDatRevision (MainKey, Action, ChangedAt, ChangedBy, "
                       "Workstation, FormCode, KarteNo, KarteNoBranch, CreDate, RowVersion, "
                       "PrevDigest, Digest, Original, Reason) VALUES (?, ?, '2026-12-01 "
                       "10:00:00.000', 'bench 院長　太郎', 'bench', ?, ?, ?, ?, 0, '', '', ?, ?)",
                       -1, &rev, nullptr);
    // Returns the rowid SQLite gave the row just inserted. The revision rows use it as that memo's
    // key.
    const auto memoRow = [&](const QByteArray& date) {
        sqlite3_bind_int(insert, 1, kAmendedForm);
        sqlite3_bind_int(insert, 2, kHeavyChart / 10);
        sqlite3_bind_int(insert, 3, kHeavyChart);
        sqlite3_bind_text(insert, 4, date.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, memo.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 7, memo.constData(), -1, SQLITE_STATIC);
        Check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
        return int(sqlite3_last_insert_rowid(db));
    };
    // When original is 0 the revision is a confirmation with no original. Otherwise it records an
    // amendment of memo original, with a fixed reason text.
    const auto revision = [&](int key, const char* action, const QByteArray& date, int original) {
        sqlite3_bind_int(rev, 1, key);
        sqlite3_bind_text(rev, 2, action, -1, SQLITE_STATIC);
        sqlite3_bind_int(rev, 3, kAmendedForm);
        sqlite3_bind_int(rev, 4, kHeavyChart / 10);
        sqlite3_bind_int(rev, 5, kHeavyChart);
        sqlite3_bind_text(rev, 6, date.constData(), -1, SQLITE_TRANSIENT);
        // sqlite3_reset keeps earlier bindings, so slots 7 and 8 are set to NULL explicitly.
        // Without this, a confirmation made after an amendment would inherit that amendment's
        // original and reason.
        if (original) {
            sqlite3_bind_int(rev, 7, original);
            sqlite3_bind_text(rev, 8, "誤記訂正", -1, SQLITE_STATIC);
        } else {
            sqlite3_bind_null(rev, 7);
            sqlite3_bind_null(rev, 8);
        }
        Check(sqlite3_step(rev), db);
        sqlite3_reset(rev);
    };
    // Holds the key and date of each confirmed memo; the amendment loop below walks it.
    std::vector<std::pair<int, QByteArray>> originals;
    for (int i = 0; i < kHeavyMemos - kAmendments; ++i) {
        const QByteArray date = QDate(2000, 1, 1).addDays(i).toString(Qt::ISODate).toLatin1();
        const int key = memoRow(date);
        // The size cap is reached only at i = 8991, the last multiple of 9 below 9000, so it never
        // skips a candidate here.
        if (i % 9 == 0 && originals.size() < size_t(kAmendments)) {
            revision(key, "confirm", date, 0);
            originals.emplace_back(key, date);
        }
    }
    // Each amending memo is dated three days after its original; for example, 2000-01-10 becomes
    // 2000-01-13. All amendments are inserted after the 9000 originals, so their keys are larger.
    for (const auto& [key, date] : originals) {
        const QByteArray later = QDate::fromString(QString::fromLatin1(date), Qt::ISODate)
                                     .addDays(3)
                                     .toString(Qt::ISODate)
                                     .toLatin1();
        revision(memoRow(later), "amend", later, key);
    }
    // Both statements are finalized before COMMIT, so no statement is still active when the
    // transaction ends.
    sqlite3_finalize(rev);
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

// A query for the floor: its SQL, the integers bound to slots 1, 2, … in order, and how many
// columns are read per row.
struct Statement {
    const char* sql;
    std::vector<int> binds;
    int columns;  // read from every row; -1: the first row only
};

// Declared here because Floor calls it before its definition.
void Step(sqlite3* db, const Statement& statement);

// The floor: open, prepare, bind, step through every row, close; a read of
// several statements makes them all on the one connection.
void Floor(const QByteArray& path, const std::vector<Statement>& statements) {
    using bench::FloorCheck;
    sqlite3* db = nullptr;
    // The open uses no create flag, so a missing file fails at open instead of yielding an empty
    // database that every query would find empty.
    FloorCheck(db, sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
               SQLITE_OK, "open");
    // A locked database is retried for up to 5000 ms before a step returns SQLITE_BUSY and fails
    // the check.
    sqlite3_busy_timeout(db, 5000);
    for (const Statement& s : statements) Step(db, s);
    FloorCheck(db, sqlite3_close(db), SQLITE_OK, "close");
}

// A shorthand for a single statement on its own connection.
void Floor(const QByteArray& path, const char* sql, const std::vector<int>& binds, int columns) {
    Floor(path, {{sql, binds, columns}});
}

void Step(sqlite3* db, const Statement& statement) {
    using bench::FloorCheck;
    const char* sql = statement.sql;
    const std::vector<int>& binds = statement.binds;
    const int columns = statement.columns;
    sqlite3_stmt* s = nullptr;
    FloorCheck(db, sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK, "prepare");
    for (size_t i = 0; i < binds.size(); ++i)
        FloorCheck(db, sqlite3_bind_int(s, int(i + 1), binds[i]), SQLITE_OK, "bind");
    // The volatile sink keeps the column reads from being dropped as unused. Asking for UTF-16
    // byte counts makes SQLite convert each text value to UTF-16.
    volatile size_t sink = 0;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) sink = sink + size_t(sqlite3_column_bytes16(s, c));
        // With columns = -1 the loop above runs zero times and the step loop stops after the first
        // row.
        if (columns < 0) break;  // first row only
    }
    // A first-row-only read ends with rc == SQLITE_ROW, which is counted as DONE here. A query
    // with no rows returns DONE directly. Anything else, such as BUSY after the timeout, fails.
    FloorCheck(db, rc == SQLITE_ROW && columns < 0 ? SQLITE_DONE : rc, SQLITE_DONE, "step");
    FloorCheck(db, sqlite3_finalize(s), SQLITE_OK, "finalize");
}

// Peak resident memory of the process so far, MB.
double PeakMb() {
    // Reads the Linux process status file; returns 0 when the file can't be read or has no VmHWM
    // line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The line reads like "VmHWM:  123456 kB", so 123456 / 1024 ≈ 120.6 MB.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    }
    return 0;
}

// The read-only bundle of the whole database beside its floor: the same rows
// read through the C API and the same bytes written into as many files.
bool Bundle(const QString& path) {
    // Both folders have fixed names under the temp folder and are emptied first, so files from an
    // earlier run can't join the listing or the count.
    const QString ours = QDir::temp().filePath(QStringLiteral("ondrel-bench-bundle"));
    const QString floorDir = QDir::temp().filePath(QStringLiteral("ondrel-bench-bundle-floor"));
    QDir(ours).removeRecursively();
    QDir(floorDir).removeRecursively();
    QElapsedTimer t;
    t.start();
    BundleReport made;
    if (const QString e = tool::BundleOf(path, ours, &made); !e.isEmpty()) {
        std::fprintf(stderr, "bundle: %s\n", qPrintable(e));
        return false;
    }
    // The bundle's time runs from before BundleOf until it returns. The peak is read afterwards,
    // so it covers the generation, the earlier measures and the bundle.
    const double oursS = t.nsecsElapsed() / 1e9;
    const double peak = PeakMb();
    std::vector<std::pair<QString, qint64>> files;
    // Only the top folder and /patients are listed. Names keep the sub path, such as
    // "/patients/NAME", and are reused below under floorDir.
    for (const QString& sub : {QString(), QStringLiteral("/patients")}) {
        for (const QFileInfo& f : QDir(ours + sub).entryInfoList(QDir::Files))
            files.emplace_back(sub + u'/' + f.fileName(), f.size());
    }
    // The floor's clock covers the three reads on one connection and then the writing of every
    // file.
    t.restart();
    const QByteArray p8 = path.toUtf8();
    // The column counts 13, 6 and 12 match the three select lists, so each floor read touches
    // every selected value of every row.
    Floor(p8, {{"Select * From 患者マスター Order By カルテ番号", {}, 13},
               {"Select MainKey, Action, ChangedAt, ChangedBy, Original, Reason From "
                "tblDatRevision Where Action In ('confirm', 'amend') Or ForDoctor Is Not Null",
                {},
                6},
               {"Select c.MainKey, c.FormCode, c.KarteNo, c.CreDate, (Select r.ChangedBy From "
                "tblDatRevision r Where r.MainKey = c.MainKey Order By r.RevisionKey Limit 1), "
                "c.LText000, c.LText001, c.LText002, c.LText003, c.LText004, c.LText005, "
                "c.LText006 From tblDatCommon c Order By c.KarteNo, c.FormCode, c.CreDate Desc, "
                "c.MainKey Desc",
                {},
                12}});
    // The chain of && stops at the first failure, so once a file fails, no later file is opened.
    // Each file gets the same size as its counterpart, filled with 'x', and owner-only
    // permissions.
    bool written = QDir().mkpath(floorDir + QStringLiteral("/patients"));
    for (const auto& [name, size] : files) {
        QFile f(floorDir + name);
        const QByteArray bytes(size, 'x');
        written = written && f.open(QIODevice::WriteOnly) &&
                  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                  f.write(bytes) == size;
    }
    const double floorS = t.nsecsElapsed() / 1e9;
    // Both folders are removed before any result is reported, whether the floor succeeded or not.
    QDir(ours).removeRecursively();
    QDir(floorDir).removeRecursively();
    if (!written) {
        std::fprintf(stderr, "bundle floor: a file was not written\n");
        return false;
    }
    std::printf(
        "%-34s %9.2f s  %9.2f s  %6.2f×  ratio ≤ 3× (%lld patients, %lld memos, peak %.0f MB)\n",
        "bundle, whole database", oursS, floorS, oursS / floorS,
        static_cast<long long>(made.patients), static_cast<long long>(made.memos), peak);
    return true;
}

// A time stamp of the chain's head (ondrel-db stamp: the head read, the
// query made, the authority asked, its reply checked and kept) beside the
// authority's own answer to the same query: what is ours is the difference.
// The authority is the tests' own, on this machine.
bool Stamp(const QString& path) {
    // The temporary folder holding the authority's files is removed when the function returns.
    QTemporaryDir dir;
    const QString script = QStringLiteral(ONDREL_SOURCE_DIR "/tests/support/tsa.py");
    if (!dir.isValid() || QProcess::execute(QStringLiteral("python3"),
                                            {script, QStringLiteral("make"), dir.path()}) != 0) {
        std::fprintf(stderr, "stamp: the local authority could not be made\n");
        return false;
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("python3"), {script, QStringLiteral("serve"), dir.path()});
    if (!server.waitForReadyRead(20000)) {
        std::fprintf(stderr, "stamp: the local authority did not start\n");
        return false;
    }
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/").arg(server.readLine().trimmed().toInt());
    QString line;
    // AnchorOf fills line with the head's text; the floor builds its own query from that same
    // text.
    if (const QString e = tool::AnchorOf(path, &line); !e.isEmpty()) {
        std::fprintf(stderr, "stamp: %s\n", qPrintable(e));
        return false;
    }
    // Both measured lambdas set this flag. It is read only after the server is stopped, so a
    // failed run still kills the authority.
    bool failed = false;
    const bench::Paired p = bench::MedianPairs(
        [&] {
            QString done;
            if (const QString e = tool::StampOf(path, url, QString(), &done); !e.isEmpty()) {
                std::fprintf(stderr, "stamp: %s\n", qPrintable(e));
                failed = true;
            }
        },
        [&] {
            const TsaReply r = PostStampQuery(url, MakeTimeStampQuery(line.toUtf8()).der);
            failed |= !r.problem.isEmpty() || r.bytes.isEmpty();
        },
        15);
    // The process is killed and then waited for, so it is reaped before the function returns.
    server.kill();
    server.waitForFinished();
    if (failed) return false;
    std::printf(
        "%-34s %9.1f ms %9.1f ms  +%.1f ms  beyond ≤ 100 ms (floor: the authority's answer)\n",
        "stamp of the chain's head", p.ours * 1e3, p.floor * 1e3, (p.ours - p.floor) * 1e3);
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The database is generated only when the file is absent, so later runs reuse it. A change to
    // Generate takes effect only after this file is deleted.
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath("bench-data-2.db");
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "generating %s (100 000 patients, 1 000 000 memos)...\n",
                     qPrintable(path));
        Generate(path);
    }
    ConsolePrompter prompter("bench");
    SystemClock clock;
    NoWaitCursor wait;
    ProcessExit end;
    AppContext ctx(QDir::tempPath(), prompter, clock, wait, end);
    ctx.settings.SystemDB = path;
    const QByteArray p8 = path.toUtf8();
    // The base number every read uses: 12345 / 10 = 1234.
    const int base = kHeavyChart / 10;

    struct Row {
        const char* name;
        double ours;
        double floor;
    };
    std::vector<Row> rows;
    const int runs = 200;
    // ReadCommon asks for the latest memo only, so its floor reads just the first row (columns =
    // -1) of the same ordered query.
    rows.push_back(
        {"ReadCommon L (10 000 memos)",
         Measure([&] { (void)ReadCommon(ctx, 1, BaseChartNo(base), FetchMode::Latest, 0); }, runs),
         Measure(
             [&] {
                 Floor(p8,
                       "Select * From tblDatCommon Where (FormCode = ?) And (KarteNo = ?) "
                       "Order By CreDate Desc, MainKey Desc",
                       {1, base}, -1);
             },
             runs)});
    rows.push_back({"date list (10 000 rows)",
                    Measure([&] { ReadDateList(ctx, 1, BaseChartNo(base)); }, 50),
                    Measure(
                        [&] {
                            Floor(p8,
                                  "Select CreDate, MainKey From tblDatCommon Where (FormCode = ?) "
                                  "And (KarteNo = ?) "
                                  "Order By CreDate Desc, MainKey Desc",
                                  {1, base}, 2);
                        },
                        50)});
    rows.push_back(
        {"history (10 000 memos)",
         Measure([&] { HistoryText(ctx, 1, BaseChartNo(base), HistoryOrder::NewestFirst); }, 50),
         Measure(
             [&] {
                 Floor(
                     p8,
                     "Select CreDate, LText001 AS INFO From tblDatCommon Where (FormCode = ?) And "
                     "(KarteNo = ?) Order By CreDate Desc, MainKey Desc",
                     {1, base}, 2);
             },
             50)});
    // Its floor makes both reads on one connection: the revision records of category 2, then its
    // 10000 memos.
    rows.push_back(
        {"history (10 000, 1 000 amended)",
         Measure(
             [&] { HistoryText(ctx, kAmendedForm, BaseChartNo(base), HistoryOrder::NewestFirst); },
             50),
         // The same two reads: the memos, and what the records say of them.
         Measure(
             [&] {
                 Floor(p8, {{"Select MainKey, Action, ChangedAt, ChangedBy, Original, Reason "
                             "From tblDatRevision Where Action In ('confirm', 'amend') And "
                             "(FormCode = ?) And (KarteNo = ?)",
                             {kAmendedForm, base},
                             6},
                            {"Select CreDate, LText002 AS INFO, MainKey From tblDatCommon Where "
                             "(FormCode = ?) And (KarteNo = ?) Order By CreDate Desc, MainKey "
                             "Desc",
                             {kAmendedForm, base},
                             2}});
             },
             50)});
    rows.push_back(
        {"LookUpPatient", Measure([&] { (void)LookUpPatient(ctx, FullChartNo(100777)); }, runs),
         Measure(
             [&] { Floor(p8, "Select * From 患者マスター Where (カルテ番号 = ?)", {100777}, 13); },
             runs)});
    // Each ratio is ours divided by the floor, so 2.0 means twice the floor's time.
    for (const auto& r : rows) {
        std::printf("%-34s %9.1f µs %9.1f µs %6.2f×  ratio ≤ 2×\n", r.name, r.ours, r.floor,
                    r.ours / r.floor);
    }

    // 確定 beside a save of a memo (its floor here): each run confirms a memo
    // of its own, made before it; the save writes one memo again and again.
    StaffMember doctor;
    doctor.login = QStringLiteral("bench");
    doctor.name = QStringLiteral("院長　太郎");
    doctor.role = StaffRole::Doctor;
    doctor.active = true;
    Session(ctx).SignIn(doctor);
    CommonRecord memo;
    memo.FormCode = 3;
    memo.KarteNo = BaseChartNo(10000);
    memo.KarteNoBranch = FullChartNo(100003);
    memo.CreDate = QStringLiteral("2026/12/10");
    memo.LText[3] = QStringLiteral("塩分を控えめにするよう指導。");
    const int writes = 60;
    std::vector<qint32> fresh;
    // Makes the memos the confirmations will use, then one more whose key the saves rewrite.
    for (int i = 0; i < writes; ++i) fresh.push_back(InsertCommon(ctx, memo));
    memo.MainKey = InsertCommon(ctx, memo);
    size_t next = 0;
    bool failed = false;
    const double save = Measure(
        [&] {
            // Appending a character makes each save write different text. RowVersion is advanced
            // after each update, as every updating caller in these files does before its next
            // update.
            memo.LText[3] += u'。';
            failed |= UpdateCommon(ctx, memo) != WriteOutcome::Done;
            ++memo.RowVersion;
        },
        writes);
    const double confirm = Measure(
        [&] {
            // Each run takes the next made memo from fresh, in the order they were inserted.
            failed |= ApplyMemoChange(ctx, {MemoChangeKind::Confirm, fresh[next++], 0}).outcome !=
                      WriteOutcome::Done;
        },
        writes);
    // The flag is checked only after both measures, so a single refusal fails the program without
    // stopping the timing.
    if (failed) {
        std::fprintf(stderr, "a save or a confirmation was refused\n");
        return 1;
    }
    std::printf("%-34s %9.1f µs %9.1f µs %6.2f×  ratio ≤ 1.5× (floor: a save)\n", "確定", confirm,
                save, confirm / save);
    // Bundle runs first. If it fails, && skips Stamp and the program exits 1.
    return Bundle(path) && Stamp(path) ? 0 : 1;
}
