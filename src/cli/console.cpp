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

void WriteConsoleLine(std::string_view text) {
    *ConsoleStream << text << "\r\n";
    CheckConsole();
}

void WriteConsoleByteAndFlush(char byte) {
    ConsoleStream->put(byte);
    ConsoleStream->flush();
    CheckConsole();
}
