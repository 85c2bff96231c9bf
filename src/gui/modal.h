#pragma once

#include <QPointer>
#include <vector>

class QDialog;

namespace ondrel {

// Runs one of our windows modal to the whole program until it is finished,
// as exec() does; unlike exec(), hiding it (the idle lock covers every
// window) does not finish it. The dialog's result.
int RunModal(QDialog& dialog);

// The windows RunModal runs now, the innermost last.
std::vector<QPointer<QDialog>> OpenModals();

}  // namespace ondrel
