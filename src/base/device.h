// The AVR parts with a JTAG port: how big each one's memories and pages are, which programming
// interface it speaks behind that port, where PDI finds an XMEGA's memories, and how the fuses
// are laid out. Tolvane writes files for every row.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// What a part speaks behind its JTAG port to be programmed.
enum class Protocol {
    Pdi,         // the XMEGA: PDI, reached through the PDICOM instruction
    MegaAvrJtag, // the megaAVR and AT90: PROG_ENABLE, PROG_COMMANDS, PROG_PAGELOAD, PROG_PAGEREAD
};

struct DeviceParams {
    std::string_view Name; // as -d takes it, in any case
    Protocol Interface;
    std::uint32_t JtagId;
    std::array<std::uint8_t, 3> Signature; // SIGNATURE_0 first
    std::uint32_t AppSize;
    std::uint32_t BootSize; // the boot section starts where the application section ends
    std::uint32_t PageSize; // of the flash
    std::uint32_t EepromSize;
    std::uint32_t EepromPageSize;
    std::uint32_t FuseBytes; // avr-libc's FUSE_MEMORY_SIZE
    // Where PDI finds the NVM controller and the memories; 0 on a part without PDI.
    std::uint32_t NvmBase;
    std::uint32_t FlashBase;
    std::uint32_t EepromBase;
    std::uint32_t FuseBase;
    std::uint32_t UserSignatureBase; // the user signature row, one flash page long
};

// An XMEGA's fuses: FUSE0 to FUSE5, by number.
inline constexpr int FuseCount = 6;

// The family differs only in sizes and IDs: PDI finds every memory at the same address.
constexpr DeviceParams Xmega(std::string_view name, std::uint32_t jtagId,
                             std::array<std::uint8_t, 3> signature, std::uint32_t appSize,
                             std::uint32_t bootSize, std::uint32_t pageSize,
                             std::uint32_t eepromSize, std::uint32_t eepromPageSize) {
    return {
        .Name = name,
        .Interface = Protocol::Pdi,
        .JtagId = jtagId,
        .Signature = signature,
        .AppSize = appSize,
        .BootSize = bootSize,
        .PageSize = pageSize,
        .EepromSize = eepromSize,
        .EepromPageSize = eepromPageSize,
        .FuseBytes = FuseCount,
        .NvmBase = 0x01000000,
        .FlashBase = 0x00800000,
        .EepromBase = 0x008C0000,
        .FuseBase = 0x008F0020,
        .UserSignatureBase = 0x008E0400,
    };
}

// The JTAG ID is version · part number (signature bytes 1 and 2) · manufacturer 0x01F · 1.
//
// A megaAVR's boot section is sized by its fuses and written with the same commands as the
// rest of the flash, so the whole flash counts as application section. The version field of
// its ID is left 0: it differs between revisions of one part (3, 5, 6 and 8 are known for the
// ATmega128), and the ID check ignores it.
constexpr DeviceParams MegaAvr(std::string_view name, std::array<std::uint8_t, 3> signature,
                               std::uint32_t flashSize, std::uint32_t pageSize,
                               std::uint32_t eepromSize, std::uint32_t eepromPageSize,
                               std::uint32_t fuseBytes) {
    const std::uint32_t part = std::uint32_t{signature[1]} << 8 | signature[2];
    return {
        .Name = name,
        .Interface = Protocol::MegaAvrJtag,
        .JtagId = part << 12 | 0x01F << 1 | 1,
        .Signature = signature,
        .AppSize = flashSize,
        .BootSize = 0,
        .PageSize = pageSize,
        .EepromSize = eepromSize,
        .EepromPageSize = eepromPageSize,
        .FuseBytes = fuseBytes,
        .NvmBase = 0,
        .FlashBase = 0,
        .EepromBase = 0,
        .FuseBase = 0,
        .UserSignatureBase = 0,
    };
}

