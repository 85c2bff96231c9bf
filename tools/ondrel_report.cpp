// The guidance report without the window, for a patient's records in bulk
// and for checks:
//   ondrel-report [--folder PROGRAM_FOLDER] --chart N --category K [--date D | --from D --to D]
// Without --date the latest memo of the category is reported. Never shows a
// window; ends the office it started, not one that was already running.
#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <cstdio>
#include <optional>

#include "core/app_context.h"
#include "core/app_settings.h"
#include "core/console_prompter.h"
#include "core/db_target.h"
#include "core/program_folder.h"
#include "core/secret_input.h"
#include "core/trap.h"
#include "data/access_log.h"
#include "data/db_connection.h"
#include "data/japanese_date.h"
#include "data/memo_store.h"
#include "data/patient_lookup.h"
#include "data/session.h"
#include "data/staff.h"
#include "data/system_db.h"
#include "data/system_master.h"
#include "report/guidance_report.h"
#include "report/office.h"

namespace {

using namespace ondrel;

// Carries the exit status requested through ThrowEnd up to main's catch, so main can still
// terminate the office and choose the final status.
struct Ended {
    int status;
};

class ThrowEnd final : public ProgramEnd {
  public:
    // Throws instead of returning, so control unwinds to main; there, a requested status of 0 is
    // turned into 1.
    [[noreturn]] void End(int status) override { throw Ended{status}; }
};

// Prints the message with the tool's name to standard error and returns 1, so callers can write
// either return Fail(...) or status = Fail(...).
int Fail(const char* message) {
    std::fprintf(stderr, "ondrel-report: %s\n", message);
    return 1;
}

// With sign-in on, a report is made by a person, as in the window: the
// staff login and its password (standard input). Empty when it may go on.
QString SignInForReport(AppContext& ctx, const QString& login) {
    bool required = false;
    try {
        // DatabaseBusy is passed on so main can report a busy database. Any other AppError while
        // reading the staff table refuses the report instead of skipping sign-in.
        required = WithSystemDb(ctx, [](DbConnection& cn) { return SignInRequired(cn); });
    } catch (const DatabaseBusy&) {
        throw;
    } catch (const AppError&) {
        return QStringLiteral("職員の表（tblMasStaff）を読めないため、サインインできません。");
    }
    // An empty result means sign-in is not required, so the report goes on without any login.
    if (!required) return {};
    if (login.isEmpty()) {
        return QStringLiteral(
            "サインインが必要です。--login 職員ID を付け、パスワードを標準入力"
            "から与えて下さい。");
    }
    // The prompt goes to standard error and appears only for a terminal, so a password piped in
    // produces no extra output.
    if (InputIsTerminal()) std::fputs("パスワード: ", stderr);
    std::optional<QByteArray> password = ReadSecretLine();
    if (!password) return QStringLiteral("パスワードが入力されませんでした。");
    SignInCheck check;
    const SignInCheck::Result result =
        WithSystemDb(ctx, [&](DbConnection& cn) { return check.Try(cn, login, *password); });
    // The password is wiped before the outcome is examined, so it is cleared on both the success
    // and the failure path.
    WipePassword(*password);
    if (result.outcome != SignInCheck::Outcome::SignedIn) {
        // A failed attempt is queued here only when the check did not record it itself. The login
        // is logged only if it matched a known member, otherwise an empty name is logged. The
        // queue is flushed at once because the tool is about to stop.
        if (!result.recorded) {
            QueueSignInEvent(ctx, SignInEvent::Failed, result.knownLogin ? login : QString());
            FlushAccessLog(ctx);
        }
        return result.message;
    }
    Session(ctx).SignIn(result.member);
    return {};
}

}  // namespace

