#pragma once

#include "core/blocking_call.h"

class QApplication;

namespace ondrel {

// Japanese texts for Qt's own buttons and dialogs, and the Windows font
// names of the layouts mapped to the installed IPA fonts.
void SetUpApplication(QApplication& app);

// A server that is slow to answer leaves the windows painted (never taking
// the user's input) and shows the wait cursor past a second: the hooks a
// session with windows waits with (its limits' `waiting`).
BlockingCallHooks PaintWhileWaiting();

}  // namespace ondrel
