/*
 * Checks pdi::Character against a parity count for every byte value, then against fixed results.
 */
#include "base/xmega_pdi.h"

#include <gtest/gtest.h>

namespace {

TEST(PdiCharacter, EveryByteCarriesItsEvenParityBit) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned ones = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            ones += (byte >> bit) & 1;
        // An odd count of ones sets bit 8: 0x07 has three, giving 0x107, while 0x55 has four and
        // stays 0x055.
        EXPECT_EQ(pdi::Character(static_cast<std::uint8_t>(byte)), (ones % 2) * 0x100 + byte)
            << byte;
    }
}

TEST(PdiCharacter, KnownCharacters) {
    // Written out, these don't rely on the bit count above.
    const std::pair<std::uint8_t, unsigned> known[] = {
        {0x00, 0x000}, {0x01, 0x101}, {0x02, 0x102}, {0x07, 0x107}, {0x0C, 0x00C},
        {0x20, 0x120}, {0x4C, 0x14C}, {0x55, 0x055}, {0x6B, 0x16B}, {0x80, 0x180},
        {0x8F, 0x18F}, {0xCA, 0x0CA}, {0xFE, 0x1FE}, {0xFF, 0x0FF}};
    for (auto [byte, character] : known)
        EXPECT_EQ(pdi::Character(byte), character);
}

} // namespace