constexpr const char* kUsage =
    "使い方: ondrel-report [--folder PROGRAM_FOLDER] --chart N --category K "
    "[--date D | --from D --to D] [--pdf FILE | --printer NAME] [--login 職員ID]\n"
    "  指導指示の帳票を PROGRAM_FOLDER/帳票 に保存し、そのパスを表示します。\n"
    "  PROGRAM_FOLDER の既定は、画面のプログラムが使うのと同じフォルダです。\n"
    "  N は患者のカルテ番号 (1234-5 または 12345)、K は分類 0～6、日付は yyyy/mm/dd。\n"
    "  --printer はそのプリンタへ直接印刷します（\"\" で既定のプリンタ）。\n"
    "  職員が登録されていれば --login が要ります。パスワードは標準入力から読みます。\n";

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QString folder, chart, category, date, from, to, pdf, login;
    std::optional<QString> printer;
    bool unknown = false;
    // Drops the program name, so args holds only options and their values.
    const QStringList args = QCoreApplication::arguments().mid(1);
    // Help is recognised anywhere in the arguments, even when the rest would be malformed.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Reads options as key/value pairs; a repeated key keeps its last value. A trailing key
    // without a value is never read here, and the size check below rejects it. For example,
    // "--chart 12345 --date" has three arguments, so the command exits with status 2.
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        // --pdf is stored as an absolute path. --printer "" sets the optional to an empty name,
        // which is distinct from not giving --printer.
        if (key == u"--folder")
            folder = value;
        else if (key == u"--chart")
            chart = value;
        else if (key == u"--category")
            category = value;
        else if (key == u"--date")
            date = value;
        else if (key == u"--from")
            from = value;
        else if (key == u"--to")
            to = value;
        else if (key == u"--pdf")
            pdf = QFileInfo(value).absoluteFilePath();
        else if (key == u"--login")
            login = value;
        else if (key == u"--printer")
            printer = value;
        else
            unknown = true;
    }
    // Without --folder, the folder is derived from the executable's own directory.
    if (folder.isEmpty()) folder = ProgramFolderFor(QCoreApplication::applicationDirPath());
    bool categoryOk = false;
    const auto n = ParseKarteNo(chart);
    const int k = category.toInt(&categoryOk);
    // Every usage error exits with 2: an odd argument count, an unknown key, an unreadable chart
    // number, a category outside 0 to 6, --date together with --from, only one of --from and --to,
    // or --printer together with --pdf.
    if (args.size() % 2 != 0 || unknown || !n || !categoryOk || k < 0 || k > 6 ||
        (!date.isEmpty() && !from.isEmpty()) || from.isEmpty() != to.isEmpty() ||
        (printer && !pdf.isEmpty())) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A folder without Ondrel.ini is an environment error, so it exits with 1 rather than 2.
    if (!QFileInfo(folder + QStringLiteral("/Ondrel.ini")).isFile()) {
        std::fprintf(stderr, "ondrel-report: プログラムフォルダに Ondrel.ini がありません: %s\n",
                     qPrintable(folder));
        return 1;
    }

    ConsolePrompter prompter("ondrel-report");
    SystemClock clock;
    NoWaitCursor wait;
    ThrowEnd end;
    AppContext ctx(folder, prompter, clock, wait, end);
    OfficeConfig config = OfficeConfig::For(folder);
    // The office is configured to run without a display.
    config.withDisplay = false;
    Office office(config);
    int status = 0;
    ReportInfo report;
    try {
        LoadSettings(ctx);
        // A server URI the program does not accept is told for what it is,
        // not as a patient that is not registered.
        if (const DbTarget t = DbTarget::Of(ctx.settings.SystemDB); t.IsServer() && !t.Server())
            return Fail(t.Problem().toUtf8().constData());
        if (const QString refused = SignInForReport(ctx, login); !refused.isEmpty())
            return Fail(refused.toUtf8().constData());
        // A non-empty withBase means the number named patients only by their base number, so the
        // user is asked for the branch and shown the candidates.
        const ChartNamed named = PatientsNamed(ctx, *n);
        if (!named.withBase.empty()) {
            return Fail(QStringLiteral("カルテ番号 %1 は枝番まで指定して下さい（%2）。")
                            .arg(chart.trimmed(), ListPatients(named.withBase))
                            .toUtf8()
                            .constData());
        }
        const auto& patient = named.patient;
        if (!patient) return Fail("カルテ番号が登録されていません。");
        // Memo lookups use the base number, while MakeReport below receives the patient's full
        // ChartNo.
        const BaseChartNo karteNo = patient->BaseNo;
        ReportInfo r;
        r.KarteNo = QString::number(karteNo.value);
        r.PatientName = patient->Name;
        // The category name stays empty when the master cannot be read.
        if (const auto m = Rtn_MasterRead(ctx)) r.CategoryName = m->Name[k];
        if (!from.isEmpty()) {
            const QDate f = ParseShortDate(from), t = ParseShortDate(to);
            if (!f.isValid() || !t.isValid()) return Fail("日付が正しくありません。");
            r.DateText = FormatEraLong(f) + QStringLiteral(" ～ ") + FormatEraLong(t);
            // A range report combines every memo between the two dates, oldest first, under a date
            // text joined with a wave dash.
            r.MemoText = HistoryText(ctx, k, karteNo, HistoryOrder::OldestFirst, f, t);
        } else {
            auto found = ReadCommon(ctx, k, karteNo, FetchMode::Latest, 0);
            if (!date.isEmpty()) {
                // The latest memo of that day.
                const QDate d = ParseShortDate(date);
                if (!d.isValid()) return Fail("日付が正しくありません。");
                // With --date, the latest memo is discarded and replaced by the first date-list
                // row equal to d. When no row matches, found stays empty and the command fails.
                found.reset();
                for (const auto& row : ReadDateList(ctx, k, karteNo)) {
                    if (row.date == d) {
                        found = ReadCommon(ctx, k, karteNo, FetchMode::ByKey, row.mainKey);
                        break;
                    }
                }
            }
            if (!found) return Fail("指定の指導指示がありません。");
            r.DateText = found->CreDate;
            r.MemoText = found->LText[k];
        }
        // The result is copied into report, which is declared outside the try, so that its KarteNo
        // is still available for the output path after the office ends.
        report = r;
        MakeReport(ctx, office, report, patient->ChartNo, ReportOutput{pdf, printer});
        // The template was missing, the PDF's folder, the printer.
        if (prompter.told) status = 1;
        // The report's record is written before the tool ends (a queue dies with it).
        FlushAccessLog(ctx);
        // Entries still pending after the flush mean the access record could not be written, which
        // counts as failure.
        if (!Session(ctx).pendingAccess.empty()) status = Fail("アクセス記録を書けませんでした。");
    } catch (const Ended& e) {
        // Reaching this catch means the report did not finish, so an end status of 0 is reported
        // as 1.
        status = e.status == 0 ? 1 : e.status;
    } catch (const DatabaseBusy&) {
        status =
            Fail("データベースが他のプログラムで使用中です。しばらく待ってから実行して下さい。");
    }
    // An office that was already running before this tool started is left running.
    if (office.StartedHere()) office.Terminate();
    // On success, the report's path is printed, followed by the PDF path when --pdf was given.
    if (status == 0) std::printf("%s\n", qPrintable(ReportOutputPath(ctx, report.KarteNo)));
    if (status == 0 && !pdf.isEmpty()) std::printf("%s\n", qPrintable(pdf));
    return status;
}
