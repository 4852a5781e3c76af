/*
 * Walks the text once, gathering a word until a separator outside quotes ends it.
 */
#include "cli/command_line.h"

#include <type_traits>

namespace {

bool IsSeparator(wchar_t c) {
    // Where wchar_t is signed, high units would otherwise compare below a blank.
    const auto unit = static_cast<std::make_unsigned_t<wchar_t>>(c);
    return unit <= L' ' || unit == 0x7F;
}

} // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view text) {
    std::vector<std::wstring> words;
    std::wstring word;
    bool quoted = false;
    for (wchar_t c : text) {
        if (c == L'"') {
            quoted = !quoted;
        } else if (quoted || !IsSeparator(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string's value is unspecified; the next word must start empty.
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}
