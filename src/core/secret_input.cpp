/*
 * Reads one line from standard input, with terminal echo turned off around the read and the saved
 * settings put back afterwards.
 */
#include "core/secret_input.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace ondrel {

bool InputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<QByteArray> ReadSecretLine() {
    const bool terminal = InputIsTerminal();
    termios saved{};
    const bool quiet = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios noEcho = saved;
        noEcho.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
    }
    QByteArray line;
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n' && line.size() <= 1 << 20) line.append(char(c));
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    // An empty line still comes back when a newline ended it; only end of input with nothing read
    // gives no value.
    if (c == EOF && line.isEmpty()) return std::nullopt;
    // Drops the carriage return a CRLF line end leaves.
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

}  // namespace ondrel
