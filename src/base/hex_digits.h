// Hex digits as the command line and the HEX files spell them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Reads one or two hex digits. Returns false and stores the value on success; returns true
// and leaves the byte alone when the text is anything else.
bool ParseHexPair(std::string_view text, std::uint8_t &byte);

// Two hex digits a byte, the first pair into the last byte, as fuse texts give the highest fuse
// first; `bytes` has a byte for each pair of `text`. False at a pair that is not two digits.
bool ParseHexBytesHighestFirst(std::string_view text, std::span<std::uint8_t> bytes);

// The value of one hex digit of either case, or -1.
int HexDigitValue(char c);

// "0x" and at least `digits` upper-case hex digits, as messages show a number.
std::string HexNumber(std::uint32_t value, int digits);
