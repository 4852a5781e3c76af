// The program's own messages. Tests point ConsoleStream at a string stream to read them.
#pragma once

#include <iosfwd>
#include <string_view>

extern std::ostream *ConsoleStream;

// One message line with CR LF; a failed write throws std::system_error.
void WriteConsoleLine(std::string_view text);
void WriteConsoleByteAndFlush(char byte);
