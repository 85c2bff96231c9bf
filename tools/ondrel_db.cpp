// The chart system's side of the system database: create, fill, demo.

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <cstdio>
#include <optional>

#include "admin/db_tool.h"
#include "admin/tsa_http.h"
#include "core/db_target.h"
#include "core/secret_input.h"
#include "data/backup.h"
#include "data/db_connection.h"
#include "data/patient_lookup.h"

namespace {

// One string serves both the full usage and UsageOf: each command starts on a line beginning "
// ondrel-db ", its continuation lines are indented without that prefix, and lines with no leading
// space are shared by every command (the heading and the FILE note at the end).
constexpr const char* kUsage =
    "使い方:\n"
    "  ondrel-db init FILE                  新しいシステムデータベース\n"
    "  ondrel-db demo FILE                  デモ用のシステムデータベース\n"
    "  ondrel-db import-patients FILE CSV   患者マスターへ取り込み\n"
    "  ondrel-db import-clinic FILE CSV     医院情報へ取り込み\n"
    "  ondrel-db import-memos FILE CSV      旧システムのメモ（tblDatCommon）を番号ごと取り込み\n"
    "  ondrel-db import-master FILE CSV     旧システムの分類名と使用区分（tblMasSystemA）\n"
    "  ondrel-db copy FROM TO               システムデータベースを丸ごと移す\n"
    "  ondrel-db verify FILE [--anchors フォルダー|ファイル] [--stamps CA.pem]\n"
    "                                       "
    "変更履歴の連鎖とメモを照合する（アンカー・時刻認証とも）\n"
    "  ondrel-db anchor FILE                変更履歴の最後の行を 1 行で出力する（控えとして保管）\n"
    "  ondrel-db backup FILE [FOLDER]       バックアップを取って確かめ、古いものを整理する\n"
    "  ondrel-db restore BACKUP FILE        確かめたバックアップを戻す（元のファイルは残す）\n"
    "  ondrel-db log FILE [--from 日付] [--to 日付] [--chart カルテ番号] [--cp932]\n"
    "                                       アクセス記録を CSV で出力する\n"
    "  ondrel-db pending FILE [--doctor 職員ID]  代行入力で承認を待っているメモの一覧\n"
    "  ondrel-db bundle FILE FOLDER         すべての記録を、ブラウザーで読める控え（HTML）にする\n"
    "  ondrel-db stamp FILE --tsa URL [--out FILE.tsr]\n"
    "                                       "
    "変更履歴の最後の行に時刻認証（タイムスタンプ）を受ける\n"
    "  ondrel-db tsa-post URL               "
    "標準入力の問い合わせを時刻認証局へ送り、応答を出力する\n"
    "  ondrel-db staff add FILE 職員ID 氏名 役割   職員を登録する（パスワードは標準入力から）\n"
    "  ondrel-db staff list FILE                職員の一覧\n"
    "  ondrel-db staff disable FILE 職員ID      職員を無効にする（サインインできなくなる）\n"
    "  ondrel-db staff password FILE 職員ID     パスワードを変える（標準入力から）\n"
    "  ondrel-db staff role FILE 職員ID 役割    役割を変える\n"
    "    役割: doctor（医師） nurse（看護師） clerk（事務） admin（管理者）\n"
    "  ondrel-db phrases export FILE CSV       定型文を CSV（UTF-8、分類,文言）に書き出す\n"
    "  ondrel-db phrases import FILE CSV       定型文を取り込む（各一覧の末尾へ、同じ文言は除く）\n"
    "FILE・FROM・TO はファイルのパス、またはデータベースサーバーの URI\n"
    "（postgresql://ユーザー@ホスト:5432/データベース名）\n";

// Exit code 2 marks a bad command line; every failure past parsing returns 1 instead, so a caller
// can tell the two apart.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// One command's lines of the usage (staff, phrases), with what they share.
int UsageOf(const char* command) {
    // The trailing space in the prefix keeps one command from matching another that merely starts
    // with its name; for "stamp" the prefix is "  ondrel-db stamp ".
    const QString prefix = QStringLiteral("  ondrel-db %1 ").arg(QLatin1String(command));
    const QStringList lines = QString::fromUtf8(kUsage).split(u'\n');
    // The heading line is always printed, whatever the command.
    QString out = lines.first() + u'\n';
    bool kept = false;
    for (const QString& line : lines.mid(1)) {
        // Only command lines change kept, so the indented lines under a command follow it; for
        // "staff", the indented role list under "staff role" is printed, and for "verify", its
        // indented description line is.
        if (line.startsWith(QStringLiteral("  ondrel-db "))) kept = line.startsWith(prefix);
        // Unindented, non-empty lines are the shared notes; the empty piece after the final
        // newline is skipped, so no blank line is added.
        const bool shared = !line.startsWith(u' ') && !line.isEmpty();
        if (kept || shared) out += line + u'\n';
    }
    std::fputs(out.toUtf8().constData(), stderr);
    return 2;
}

// A database named by a URI this program does not accept (a password in it,
// above all) is refused before anything is opened, run or printed: the
// reason is told, never the URI.
bool Refused(const QString& target) {
    // Plain file paths and server URIs that parse into a server pass; only a server URI whose
    // Server() is empty is refused.
    const ondrel::DbTarget t = ondrel::DbTarget::Of(target);
    if (!t.IsServer() || t.Server()) return false;
    // Only Problem() is printed, so a refused URI is never echoed to the terminal.
    std::fprintf(stderr, "ondrel-db: %s\n", t.Problem().toUtf8().constData());
    return true;
}

// ondrel-db log FILE [--from D] [--to D] [--chart N] [--cp932]
int Log(const QStringList& args) {
    QString file;
    QDate from, to;
    std::optional<qint32> chart;
    bool cp932 = false;
    // Options and the file may come in any order; a repeated --from, --to or --chart keeps the
    // last value.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Checked before ++i, so an option given as the last argument falls through to Usage
        // instead of reading past the list.
        const bool hasValue = i + 1 < args.size();
        if (a == u"--cp932") {
            cp932 = true;
        } else if ((a == u"--from" || a == u"--to") && hasValue) {
            // Slashes are turned into dashes, so "2026/12/01" reads as the ISO date 2026-12-01; an
            // unreadable date is a usage error, not an empty range.
            const QDate d = QDate::fromString(QString(args[++i]).replace(u'/', u'-'), Qt::ISODate);
            if (!d.isValid()) return Usage();
            (a == u"--from" ? from : to) = d;
        } else if (a == u"--chart" && hasValue) {
            // An unparsable chart number is a usage error; the parsed number is kept in the
            // optional chart, which stays empty when --chart is absent.
            const auto n = ondrel::ParseKarteNo(args[++i]);
            if (!n) return Usage();
            chart = n->value;
        } else if (!a.startsWith(u'-') && file.isEmpty()) {
            file = a;
        } else {
            return Usage();
        }
    }
    if (file.isEmpty()) return Usage();
    // The URI check runs only after the whole line has parsed, so a syntax error is reported
    // first.
    if (Refused(file)) return 1;
    QString csv;
    const QString error = ondrel::tool::AccessLogCsv(file, from, to, chart, &csv);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ondrel-db: %s\n", error.toUtf8().constData());
        return 1;
    }
    // A Windows spreadsheet opens code page 932 as it opens its own files.
    QStringEncoder windows("windows-31j");
    // The CSV goes out as UTF-8 unless --cp932 is given.
    const QByteArray bytes = cp932 ? QByteArray(windows.encode(csv)) : csv.toUtf8();
    // The bytes are written unchanged, with no newline added after the CSV.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return 0;
}

