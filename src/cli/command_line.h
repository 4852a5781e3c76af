// Splitting a command line that the platform hands over as one text, as Windows does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Blanks and control characters separate the words; a double-quoted stretch belongs to its
// word, blanks included, and its quotes are dropped. Empty words are no words. The text is
// split as the UTF-16 code units Windows gives, before anything is converted: half of a
// surrogate pair is kept as it stands, for the caller to refuse.
std::vector<std::wstring> SplitCommandLine(std::wstring_view text);
