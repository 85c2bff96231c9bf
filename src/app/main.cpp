#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QDate>
#include <QFileInfo>
#include <QStringDecoder>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>

#include "app/start_program.h"
#include "core/app_context.h"
#include "core/program_folder.h"
#include "core/startup.h"
#include "data/japanese_date.h"
#include "data/session.h"
#include "gui/gui_setup.h"
#include "gui/message_box_prompter.h"
#include "gui/override_wait_cursor.h"
#include "windows/main/frm_ondrel.h"
#include "windows/setup/frm_setup.h"

namespace {

// Qt aborts when it cannot open a display; a clinic user gets a sentence.
bool DisplayReachable() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return true;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return false;
    // A local display ":N" has its socket; anything else is left to Qt.
    if (!display.startsWith(':')) return true;
    const QByteArray number = display.mid(1).split('.').first();
    return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + QString::fromLatin1(number));
}

constexpr char kUsage[] =
    "使い方: ondrel [カルテ番号]\n"
    "指導指示管理を開きます。カルテ番号を付けると、その患者を開きます。\n"
    "\n"
    "  --help     この説明を表示して終わります\n"
    "  --version  版を表示して終わります\n"
    "\n"
    "プログラムフォルダー（Ondrel.ini、Template/、帳票/）: 環境変数 ONDREL_HOME、\n"
    "なければ実行ファイルの隣、インストールしたものは ~/.local/share/ondrel。\n"
    "詳しくは man ondrel。\n";

// What the command line asks of the program itself, answered without a
// window (and without a display): the exit status, or none to start.
std::optional<int> AnswerCommandLine(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("ondrel %s\n", ONDREL_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const auto status = AnswerCommandLine(argc, argv)) return *status;
    if (!DisplayReachable()) {
        std::fputs(
            "指導指示管理: 画面を開けません。デスクトップにログインしてから起動して下さい"
            "（DISPLAY が設定されていないか、その画面がありません）。\n",
            stderr);
        return 1;
    }
    // Reading the font configuration is the largest single cost before the
    // first window, the era table from ICU's data the next: both are read
    // while Qt connects to the display and the settings and database are
    // read, after the code page of the settings file, read first. Each is
    // safe to race with the window's own first use.
    std::jthread warmUp([] {
        [[maybe_unused]] const QString cp932 =
            QStringDecoder("windows-31j")(QByteArray("\x81\x40"));
        FcInit();
        [[maybe_unused]] const QString era = ondrel::FormatEraShort(QDate(2019, 5, 1));
    });
    QApplication app(argc, argv);
    ondrel::SetUpApplication(app);

    ondrel::MessageBoxPrompter prompter;
    ondrel::SystemClock clock;
    ondrel::OverrideWaitCursor waitCursor;
    ondrel::ProcessExit end;
    ondrel::AppContext ctx(ondrel::ProgramFolderFor(QCoreApplication::applicationDirPath()),
                           prompter, clock, waitCursor, end);
    // This run's calls to a server leave its windows painted.
    ondrel::Session(ctx).limits.waiting =
        std::make_shared<const ondrel::BlockingCallHooks>(ondrel::PaintWhileWaiting());

    ondrel::SingleInstance instance(QCoreApplication::applicationFilePath());
    const auto firstStart = [&ctx] {
        return ondrel::FrmSetup::Run(
            ctx, ondrel::ShippedTemplateFolder(QCoreApplication::applicationDirPath()));
    };
    auto window = ondrel::StartProgram(ctx, QCoreApplication::arguments().mid(1), instance,
                                       std::nullopt, firstStart);
    if (!window) return 1;
    return app.exec();
}
