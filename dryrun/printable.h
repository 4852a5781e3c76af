// Text from outside the tool in the tool's messages: the lines of a file, a file's name, what a
// child process wrote.
#pragma once

#include <string>
#include <string_view>

// The text with each byte a terminal would act on (the C0 and C1 controls, DEL) and each byte
// that is no part of UTF-8 written as \xHH, so that a message stays the line it is meant to be.
std::string Printable(std::string_view text);
