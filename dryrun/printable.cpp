/*
 * Makes outside text fit to print by walking it from the front, one character at a time. Printable
 * copies plain ASCII and valid UTF-8 as they are and sends the rest through AppendEscaped, relying
 * on SequenceLength to validate and measure what starts with a byte of 0x80 or more.
 */
#include "printable.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the UTF-8 sequence at the start of `text`, or 0 where none starts there: a
// lead byte with its continuation bytes, no overlong form, no surrogate, nothing past U+10FFFF.
std::size_t SequenceLength(std::string_view text, std::uint32_t &codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin an overlong one.
    const std::size_t length = lead < 0xC2   ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length == 0 || text.size() < length)
        return 0;
    // The shift leaves the lead's payload bits: for C3 A9 the mask is 0x1F, giving 3, and the loop
    // makes 3 << 6 | 0x29 = 0xE9.
    codePoint = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        codePoint = codePoint << 6 | (byte(i) & 0x3F);
    }
    // Indexed by length: a smaller code point would have fitted a shorter sequence.
    constexpr std::uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return codePoint < Least[length] || surrogate || codePoint > 0x10FFFF ? 0 : length;
}

void AppendEscaped(std::string &shown, std::string_view bytes) {
    for (const char c : bytes) {
        char escaped[8];
        // Without the cast a negative char would print as eight hex digits.
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        shown += escaped;
    }
}

} // namespace

std::string Printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        std::size_t length = 1;
        if (c < 0x20 || c == 0x7F) {
            AppendEscaped(shown, text.substr(0, 1));
        } else if (c < 0x80) {
            shown += text.front();
        } else {
            std::uint32_t codePoint = 0;
            length = SequenceLength(text, codePoint);
            // Code points 0x80 to 0x9F are the C1 controls, valid UTF-8 but still escaped: C2 9B
            // becomes \xC2\x9B.
            if (length == 0 || codePoint < 0xA0) {
                // After a bad byte only that byte is skipped, so a valid character right behind it
                // is still found.
                length = length == 0 ? 1 : length;
                AppendEscaped(shown, text.substr(0, length));
            } else {
                shown += text.substr(0, length);
            }
        }
        text.remove_prefix(length);
    }
    return shown;
}
