// The ATxmega128A1's memories as the dry run sees them: sizes and pages, by byte address.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t FlashBytes = 0x22000;
inline constexpr std::uint32_t FlashPageBytes = 512;
inline constexpr std::uint32_t FirstBootPage = 256;
inline constexpr std::uint32_t EepromBytes = 0x800;
inline constexpr std::uint32_t EepromPageBytes = 32;
