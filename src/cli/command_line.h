// Splitting a command line that the platform hands over as one text, as Windows does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Blanks and control characters separate the words; a double-quoted stretch belongs to its
// word, blanks included, and its quotes are dropped. Empty words are no words.
std::vector<std::string> SplitCommandLine(std::string_view text);
