// PDI characters and instructions as SVF scan lines.
#pragma once

#include "base/device.h"
#include "svf/svf_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

// Bit 8 is the even-parity bit: set when the byte has an odd number of ones.
constexpr unsigned PdiCharacter(std::uint8_t byte) {
    return (std::popcount(byte) & 1u) << 8 | byte;
}

template <std::size_t Length> using PdiLineTable = std::array<std::array<char, Length>, 256>;

// A pattern's line for every byte, its "XXX" replaced by the byte's PDI character: made at
// compile time, so that a page of data lines is a run of plain copies.
template <std::size_t N> constexpr PdiLineTable<N - 1> MakePdiLineTable(const char (&pattern)[N]) {
    constexpr char HexDigits[] = "0123456789ABCDEF";
    const std::size_t at = std::string_view(pattern).find("XXX");
    PdiLineTable<N - 1> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const unsigned character = PdiCharacter(static_cast<std::uint8_t>(byte));
        std::copy(pattern, pattern + N - 1, table[byte].begin());
        table[byte][at] = HexDigits[character >> 8];
        table[byte][at + 1] = HexDigits[(character >> 4) & 0xF];
        table[byte][at + 2] = HexDigits[character & 0xF];
    }
    return table;
}

template <std::size_t Length>
std::string_view LineOf(const PdiLineTable<Length> &table, std::uint8_t byte) {
    return {table[byte].data(), Length};
}

// A byte as its 9-bit even-parity PDI character: three upper-case hex digits.
std::string_view PdiCharText(std::uint8_t byte);
// "SDR 9 TDI(" + PdiCharText(byte) + ");"
void WritePdiByte(SvfFile &file, std::uint8_t byte);
void WritePdiStore(SvfFile &file, std::uint8_t opcode, std::uint32_t address, std::uint8_t data);
void WritePdiAddress(SvfFile &file, std::uint8_t opcode, std::uint32_t address);
// A store of the command into the NVM controller's command register.
void WriteNvmCommand(SvfFile &file, const DeviceParams &device, std::uint8_t command);
