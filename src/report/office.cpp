/*
 * Builds the per-user office configuration and wraps a lazily created office engine behind Office
 * and OfficeDocument. The engine module is looked up once per process. The first Office call that
 * needs an engine loads it and makes the engine from the stored config, throwing a told error when
 * the module cannot be loaded. The state queries answer false or 0 without loading anything, and
 * each document wrapper forwards every call to its own document engine.
 */
#include "report/office.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <csignal>

#include "core/modules.h"
#include "report/office_engine.h"

namespace ondrel {

// The folder is canonicalised when it exists and made absolute otherwise, so two spellings of one
// folder give the same 12-hex-digit SHA-1 prefix. That prefix keys both the pipe name, which also
// carries the user id, and the profile folder.
OfficeConfig OfficeConfig::For(const QString& programFolder) {
    OfficeConfig c;
    const QString folder = QFileInfo(programFolder).canonicalFilePath().isEmpty()
                               ? QFileInfo(programFolder).absoluteFilePath()
                               : QFileInfo(programFolder).canonicalFilePath();
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
    c.pipeName = QStringLiteral("ondrel-office-%1-%2").arg(::getuid()).arg(key);
    // With no cache location, the profile goes under the temporary folder.
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) cache = QDir::tempPath();
    c.profileDir = cache + QStringLiteral("/ondrel/office-") + key;
    c.logFile = QDir(programFolder).filePath(QStringLiteral("office.log"));
    // A set X11 or Wayland display variable is enough to count as having a display.
    c.withDisplay =
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    return c;
}

namespace {

// Looked for once and kept.
MakeOfficeEngineFn LoadOfficeModule(QString* why) {
    // The lambda runs once, at the first call, and its result is kept in a static. Every later
    // call gets the same function pointer and the same problem text, so a failed load is not tried
    // again in this process.
    static QString problem;
    static const auto make = [] {
#ifdef ONDREL_OFFICE_MODULE_BUILT
        const char* built = ONDREL_OFFICE_MODULE_BUILT;
#else
        const char* built = nullptr;
#endif
        return reinterpret_cast<MakeOfficeEngineFn>(
            ModuleEntry(QStringLiteral("libondrel_office.so"), built, kMakeOfficeEngine, &problem));
    }();
    *why = problem;
    return make;
}

}  // namespace

Office::Office(OfficeConfig config) : config_(std::move(config)) {
    // The bridge writes to the office's pipe: an office that has just died
    // must fail the call (EPIPE, an exception we handle), not end this
    // program by the signal's default.
    std::signal(SIGPIPE, SIG_IGN);
}

Office::~Office() = default;  // the engine's own end ends an idle office

OfficeEngine& Office::Engine() {
    // engine_ stays null after a failed load, so each later call that needs the engine throws
    // again with the same reason.
    if (!engine_) {
        QString why;
        const MakeOfficeEngineFn make = LoadOfficeModule(&why);
        if (!make) {
            throw ToldError(
                err::CannotCreateObject, why,
                QStringLiteral("表計算ソフト（帳票を作ります）を起動できませんでした。\r\n"
                               "画面の内容はそのままです。表計算ソフト（LibreOffice Calc）が"
                               "インストールされているか確かめて下さい。\r\n（") +
                    why + u'）');
        }
        // The unique_ptr takes ownership of the raw pointer that the module's factory returns.
        engine_.reset(make(config_));
    }
    return *engine_;
}

void Office::Connect() { Engine().Connect(); }
// These state queries, like Discard and EndIfIdle, never load the module: without an engine they
// answer false or do nothing.
bool Office::Connected() const { return engine_ && engine_->Connected(); }
bool Office::StartedHere() const { return engine_ && engine_->StartedHere(); }
bool Office::JustStarted() const { return engine_ && engine_->JustStarted(); }
void Office::Discard() {
    if (engine_) engine_->Discard();
}
void Office::EndIfIdle() noexcept {
    if (engine_) engine_->EndIfIdle();  // never loaded: never talked to one
}
// Before an engine exists, a display in the environment is enough; once one exists, it must also
// show windows.
bool Office::HasDisplay() const { return config_.withDisplay && (!engine_ || engine_->Shows()); }
// true loads the workbook as a hidden template and false loads it for reading; each result gets
// its own OfficeDocument.
std::unique_ptr<OfficeDocument> Office::LoadTemplate(const QString& path) {
    return std::make_unique<OfficeDocument>(Engine().Load(path, true));
}
std::unique_ptr<OfficeDocument> Office::LoadForReading(const QString& path) {
    return std::make_unique<OfficeDocument>(Engine().Load(path, false));
}
void Office::CloseDocumentsAt(const QString& path) { Engine().CloseDocumentsAt(path); }
// BringToFront and Terminate do nothing before an engine exists, whereas CloseDocumentsAt,
// VisibleWindows and RunCommand create one and so can throw the told error.
void Office::BringToFront() {
    if (engine_) engine_->BringToFront();
}
int Office::VisibleWindows() { return Engine().VisibleWindows(); }
void Office::RunCommand(const QString& command) { Engine().RunCommand(command); }
void Office::Terminate() {
    if (engine_) engine_->Terminate();
}
// Without an engine this is 0, which the watchdog is given as an unknown group.
pid_t Office::ProcessGroup() const { return engine_ ? engine_->ProcessGroup() : 0; }

// Each wrapper owns its document engine alone and forwards every call unchanged; none of the
// methods check for null, so the engine must not be null.
OfficeDocument::OfficeDocument(std::unique_ptr<DocumentEngine> engine)
    : engine_(std::move(engine)) {}
OfficeDocument::~OfficeDocument() = default;
QString OfficeDocument::FirstSheetName() { return engine_->FirstSheetName(); }
QString OfficeDocument::Language() { return engine_->Language(); }
bool OfficeDocument::RenameFirstSheet(const QString& name) {
    return engine_->RenameFirstSheet(name);
}
QString OfficeDocument::CellText(int row, int column) { return engine_->CellText(row, column); }
void OfficeDocument::SetCellText(int row, int column, const QString& text) {
    engine_->SetCellText(row, column, text);
}
void OfficeDocument::StoreAs(const QString& path) { engine_->StoreAs(path); }
int OfficeDocument::ExtendMergedRows(int row, int column, int rows) {
    return engine_->ExtendMergedRows(row, column, rows);
}
void OfficeDocument::ExportPdf(const QString& path) { engine_->ExportPdf(path); }
void OfficeDocument::Print(const QString& printer) { engine_->Print(printer); }
std::pair<int, int> OfficeDocument::RepeatedRows() { return engine_->RepeatedRows(); }
void OfficeDocument::Show() { engine_->Show(); }
void OfficeDocument::Close() { engine_->Close(); }

}  // namespace ondrel