// ondrel-db stamp FILE --tsa URL [--out FILE.tsr]
int Stamp(const QStringList& args) {
    QString file, tsa, out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Unlike verify, a repeated --tsa or --out is accepted, and its last value wins.
        if (args[i] == u"--tsa" && i + 1 < args.size()) {
            tsa = args[++i];
        } else if (args[i] == u"--out" && i + 1 < args.size()) {
            out = args[++i];
        } else if (!args[i].startsWith(u'-') && file.isEmpty()) {
            file = args[i];
        } else {
            return UsageOf("stamp");
        }
    }
    // Both the database and the authority URL are required; --out is optional and is passed on
    // empty.
    if (file.isEmpty() || tsa.isEmpty()) return UsageOf("stamp");
    if (Refused(file)) return 1;
    QString done;
    // An empty error means success; done then holds the text printed on standard output.
    if (const QString error = ondrel::tool::StampOf(file, tsa, out, &done); !error.isEmpty()) {
        std::fprintf(stderr, "ondrel-db: %s\n", error.toUtf8().constData());
        return 1;
    }
    std::printf("%s\n", done.toUtf8().constData());
    return 0;
}

// ondrel-db tsa-post URL: the program's way to the authority (its start
// loads no network library). The query on standard input, the reply's bytes
// on standard output.
int TsaPost(const QStringList& args) {
    // Exactly one argument, the URL, is accepted; anything that looks like an option is refused.
    if (args.size() != 1 || args[0].startsWith(u'-')) return UsageOf("tsa-post");
    QFile in;
    // The query is read through a QFile wrapped around stdin, so it comes in as bytes, untouched
    // by any text decoding.
    if (!in.open(stdin, QIODevice::ReadOnly)) return 1;
    // A single read of at most 1 << 20 = 1048576 bytes.
    const QByteArray query = in.read(1 << 20);
    const ondrel::TsaReply reply = ondrel::PostStampQuery(args[0], query);
    // On a failed post nothing goes to standard output, so a caller reading the reply gets either
    // every byte or none.
    if (!reply.problem.isEmpty()) {
        std::fprintf(stderr, "ondrel-db: %s\n", reply.problem.toUtf8().constData());
        return 1;
    }
    std::fwrite(reply.bytes.constData(), 1, size_t(reply.bytes.size()), stdout);
    // The exit code follows the flush, so a reply that could not be fully written still reports 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// ondrel-db verify FILE [--anchors WHERE] [--stamps CA.pem]
int Verify(const QStringList& args) {
    QString file, anchors, stamps;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // The isEmpty() checks make a second --anchors or --stamps a usage error, not an override.
        if (args[i] == u"--anchors" && i + 1 < args.size() && anchors.isEmpty()) {
            anchors = args[++i];
        } else if (args[i] == u"--stamps" && i + 1 < args.size() && stamps.isEmpty()) {
            stamps = args[++i];
        } else if (!args[i].startsWith(u'-') && file.isEmpty()) {
            file = args[i];
        } else {
            return UsageOf("verify");
        }
    }
    if (file.isEmpty()) return UsageOf("verify");
    if (Refused(file)) return 1;
    QStringList findings;
    ondrel::tool::VerifyCounts counts;
    const QString error = ondrel::tool::VerifyDatabase(file, anchors, stamps, &findings, &counts);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ondrel-db: %s\n", error.toUtf8().constData());
        return 1;
    }
    // Any finding makes the exit code 1, even though the database opened and was read.
    if (!findings.isEmpty()) {
        for (const QString& f : findings) std::printf("%s\n", f.toUtf8().constData());
        std::printf("%s\n", QStringLiteral("異常が %1 件あります（変更履歴 %2 行を確かめました）。")
                                .arg(findings.size())
                                .arg(counts.rows)
                                .toUtf8()
                                .constData());
        return 1;
    }
    QString done =
        QStringLiteral("異常はありません（変更履歴 %1 行とすべてのメモを確かめました）。")
            .arg(counts.rows);
    // The anchor and stamp lines are added only for the checks that were requested on the command
    // line.
    if (!anchors.isEmpty())
        done += QStringLiteral("\nアンカー %1 個とも合っています。").arg(counts.anchors);
    if (!stamps.isEmpty())
        done += QStringLiteral("\n時刻認証 %1 個とも合っています。").arg(counts.stamps);
    std::printf("%s\n", done.toUtf8().constData());
    return 0;
}

