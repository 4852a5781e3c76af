#include "cli/console.h"

#include <cerrno>
#include <iostream>
#include <system_error>

std::ostream *ConsoleStream = &std::cout;

namespace {

void CheckConsole() {
    if (!*ConsoleStream)
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                "write standard output");
}

} // namespace

// A run writes at most one message, so it is flushed at once: a failed write must show in
// the exit code, not vanish when the process ends.
void WriteConsoleLine(std::string_view text) {
    *ConsoleStream << text << "\r\n";
    ConsoleStream->flush();
    CheckConsole();
}

void WriteConsoleByteAndFlush(char byte) {
    ConsoleStream->put(byte);
    ConsoleStream->flush();
    CheckConsole();
}
