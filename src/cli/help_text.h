#pragma once

#include <string_view>

// The usage text as stored with the program (resources/help.txt), each line ended by CR LF.
extern const std::string_view HelpText;
