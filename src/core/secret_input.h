#pragma once

#include <QByteArray>
#include <optional>

namespace ondrel {

// A line of standard input without its line end; on a terminal, without
// echo. Nothing when input ends first. A file piped in by mistake is cut
// after a megabyte, not read whole.
std::optional<QByteArray> ReadSecretLine();
// Whether standard input is a terminal (a person types there).
bool InputIsTerminal();

}  // namespace ondrel