// ondrel-db pending FILE [--doctor LOGIN]
int Pending(const QStringList& args) {
    QString file, doctor;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // A repeated --doctor keeps the last value; with no --doctor the login is passed on empty.
        if (args[i] == u"--doctor" && i + 1 < args.size()) {
            doctor = args[++i];
        } else if (!args[i].startsWith(u'-') && file.isEmpty()) {
            file = args[i];
        } else {
            return UsageOf("pending");
        }
    }
    if (file.isEmpty()) return UsageOf("pending");
    if (Refused(file)) return 1;
    QString table;
    if (const QString error = ondrel::tool::PendingList(file, doctor, &table); !error.isEmpty()) {
        std::fprintf(stderr, "ondrel-db: %s\n", error.toUtf8().constData());
        return 1;
    }
    std::fputs(table.toUtf8().constData(), stdout);
    return 0;
}

// The password: one line when standard input is not a terminal; asked twice
// on one. Nothing when the two differ or input ended.
std::optional<QByteArray> ReadPassword() {
    // Piped input gets no prompt and a single line; the prompts go to stderr so they never mix
    // with the command's output.
    if (!ondrel::InputIsTerminal()) return ondrel::ReadSecretLine();
    std::fputs("パスワード: ", stderr);
    const auto first = ondrel::ReadSecretLine();
    if (!first) return std::nullopt;
    std::fputs("もう一度: ", stderr);
    const auto second = ondrel::ReadSecretLine();
    // A second read that ended also counts as a mismatch and prints the mismatch message.
    if (!second || *second != *first) {
        std::fputs("ondrel-db: パスワードが一致しません。\n", stderr);
        return std::nullopt;
    }
    return first;
}

