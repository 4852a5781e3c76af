#include "svf/pdi.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(PdiCharText, EveryByteCarriesItsEvenParityBit) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned ones = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            ones += (byte >> bit) & 1;
        char expected[4];
        std::snprintf(expected, sizeof expected, "%03X", (ones % 2) * 0x100 + byte);
        EXPECT_EQ(PdiCharText(static_cast<std::uint8_t>(byte)), expected) << byte;
    }
}

TEST(PdiCharText, KnownCharacters) {
    const std::pair<std::uint8_t, const char *> known[] = {
        {0x00, "000"}, {0x01, "101"}, {0x02, "102"}, {0x07, "107"}, {0x0C, "00C"},
        {0x20, "120"}, {0x4C, "14C"}, {0x55, "055"}, {0x6B, "16B"}, {0x80, "180"},
        {0x8F, "18F"}, {0xCA, "0CA"}, {0xFE, "1FE"}, {0xFF, "0FF"}};
    for (auto [byte, text] : known)
        EXPECT_EQ(PdiCharText(byte), text);
}

} // namespace
