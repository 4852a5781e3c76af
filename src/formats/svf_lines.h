// The SVF writer's tables: the lines it copies whole, internal to the writer and its tests.
#pragma once

#include "base/xmega_pdi.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace svf_lines {

// Lines with a 9-bit value in them, one for each of the 512 values, in one of two orders: by
// value, or the 256 PDI characters (the values whose bit 8 is the even parity of the byte
// below it) first, by their byte, then the others, so that the lines a file copies lie
// together where the table is large.
enum class Order { ByValue, CharactersFirst };

template <Order order, std::size_t Length> struct ValueLineTable {
    std::array<std::array<char, Length>, 512> Lines;
};

// Where a value's line is. Each mapping takes a place back to its value too.
template <Order order> constexpr std::size_t LineIndex(std::uint32_t value) {
    const std::uint32_t bits = value & 0x1FF;
    if constexpr (order == Order::ByValue)
        return bits;
    return bits ^ (pdi::Character(static_cast<std::uint8_t>(bits)) & 0x100u);
}

// A pattern's line for every value, its "XXX" replaced by the value's three upper-case hex
// digits: made at compile time, so that a page of data lines is a run of plain copies.
template <Order order, std::size_t N>
constexpr ValueLineTable<order, N - 1> MakeValueLineTable(const char (&pattern)[N]) {
    constexpr char HexDigits[] = "0123456789ABCDEF";
    const std::size_t at = std::string_view(pattern).find("XXX");
    ValueLineTable<order, N - 1> table{};
    for (unsigned value = 0; value < 512; ++value) {
        std::array<char, N - 1> &line = table.Lines[LineIndex<order>(value)];
        std::copy(pattern, pattern + N - 1, line.begin());
        line[at] = HexDigits[value >> 8];
        line[at + 1] = HexDigits[(value >> 4) & 0xF];
        line[at + 2] = HexDigits[value & 0xF];
    }
    return table;
}

// The line of a value of 9 bits.
template <Order order, std::size_t Length>
constexpr std::string_view LineOf(const ValueLineTable<order, Length> &table, std::uint32_t value) {
    return {table.Lines[LineIndex<order>(value)].data(), Length};
}

// A value sent, and a value read and compared whole while the idle byte's 0FF is sent: the
// lines of a page's data. The compare lines' table is the one that gains by its order.
inline constexpr auto ScanLines = MakeValueLineTable<Order::ByValue>("SDR 9 TDI(XXX);");
inline constexpr auto CompareLines =
    MakeValueLineTable<Order::CharactersFirst>("SDR 9 TDI(0FF) TDO(XXX) MASK(1FF);");
inline constexpr std::uint32_t CompareTdi = 0x0FF;
inline constexpr std::uint32_t CompareMask = 0x1FF;

// How many decimal digits `value` has.
constexpr std::size_t DecimalDigits(std::uint32_t value) {
    std::size_t digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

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
inline constexpr std::string_view IrScansEndInIdle = "ENDIR IDLE;";
inline constexpr std::string_view DrScansEndInIdle = "ENDDR IDLE;";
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
