// The program's own messages, on the stream run control is given.
#pragma once

#include <iosfwd>
#include <string_view>

// One message line with CR LF; a failed write throws std::system_error.
void WriteConsoleLine(std::ostream &console, std::string_view text);
void WriteConsoleByteAndFlush(std::ostream &console, char byte);
