/*
 * Runs a dialog modally in a local event loop that ends only on its finished signal, and keeps a
 * process-wide list of the dialogs so run, in the order they were entered.
 */
#include "gui/modal.h"

#include <QDialog>
#include <QEventLoop>
#include <algorithm>

namespace ondrel {

namespace {

// The entries are QPointers, which become null once their dialog is destroyed; OpenModals skips
// those.
std::vector<QPointer<QDialog>>& Stack() {
    static std::vector<QPointer<QDialog>> open;
    return open;
}

}  // namespace

int RunModal(QDialog& dialog) {
    // Clears any result left from an earlier run, so the value returned belongs to this run.
    dialog.setResult(0);
    if (dialog.windowModality() == Qt::NonModal) dialog.setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    bool finished = false;
    const auto done = QObject::connect(&dialog, &QDialog::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    Stack().emplace_back(&dialog);
    dialog.show();
    // A dialog may finish while it is being shown; a quit before exec() would be lost.
    if (!finished) loop.exec(QEventLoop::DialogExec);
    QObject::disconnect(done);
    auto& open = Stack();
    // Drops only this dialog's entries; the outer dialogs still running stay listed.
    open.erase(std::remove(open.begin(), open.end(), &dialog), open.end());
    return dialog.result();
}

std::vector<QPointer<QDialog>> OpenModals() {
    std::vector<QPointer<QDialog>> open;
    for (const auto& d : Stack())
        if (d) open.push_back(d);
    return open;
}

}  // namespace ondrel
