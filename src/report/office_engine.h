#pragma once

#include <sys/types.h>

#include <QString>
#include <memory>
#include <utility>

namespace ondrel {

struct OfficeConfig;

// The office reached through its own API, in a module of its own
// (libondrel_office.so): loaded at the first report, so that the program's
// start loads none of the office's libraries. Office and OfficeDocument
// (report/office.h) pass each call on.
class DocumentEngine {
  public:
    virtual ~DocumentEngine() = default;
    virtual QString FirstSheetName() = 0;
    virtual QString Language() = 0;
    virtual bool RenameFirstSheet(const QString& name) = 0;
    virtual QString CellText(int row, int column) = 0;
    virtual void SetCellText(int row, int column, const QString& text) = 0;
    virtual void StoreAs(const QString& path) = 0;
    virtual int ExtendMergedRows(int row, int column, int rows) = 0;
    virtual void ExportPdf(const QString& path) = 0;
    virtual void Print(const QString& printer) = 0;
    virtual std::pair<int, int> RepeatedRows() = 0;
    virtual void Show() = 0;
    virtual void Close() = 0;
};

class OfficeEngine {
  public:
    virtual ~OfficeEngine() = default;
    virtual void Connect() = 0;
    virtual bool Connected() const = 0;
    virtual bool StartedHere() const = 0;
    virtual bool JustStarted() const = 0;
    virtual void Discard() = 0;
    virtual void EndIfIdle() noexcept = 0;
    // The office can show a window (it was not started headless).
    virtual bool Shows() const = 0;
    virtual std::unique_ptr<DocumentEngine> Load(const QString& path, bool asTemplate) = 0;
    virtual void CloseDocumentsAt(const QString& path) = 0;
    virtual void BringToFront() = 0;
    virtual int VisibleWindows() = 0;
    virtual void RunCommand(const QString& command) = 0;
    virtual void Terminate() = 0;
    virtual pid_t ProcessGroup() const = 0;
};

// The module's one entry point: a new engine for the configuration (kept by
// the caller, who outlives the engine).
using MakeOfficeEngineFn = OfficeEngine* (*)(const OfficeConfig& config);
inline constexpr char kMakeOfficeEngine[] = "ondrel_make_office_engine";

}  // namespace ondrel