// ondrel-db staff add|list|disable|password|role FILE …
int Staff(const QStringList& args) {
    // Every subcommand needs at least the subcommand name and the database.
    if (args.size() < 2) return UsageOf("staff");
    // No staff subcommand takes options, so any argument starting with '-' is a usage error.
    for (const QString& a : args) {
        if (a.startsWith(u'-')) return UsageOf("staff");
    }
    const QString& sub = args[0];
    const QString& file = args[1];
    const qsizetype n = args.size();
    // Argument counts include the subcommand and file; "add" needs 5: add, FILE, login, name and
    // role.
    const bool known = (sub == u"add" && n == 5) || (sub == u"list" && n == 2) ||
                       (sub == u"disable" && n == 3) || (sub == u"password" && n == 3) ||
                       (sub == u"role" && n == 4);
    if (!known) return UsageOf("staff");
    // Checked before any password is asked, so a refused URI never prompts.
    if (Refused(file)) return 1;
    QString error, done;
    if (sub == u"list") {
        QString table;
        error = ondrel::tool::StaffList(file, &table);
        // The list prints its table itself and leaves done empty, so no confirmation line follows
        // it.
        if (error.isEmpty()) std::fputs(table.toUtf8().constData(), stdout);
    } else if (sub == u"disable") {
        error = ondrel::tool::StaffDisable(file, args[2]);
        done = QStringLiteral("職員「%1」を無効にしました。").arg(args[2]);
    } else if (sub == u"role") {
        error = ondrel::tool::StaffSetRole(file, args[2], args[3]);
        done = QStringLiteral("職員「%1」の役割を %2 にしました。").arg(args[2], args[3]);
    } else {
        // Only "add" and "password" reach this branch, the only two subcommands that take a
        // password.
        const auto password = ReadPassword();
        if (!password) {
            std::fputs("ondrel-db: パスワードが入力されませんでした。\n", stderr);
            return 1;
        }
        if (sub == u"add") {
            error = ondrel::tool::StaffAdd(file, args[2], args[3], args[4], *password);
            done = QStringLiteral("職員「%1」（%2）を登録しました。").arg(args[2], args[3]);
        } else {
            error = ondrel::tool::StaffSetPassword(file, args[2], *password);
            done = QStringLiteral("職員「%1」のパスワードを変えました。").arg(args[2]);
        }
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ondrel-db: %s\n", error.toUtf8().constData());
        return 1;
    }
    // Skipped for "list", whose done stays empty.
    if (!done.isEmpty()) std::printf("%s\n", done.toUtf8().constData());
    return 0;
}

