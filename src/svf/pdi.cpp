#include "svf/svf.h"

#include <array>
#include <bit>

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// Bit 8 is the even-parity bit: set when the byte has an odd number of ones.
constexpr auto PdiChars = [] {
    std::array<std::array<char, 3>, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const unsigned character = (std::popcount(byte) & 1u) << 8 | byte;
        table[byte] = {HexDigits[character >> 8], HexDigits[(character >> 4) & 0xF],
                       HexDigits[character & 0xF]};
    }
    return table;
}();

} // namespace

std::string_view PdiCharText(std::uint8_t byte) {
    return {PdiChars[byte].data(), 3};
}

void WritePdiByte(std::uint8_t byte) {
    WriteSvfLine({"SDR 9 TDI(", PdiCharText(byte), ");"});
}

// Addresses always go out as four bytes, least significant first.
void WritePdiAddress(std::uint8_t opcode, std::uint32_t address) {
    WritePdiByte(opcode);
    for (int shift = 0; shift < 32; shift += 8)
        WritePdiByte(static_cast<std::uint8_t>(address >> shift));
}

void WritePdiStore(std::uint8_t opcode, std::uint32_t address, std::uint8_t data) {
    WritePdiAddress(opcode, address);
    WritePdiByte(data);
}
