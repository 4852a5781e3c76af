// The one device Tolvane writes files for: where the XMEGA128A1 keeps its memories, as PDI
// addresses them, and how its fuses are laid out.
#pragma once

#include <array>
#include <cstdint>

struct DeviceParams {
    std::uint32_t JtagId;
    std::uint32_t AppStart;
    std::uint32_t AppSize;
    std::uint32_t BootStart;
    std::uint32_t BootSize;
    std::uint32_t PageSize;
    std::uint32_t NvmBase;
    std::uint32_t FlashBase;
    std::uint32_t EepromBase;
    std::uint32_t FuseBase;
    std::uint32_t EepromSize;
    std::uint32_t EepromPageSize;
};

inline constexpr DeviceParams Xmega128A1 = {
    .JtagId = 0x7974C03F,
    .AppStart = 0x00000000,
    .AppSize = 0x00020000,
    .BootStart = 0x00020000,
    .BootSize = 0x00002000,
    .PageSize = 0x00000200,
    .NvmBase = 0x01000000,
    .FlashBase = 0x00800000,
    .EepromBase = 0x008C0000,
    .FuseBase = 0x008F0020,
    .EepromSize = 0x800,
    .EepromPageSize = 0x20,
};

constexpr std::uint32_t FlashSize(const DeviceParams &device) {
    return device.AppSize + device.BootSize;
}

// FUSE0 to FUSE5, by number; FUSE3 is reserved and never written.
inline constexpr int FuseCount = 6;
inline constexpr int ReservedFuse = 3;
using FuseValues = std::array<std::uint8_t, FuseCount>;
// Bit 0 of FUSE4 is JTAGEN: written as 1 it would shut the port the file is played through.
inline constexpr int JtagEnableFuse = 4;
inline constexpr std::uint8_t JtagEnableBit = 0x01;
// The lock bits sit in the fuse space, after the fuses.
inline constexpr std::uint32_t LockBitsOffset = 7;
