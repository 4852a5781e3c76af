// A byte as the PDI carries it through the JTAG port: a 9-bit character whose bit 8 is the
// even-parity bit, set when the byte has an odd number of ones.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

// Made at compile time, so that a page of data is a run of plain look-ups.
inline constexpr auto PdiCharacters = [] {
    std::array<std::uint16_t, 256> characters{};
    for (unsigned byte = 0; byte < 256; ++byte)
        characters[byte] = static_cast<std::uint16_t>(
            (std::popcount(static_cast<std::uint8_t>(byte)) & 1u) << 8 | byte);
    return characters;
}();

constexpr std::uint16_t PdiCharacter(std::uint8_t byte) {
    return PdiCharacters[byte];
}
