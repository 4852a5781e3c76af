#include "cli/console.h"

#include "base/io_error.h"

#include <ostream>

namespace {

void CheckConsole(const std::ostream &console) {
    if (!console)
        ThrowIoError(LastIoError(), "write", "standard output");
}

} // namespace

// A run writes at most one message, so it is flushed at once: a failed write must show in
// the exit code, not vanish when the process ends.
void WriteConsoleLine(std::ostream &console, std::string_view text) {
    ClearIoError();
    console << text << "\r\n";
    console.flush();
    CheckConsole(console);
}

void WriteConsoleByteAndFlush(std::ostream &console, char byte) {
    ClearIoError();
    console.put(byte);
    console.flush();
    CheckConsole(console);
}
