// Hex digits as the command line and the HEX files spell them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Reads one or two hex digits. Returns false and stores the value on success; returns true
// and leaves the byte alone when the text is anything else.
bool ParseHexPair(std::string_view text, std::uint8_t &byte);

// The value of one hex digit of either case, or -1.
int HexDigitValue(char c);

// "0x" and at least `digits` upper-case hex digits, as messages show a number.
std::string HexNumber(std::uint32_t value, int digits);
