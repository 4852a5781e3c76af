// The XMEGA devices with a JTAG port that Tolvane writes files for: how big each one's
// memories and pages are, where PDI finds them, and how the fuses are laid out.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct DeviceParams {
    std::string_view Name; // as -d takes it, in any case
    std::uint32_t JtagId;
    std::array<std::uint8_t, 3> Signature; // SIGNATURE_0 first
    std::uint32_t AppSize;
    std::uint32_t BootSize; // the boot section starts where the application section ends
    std::uint32_t PageSize; // of the flash
    std::uint32_t EepromSize;
    std::uint32_t EepromPageSize;
    std::uint32_t NvmBase;
    std::uint32_t FlashBase;
    std::uint32_t EepromBase;
    std::uint32_t FuseBase;
};

// The family differs only in sizes and IDs: PDI finds every memory at the same address.
constexpr DeviceParams Xmega(std::string_view name, std::uint32_t jtagId,
                             std::array<std::uint8_t, 3> signature, std::uint32_t appSize,
                             std::uint32_t bootSize, std::uint32_t pageSize,
                             std::uint32_t eepromSize, std::uint32_t eepromPageSize) {
    return {
        .Name = name,
        .JtagId = jtagId,
        .Signature = signature,
        .AppSize = appSize,
        .BootSize = bootSize,
        .PageSize = pageSize,
        .EepromSize = eepromSize,
        .EepromPageSize = eepromPageSize,
        .NvmBase = 0x01000000,
        .FlashBase = 0x00800000,
        .EepromBase = 0x008C0000,
        .FuseBase = 0x008F0020,
    };
}

// The JTAG ID is version · part number (signature bytes 1 and 2) · manufacturer 0x01F · 1.
// The version field is known only for the 128A1 (7, read from a part); the ID check ignores
// it, and the other rows leave it 0. A U part shares its signature with the part without U.
inline constexpr DeviceParams Devices[] = {
    //    -d name       JTAG ID     signature           application  boot  page  EEPROM  page
    Xmega("xmega64a1", 0x0964E03F, {0x1E, 0x96, 0x4E}, 0x10000, 0x1000, 256, 0x800, 32),
    Xmega("xmega64a1u", 0x0964E03F, {0x1E, 0x96, 0x4E}, 0x10000, 0x1000, 256, 0x800, 32),
    Xmega("xmega128a1", 0x7974C03F, {0x1E, 0x97, 0x4C}, 0x20000, 0x2000, 512, 0x800, 32),
    Xmega("xmega128a1u", 0x0974C03F, {0x1E, 0x97, 0x4C}, 0x20000, 0x2000, 512, 0x800, 32),
    Xmega("xmega64a3", 0x0964203F, {0x1E, 0x96, 0x42}, 0x10000, 0x1000, 256, 0x800, 32),
    Xmega("xmega64a3u", 0x0964203F, {0x1E, 0x96, 0x42}, 0x10000, 0x1000, 256, 0x800, 32),
    Xmega("xmega128a3", 0x0974203F, {0x1E, 0x97, 0x42}, 0x20000, 0x2000, 512, 0x800, 32),
    Xmega("xmega128a3u", 0x0974203F, {0x1E, 0x97, 0x42}, 0x20000, 0x2000, 512, 0x800, 32),
    Xmega("xmega192a3", 0x0974403F, {0x1E, 0x97, 0x44}, 0x30000, 0x2000, 512, 0x800, 32),
    Xmega("xmega192a3u", 0x0974403F, {0x1E, 0x97, 0x44}, 0x30000, 0x2000, 512, 0x800, 32),
    Xmega("xmega256a3", 0x0984203F, {0x1E, 0x98, 0x42}, 0x40000, 0x2000, 512, 0x1000, 32),
    Xmega("xmega256a3u", 0x0984203F, {0x1E, 0x98, 0x42}, 0x40000, 0x2000, 512, 0x1000, 32),
    Xmega("xmega256a3b", 0x0984303F, {0x1E, 0x98, 0x43}, 0x40000, 0x2000, 512, 0x1000, 32),
    Xmega("xmega256a3bu", 0x0984303F, {0x1E, 0x98, 0x43}, 0x40000, 0x2000, 512, 0x1000, 32),
    Xmega("xmega64b1", 0x0965203F, {0x1E, 0x96, 0x52}, 0x10000, 0x1000, 256, 0x800, 32),
    Xmega("xmega64b3", 0x0965103F, {0x1E, 0x96, 0x51}, 0x10000, 0x1000, 256, 0x800, 32),
    Xmega("xmega128b1", 0x0974D03F, {0x1E, 0x97, 0x4D}, 0x20000, 0x2000, 256, 0x800, 32),
    Xmega("xmega128b3", 0x0974B03F, {0x1E, 0x97, 0x4B}, 0x20000, 0x2000, 256, 0x800, 32),
};

// The row whose name matches, letters compared without regard to case; null for none.
constexpr const DeviceParams *FindDevice(std::string_view name) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    const auto found = std::ranges::find_if(Devices, [&](const DeviceParams &device) {
        return std::ranges::equal(device.Name, name, {}, upper, upper);
    });
    return found == std::end(Devices) ? nullptr : found;
}

// The row of the device avr-gcc's -mmcu names ("atxmega128a1"): the XMEGA rows go by the name
// without its "at"; null for a device the table does not hold.
constexpr const DeviceParams *FindDeviceByMcu(std::string_view mcu) {
    return FindDevice(mcu.starts_with("atxmega") ? mcu.substr(2) : mcu);
}

// Whether a build for one runs on the other: an A part and its U part share the signature and
// every size.
constexpr bool SameSilicon(const DeviceParams &one, const DeviceParams &other) {
    return one.Signature == other.Signature && one.AppSize == other.AppSize &&
           one.BootSize == other.BootSize && one.PageSize == other.PageSize &&
           one.EepromSize == other.EepromSize && one.EepromPageSize == other.EepromPageSize;
}

// The device Tolvane began with, and what a tool assumes when nothing names another.
inline constexpr const DeviceParams &Xmega128A1 = *FindDevice("xmega128a1");

// The names -d takes, in the table's order: "xmega64a1, xmega64a1u, …".
std::string DeviceNameList();

constexpr std::uint32_t FlashSize(const DeviceParams &device) {
    return device.AppSize + device.BootSize;
}

// The version field of a JTAG ID changes between silicon revisions; the rest names the part.
inline constexpr std::uint32_t JtagIdVersionMask = 0xF0000000;

// The part number: signature bytes 1 and 2.
inline constexpr std::uint32_t JtagIdPartMask = 0x0FFFF000;

// The first row whose JTAG ID agrees with `id` in the bits of `mask` (a check's TDO and MASK),
// the version field ignored; null for none, and for a mask that leaves out a bit of the part
// number. A U part shares its ID with the part without U, and with it the sizes, so the first
// of the two serves for both.
constexpr const DeviceParams *FindDeviceByJtagId(std::uint32_t id, std::uint32_t mask) {
    if ((mask & JtagIdPartMask) != JtagIdPartMask)
        return nullptr;
    const auto found = std::ranges::find_if(Devices, [&](const DeviceParams &device) {
        return ((device.JtagId ^ id) & mask & ~JtagIdVersionMask) == 0;
    });
    return found == std::end(Devices) ? nullptr : found;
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