// The XMEGA's version field is known only for the 128A1 (7, read from a part); the ID check
// ignores it, and the other rows leave it 0. A U part shares its signature with the part
// without U.
//
// The megaAVR rows are those of avr-libc's headers that avrdude's parts list confirms
// (signature, sizes, pages, fuse bytes). Left out: where the two give other signatures, the
// ATmega164A and 164P (swapped), 165, 169A, 325P, 3250P, 329PA, 3290P, 645P, 6450P and 6490P;
// the AT90SCR100, ATmega32U6 and ATmega323 (its EEPROM page 0 in avr-libc), which avrdude
// lacks; the ATmega406, whose JTAGEN is bit 0 of the high fuse where the others have bit 6.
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
    //      name         signature           flash    page  EEPROM page  fuse bytes
    // ATmega16, 32, 64 and 128, and the ATmega162
    MegaAvr("atmega16", {0x1E, 0x94, 0x03}, 0x4000, 128, 0x200, 4, 2),
    MegaAvr("atmega16a", {0x1E, 0x94, 0x03}, 0x4000, 128, 0x200, 4, 2),
    MegaAvr("atmega32", {0x1E, 0x95, 0x02}, 0x8000, 128, 0x400, 4, 2),
    MegaAvr("atmega32a", {0x1E, 0x95, 0x02}, 0x8000, 128, 0x400, 4, 2),
    MegaAvr("atmega64", {0x1E, 0x96, 0x02}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega64a", {0x1E, 0x96, 0x02}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega128", {0x1E, 0x97, 0x02}, 0x20000, 256, 0x1000, 8, 3),
    MegaAvr("atmega128a", {0x1E, 0x97, 0x02}, 0x20000, 256, 0x1000, 8, 3),
    MegaAvr("atmega162", {0x1E, 0x94, 0x04}, 0x4000, 128, 0x200, 4, 3),
    // ATmega164 to 1284
    MegaAvr("atmega164pa", {0x1E, 0x94, 0x0A}, 0x4000, 128, 0x200, 4, 3),
    MegaAvr("atmega324a", {0x1E, 0x95, 0x15}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega324p", {0x1E, 0x95, 0x08}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega324pa", {0x1E, 0x95, 0x11}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega644", {0x1E, 0x96, 0x09}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega644a", {0x1E, 0x96, 0x09}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega644p", {0x1E, 0x96, 0x0A}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega644pa", {0x1E, 0x96, 0x0A}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega1284", {0x1E, 0x97, 0x06}, 0x20000, 256, 0x1000, 8, 3),
    MegaAvr("atmega1284p", {0x1E, 0x97, 0x05}, 0x20000, 256, 0x1000, 8, 3),
    // ATmega640 to 2561
    MegaAvr("atmega640", {0x1E, 0x96, 0x08}, 0x10000, 256, 0x1000, 8, 3),
    MegaAvr("atmega1280", {0x1E, 0x97, 0x03}, 0x20000, 256, 0x1000, 8, 3),
    MegaAvr("atmega1281", {0x1E, 0x97, 0x04}, 0x20000, 256, 0x1000, 8, 3),
    MegaAvr("atmega2560", {0x1E, 0x98, 0x01}, 0x40000, 256, 0x1000, 8, 3),
    MegaAvr("atmega2561", {0x1E, 0x98, 0x02}, 0x40000, 256, 0x1000, 8, 3),
    // USB
    MegaAvr("atmega16u4", {0x1E, 0x94, 0x88}, 0x4000, 128, 0x200, 4, 3),
    MegaAvr("atmega32u4", {0x1E, 0x95, 0x87}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("at90usb646", {0x1E, 0x96, 0x82}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("at90usb647", {0x1E, 0x96, 0x82}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("at90usb1286", {0x1E, 0x97, 0x82}, 0x20000, 256, 0x1000, 8, 3),
    MegaAvr("at90usb1287", {0x1E, 0x97, 0x82}, 0x20000, 256, 0x1000, 8, 3),
    // CAN
    MegaAvr("at90can32", {0x1E, 0x95, 0x81}, 0x8000, 256, 0x400, 8, 3),
    MegaAvr("at90can64", {0x1E, 0x96, 0x81}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("at90can128", {0x1E, 0x97, 0x81}, 0x20000, 256, 0x1000, 8, 3),
    // LCD
    MegaAvr("atmega165a", {0x1E, 0x94, 0x10}, 0x4000, 128, 0x200, 4, 3),
    MegaAvr("atmega165p", {0x1E, 0x94, 0x07}, 0x4000, 128, 0x200, 4, 3),
    MegaAvr("atmega165pa", {0x1E, 0x94, 0x07}, 0x4000, 128, 0x200, 4, 3),
    MegaAvr("atmega169", {0x1E, 0x94, 0x05}, 0x4000, 128, 0x200, 4, 3),
    MegaAvr("atmega169p", {0x1E, 0x94, 0x05}, 0x4000, 128, 0x200, 4, 3),
    MegaAvr("atmega169pa", {0x1E, 0x94, 0x05}, 0x4000, 128, 0x200, 4, 3),
    MegaAvr("atmega325", {0x1E, 0x95, 0x05}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega325a", {0x1E, 0x95, 0x05}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega325pa", {0x1E, 0x95, 0x0D}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega3250", {0x1E, 0x95, 0x06}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega3250a", {0x1E, 0x95, 0x06}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega3250pa", {0x1E, 0x95, 0x0E}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega329", {0x1E, 0x95, 0x03}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega329a", {0x1E, 0x95, 0x03}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega329p", {0x1E, 0x95, 0x0B}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega3290", {0x1E, 0x95, 0x04}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega3290a", {0x1E, 0x95, 0x04}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega3290pa", {0x1E, 0x95, 0x0C}, 0x8000, 128, 0x400, 4, 3),
    MegaAvr("atmega645", {0x1E, 0x96, 0x05}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega645a", {0x1E, 0x96, 0x05}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega6450", {0x1E, 0x96, 0x06}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega6450a", {0x1E, 0x96, 0x06}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega649", {0x1E, 0x96, 0x03}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega649a", {0x1E, 0x96, 0x03}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega649p", {0x1E, 0x96, 0x0B}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega6490", {0x1E, 0x96, 0x04}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega6490a", {0x1E, 0x96, 0x04}, 0x10000, 256, 0x800, 8, 3),
    // RF
    MegaAvr("atmega128rfa1", {0x1E, 0xA7, 0x01}, 0x20000, 256, 0x1000, 8, 3),
    MegaAvr("atmega64rfr2", {0x1E, 0xA6, 0x02}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega644rfr2", {0x1E, 0xA6, 0x03}, 0x10000, 256, 0x800, 8, 3),
    MegaAvr("atmega128rfr2", {0x1E, 0xA7, 0x02}, 0x20000, 256, 0x1000, 8, 3),
    MegaAvr("atmega1284rfr2", {0x1E, 0xA7, 0x03}, 0x20000, 256, 0x1000, 8, 3),
    MegaAvr("atmega256rfr2", {0x1E, 0xA8, 0x02}, 0x40000, 256, 0x2000, 8, 3),
    MegaAvr("atmega2564rfr2", {0x1E, 0xA8, 0x03}, 0x40000, 256, 0x2000, 8, 3),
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

// An XMEGA's user signature row is one flash page (avr-libc's USER_SIGNATURES_SIZE); a chip
// erase leaves it. The megaAVR has none.
constexpr std::uint32_t UserSignatureSize(const DeviceParams &device) {
    return device.Interface == Protocol::Pdi ? device.PageSize : 0;
}

// The version field of a JTAG ID changes between silicon revisions; the rest names the part.
inline constexpr std::uint32_t JtagIdVersionMask = 0xF0000000;

// The part number: signature bytes 1 and 2.
inline constexpr std::uint32_t JtagIdPartMask = 0x0FFFF000;

// The first row whose JTAG ID agrees with `id` in the bits of `mask` (a check's TDO and MASK),
// the version field ignored; null for none, and for a mask that leaves out a bit of the part
// number. Parts that share an ID share the sizes too (a U part and the part without U, an
// ATmega16 and an ATmega16A), so the first of them serves for all.
constexpr const DeviceParams *FindDeviceByJtagId(std::uint32_t id, std::uint32_t mask) {
    if ((mask & JtagIdPartMask) != JtagIdPartMask)
        return nullptr;
    const auto found = std::ranges::find_if(Devices, [&](const DeviceParams &device) {
        return ((device.JtagId ^ id) & mask & ~JtagIdVersionMask) == 0;
    });
    return found == std::end(Devices) ? nullptr : found;
}

// FUSE3 is reserved and never written.
inline constexpr int ReservedFuse = 3;
using FuseValues = std::array<std::uint8_t, FuseCount>;
// Bit 0 of FUSE4 is JTAGEN: written as 1 it would shut the port the file is played through.
inline constexpr int JtagEnableFuse = 4;
inline constexpr std::uint8_t JtagEnableBit = 0x01;
// Bit 3 of FUSE5 is EESAVE: programmed (0), a chip erase leaves the EEPROM as it is.
inline constexpr int EesaveFuse = 5;
inline constexpr std::uint8_t EesaveBit = 0x08;
// The lock bits sit in the fuse space, after the fuses.
inline constexpr std::uint32_t LockBitsOffset = 7;
