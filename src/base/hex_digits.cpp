/*
 * Parses hex through one table built at compile time, where -1 marks a character that is no digit,
 * and prints numbers with snprintf.
 */
#include "base/hex_digits.h"

#include <array>
#include <cstdio>

namespace {

constexpr auto HexDigitValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int digit = 0; digit < 16; ++digit) {
        values["0123456789ABCDEF"[digit]] = static_cast<std::int8_t>(digit);
        values["0123456789abcdef"[digit]] = static_cast<std::int8_t>(digit);
    }
    return values;
}();

} // namespace

int HexDigitValue(char c) {
    // A plain char may be negative; the cast keeps the index in 0..255.
    return HexDigitValues[static_cast<unsigned char>(c)];
}

bool ParseHexPair(std::string_view text, std::uint8_t &byte) {
    if (text.empty() || text.size() > 2)
        return true;
    int value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return true;
        // "1F" gives 1 * 16 + 15 = 31; two digits never exceed 255.
        value = value * 16 + digit;
    }
    byte = static_cast<std::uint8_t>(value);
    return false;
}

bool ParseHexBytesHighestFirst(std::string_view text, std::span<std::uint8_t> bytes) {
    for (std::size_t pair = 0; pair < bytes.size(); ++pair) {
        // With three bytes, pair 0 fills bytes[2]; a failure leaves the pairs already stored.
        if (ParseHexPair(text.substr(2 * pair, 2), bytes[bytes.size() - 1 - pair]))
            return false;
    }
    return true;
}

std::string HexNumber(std::uint32_t value, int digits) {
    // Room for 13 digits after "0x"; snprintf cuts off more.
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}
