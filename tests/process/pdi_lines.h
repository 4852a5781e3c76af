// SVF lines of PDI bytes, spelled here from the PDI's framing rather than taken from the
// writer, for the process tests that read the files line by line.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

// The byte with its even-parity bit as bit 8, in three hex digits.
inline std::string PdiChar(std::uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%03X", (std::popcount(byte) & 1u) << 8 | byte);
    return text;
}

// The DR scan that sends the byte.
inline std::string PdiScanLine(std::uint8_t byte) {
    return "SDR 9 TDI(" + PdiChar(byte) + ");";
}
