// Writing the SVF file: the line writer, PDI characters and instructions, and the sections.
#pragma once

#include "ihex/ihex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

// The one output file. Lines are buffered; every failure throws std::system_error.
void CreateSvfFile(const std::string &name);
// One line from its pieces, without building a string first.
void WriteSvfLine(std::initializer_list<std::string_view> pieces);
void CloseSvfFile();

// The free part of the output buffer. A run writes hundreds of thousands of short lines, so
// the common case of a line that fits is inlined at each call.
struct SvfBufferSpace {
    char *Next;
    char *End;
};
extern SvfBufferSpace SvfBuffer;

// One line; the writer adds its CR LF.
inline void WriteSvfLine(std::string_view text) {
    if (text.size() + 2 > static_cast<std::size_t>(SvfBuffer.End - SvfBuffer.Next))
        return WriteSvfLine({text});
    std::memcpy(SvfBuffer.Next, text.data(), text.size());
    SvfBuffer.Next += text.size();
    *SvfBuffer.Next++ = '\r';
    *SvfBuffer.Next++ = '\n';
}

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
void WritePdiByte(std::uint8_t byte);
void WritePdiStore(std::uint8_t opcode, std::uint32_t address, std::uint8_t data);
void WritePdiAddress(std::uint8_t opcode, std::uint32_t address);
// A store of the command into the NVM controller's command register.
void WriteNvmCommand(std::uint8_t command);

bool PageHasData(const MemoryImage &image, std::uint32_t pageOffset, std::uint32_t pageSize);

void WriteSvfOpening();
void WriteFlashProgramming();
void WriteFlashVerification();
void WriteEepromProgramming();
void WriteEepromVerification();
void WriteFuseProgramming();
void WriteFuseVerification();
void WriteLockProgramming();
void WriteLockVerification();
void WriteSvfClosing();