// ondrel-db phrases export|import FILE CSV
int Phrases(const QStringList& args) {
    // Exactly direction, database and CSV; any other shape prints the phrases usage.
    if (args.size() != 3 || (args[0] != u"export" && args[0] != u"import"))
        return UsageOf("phrases");
    for (const QString& a : args) {
        if (a.startsWith(u'-')) return UsageOf("phrases");
    }
    // Only args[1] is the database; the CSV path is not a database target and is not checked.
    if (Refused(args[1])) return 1;
    QString error, done;
    if (args[0] == u"export") {
        int rows = 0;
        error = ondrel::tool::PhrasesExport(args[1], args[2], &rows);
        // done is built even when an error comes back, but it is printed only on success.
        done = QStringLiteral("定型文 %1 件を書き出しました。").arg(rows);
    } else {
        int added = 0, skipped = 0;
        error = ondrel::tool::PhrasesImport(args[1], args[2], &added, &skipped);
        done = QStringLiteral("定型文 %1 件を取り込みました（既にある %2 件は除きました）。")
                   .arg(added)
                   .arg(skipped);
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ondrel-db: %s\n", error.toUtf8().constData());
        return 1;
    }
    std::printf("%s\n", done.toUtf8().constData());
    return 0;
}

}  // namespace

// Every command without options.
static int Run(const QStringList& args);

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // An administrator's command may read for long (verify, copy): its
    // connections are opened on their own, without a server deadline.
    const QStringList args = QCoreApplication::arguments().mid(1);
    // A help flag anywhere on the line wins over everything else: the full usage goes to stdout
    // with exit code 0, unlike Usage.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // staff and phrases are sent on before the two-argument check, since their own functions check
    // the counts and print only their own usage.
    if (!args.isEmpty() && args[0] == u"staff") return Staff(args.mid(1));
    if (!args.isEmpty() && args[0] == u"phrases") return Phrases(args.mid(1));
    // A command word with nothing after it, even one handled below, gets the full usage here.
    if (args.size() < 2) return Usage();
    if (args[0] == u"log") return Log(args.mid(1));
    if (args[0] == u"pending") return Pending(args.mid(1));
    if (args[0] == u"stamp") return Stamp(args.mid(1));
    if (args[0] == u"tsa-post") return TsaPost(args.mid(1));
    if (args[0] == u"verify") return Verify(args.mid(1));
    // Every remaining command, known or not, goes to Run, which ends in Usage for anything it does
    // not match.
    return Run(args);
}

