// The ATxmega128A1's memories as the dry run sees them: sizes and pages, by byte address.
#pragma once

#include "base/device.h"

#include <cstdint>

inline constexpr std::uint32_t FlashBytes = FlashSize(Xmega128A1);
inline constexpr std::uint32_t FlashPageBytes = Xmega128A1.PageSize;
inline constexpr std::uint32_t FirstBootPage = Xmega128A1.AppSize / Xmega128A1.PageSize;
inline constexpr std::uint32_t EepromBytes = Xmega128A1.EepromSize;
inline constexpr std::uint32_t EepromPageBytes = Xmega128A1.EepromPageSize;
