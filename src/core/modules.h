#pragma once

#include <QString>

namespace ondrel {

// A module of the program's own (a shared library loaded when first needed,
// so that the program's start loads none of its libraries): beside the
// program, in its modules folder, in the package's lib/ondrel/modules seen
// from its bin, else at `builtPath` (where the build made it; may be null).
// The named entry point, or null with `why` saying what failed. Loaded once
// and kept for the run.
void* ModuleEntry(const QString& fileName, const char* builtPath, const char* entry, QString* why);

}  // namespace ondrel
