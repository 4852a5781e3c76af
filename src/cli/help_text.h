#pragma once

#include <string_view>

// The usage text as stored with the program: 23 lines, each ended by CR LF.
extern const std::string_view HelpText;
