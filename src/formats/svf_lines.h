// The SVF writer's tables: the lines it copies whole, internal to the writer and its tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace svf_lines {

// A PDI character's 9 bits: 512 values, each a line of its own.
inline constexpr std::size_t CharacterCount = 512;

template <std::size_t Length> using CharacterLineTable = std::array<std::array<char, Length>, 512>;

// A pattern's line for every 9-bit value, its "XXX" replaced by the value's three upper-case
// hex digits: made at compile time, so that a page of data lines is a run of plain copies.
template <std::size_t N>
constexpr CharacterLineTable<N - 1> MakeCharacterLineTable(const char (&pattern)[N]) {
    constexpr char HexDigits[] = "0123456789ABCDEF";
    const std::size_t at = std::string_view(pattern).find("XXX");
    CharacterLineTable<N - 1> table{};
    for (unsigned value = 0; value < CharacterCount; ++value) {
        std::copy(pattern, pattern + N - 1, table[value].begin());
        table[value][at] = HexDigits[value >> 8];
        table[value][at + 1] = HexDigits[(value >> 4) & 0xF];
        table[value][at + 2] = HexDigits[value & 0xF];
    }
    return table;
}

template <std::size_t Length>
constexpr std::string_view LineOf(const CharacterLineTable<Length> &table, std::uint32_t value) {
    return {table[value].data(), Length};
}

// A character sent, and a character read and compared whole while the idle byte 0xFF is sent:
// the lines of a page's data.
inline constexpr auto ScanLines = MakeCharacterLineTable("SDR 9 TDI(XXX);");
inline constexpr auto CompareLines = MakeCharacterLineTable("SDR 9 TDI(0FF) TDO(XXX) MASK(1FF);");
inline constexpr std::uint32_t CompareTdi = 0x0FF;
inline constexpr std::uint32_t CompareMask = 0x1FF;

// The decimal digits of `value`, written so that they end just before `end`; returns where
// they start. Ten places are enough for any value.
constexpr char *DecimalBefore(char *end, std::uint32_t value) {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

inline constexpr std::string_view RunTestStart = "RUNTEST ";
inline constexpr std::string_view RunTestEnd = " TCK;";

// The statements of the frame, and how a remark stands apart: indexed by the jtag enums.
inline constexpr std::string_view StateNames[] = {"RESET", "IDLE"};
inline constexpr std::string_view Gaps[] = {"\t", "\t\t", "   ", "    "};
inline constexpr std::string_view TrstOff = "TRST OFF;";
inline constexpr std::string_view AloneOnChain[] = {"HIR 0;", "HDR 0;", "TIR 0;", "TDR 0;"};
inline constexpr std::string_view RemarkStart = "//";

// A player may queue scans and compare their TDO only later: OpenOCD does so until 512 scans
// or 1 MiB are pending, and plays on past a failed check until then. A TRST statement makes it
// compare what is queued first, and TRST OFF drives no signal that a board could feel (the
// first line says the same), so a failed check stops the play here, before the change it
// guards. Players that compare each scan at once take the line as it is.
inline constexpr std::string_view ChecksSettledRemark =
    "the checks above must pass before anything below is sent";

} // namespace svf_lines