static int Run(const QStringList& args) {
    for (const QString& a : args) {
        // Run's commands take no options, so any dash-prefixed argument is a usage error.
        if (a.startsWith(u'-')) return Usage();  // no options; a file named so is refused too
    }
    const QString& command = args[0];
    // restore names the backup first; copy names two databases.
    for (qsizetype i = command == u"restore" ? 2 : 1; i < args.size(); ++i) {
        // "copy A B" checks both A and B; "import-memos F CSV" checks only F (i == 1); "restore
        // BACKUP F" checks only F.
        if ((i == 1 || command == u"copy" || command == u"restore") && Refused(args[i])) return 1;
    }
    QString error;
    QString done;
    int rows = 0;
    // Each branch also checks its exact argument count; a known command with the wrong count falls
    // through to Usage.
    if (command == u"init" && args.size() == 2) {
        bool renewed = false;
        // renewed tells apart a new database from an existing one whose tables and data were kept,
        // and picks the message that matches.
        error = ondrel::tool::InitOrRenewDatabase(args[1], &renewed);
        done = renewed ? QStringLiteral(
                             "既にシステムデータベースがあります。表とデータはそのままで、"
                             "ondrel_users の権限を設定し直しました: ") +
                             args[1]
                       : QStringLiteral("システムデータベースを作成しました: ") + args[1];
    } else if (command == u"demo" && args.size() == 2) {
        // The demo data is built around today's date.
        error = ondrel::tool::MakeDemoDatabase(args[1], QDate::currentDate());
        done = QStringLiteral("デモ用のシステムデータベースを作成しました: ") + args[1];
    } else if (command == u"import-patients" && args.size() == 3) {
        int replaced = 0;
        // replaced counts rows that took the place of patients already present; its sentence is
        // added only when it is above zero.
        error = ondrel::tool::ImportCsv(args[1], args[2], QStringLiteral("患者マスター"), &rows,
                                        &replaced);
        done = QStringLiteral("患者マスターへ %1 行を取り込みました。").arg(rows) +
               (replaced > 0
                    ? QStringLiteral("うち %1 人は既にあった患者を置き換えました。").arg(replaced)
                    : QString());
    } else if (command == u"import-clinic" && args.size() == 3) {
        error = ondrel::tool::ImportCsv(args[1], args[2], QStringLiteral("医院情報"), &rows);
        done = QStringLiteral("医院情報へ %1 行を取り込みました。").arg(rows);
    } else if (command == u"import-memos" && args.size() == 3) {
        error = ondrel::tool::ImportMemos(args[1], args[2], &rows);
        done = QStringLiteral("メモを %1 件、番号はそのままで取り込みました。").arg(rows);
    } else if (command == u"import-master" && args.size() == 3) {
        error = ondrel::tool::ImportMaster(args[1], args[2]);
        done = QStringLiteral("分類名と使用区分を取り込みました。");
    } else if (command == u"anchor" && args.size() == 2) {
        // AnchorOf writes the anchor line straight into done, so the anchor is what gets printed.
        error = ondrel::tool::AnchorOf(args[1], &done);
    } else if (command == u"bundle" && args.size() == 3) {
        ondrel::BundleReport made;
        error = ondrel::tool::BundleOf(args[1], args[2], &made);
        done = QStringLiteral(
                   "控えを作りました: %1（患者 %2 人、メモ %3 件）。index.html を開いて下さい。")
                   .arg(args[2])
                   .arg(made.patients)
                   .arg(made.memos);
    } else if (command == u"backup" && (args.size() == 2 || args.size() == 3)) {
        ondrel::BackupPlan plan;
        if (args.size() == 3) {
            plan.folder = args[2];
        } else {
            // With no folder given, a server database backs up to "backup" under the working
            // directory, and a file one to "backup" beside the file: /data/x.db gives
            // /data/backup.
            plan.folder = ondrel::DbTarget::Of(args[1]).IsServer()
                              ? QStringLiteral("backup")
                              : QFileInfo(args[1]).absoluteDir().filePath(QStringLiteral("backup"));
        }
        QString made;
        error = ondrel::MakeBackup(args[1], plan, ondrel::SystemClock(), &made);
        done = QStringLiteral("バックアップを取って確かめました: ") + made;
    } else if (command == u"restore" && args.size() == 3) {
        QString kept;
        // kept is empty when there was no original file to set aside, and then the extra line is
        // left out.
        error = ondrel::RestoreBackup(args[1], args[2], &kept);
        done = QStringLiteral("バックアップを戻しました: ") + args[1] + QStringLiteral(" → ") +
               args[2] +
               (kept.isEmpty() ? QString()
                               : QStringLiteral("\n元のファイルは残してあります: ") + kept);
    } else if (command == u"copy" && args.size() == 3) {
        QString report;
        error = ondrel::tool::CopyDatabase(args[1], args[2], &report);
        done = QStringLiteral("コピーして照合しました: ") + args[1] + QStringLiteral(" → ") +
               args[2] + u'\n' + report;
    } else {
        return Usage();
    }
    // Every command's error is reported the same way, with exit code 1, before anything is printed
    // on standard output.
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ondrel-db: %s\n", error.toUtf8().constData());
        return 1;
    }
    std::printf("%s\n", done.toUtf8().constData());
    return 0;
}
