// avr-gcc's address map: where the ELF and HEX files of a build keep each memory, and the one
// place every reader stores a file's bytes through.
#pragma once

#include "base/device.h"
#include "base/memory_image.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::uint32_t EepromPartBase = 0x810000;
inline constexpr std::uint32_t FusePartBase = 0x820000;
inline constexpr std::uint32_t LockPartBase = 0x830000;
inline constexpr std::uint32_t SignaturePartBase = 0x840000;
inline constexpr std::uint32_t UserSignaturePartBase = 0x850000;
inline constexpr std::uint32_t AddressMapEnd = 0x860000;
inline constexpr std::uint32_t SignatureLength = 3;
inline constexpr std::uint32_t NoAddress = 0xFFFFFFFF;

// What one file holds, part by part. Low takes the addresses from 0: the flash of a flash
// file, the offsets of an EEPROM file. The small parts are kept as the file gives them.
struct MappedFile {
    // Null (and LowSize 0): the addresses below the EEPROM's are read past, kept nowhere.
    MemoryImage *Low;
    std::uint32_t LowSize;
    // False: the file is Low's memory alone, and every other address is beyond it.
    bool WholeMap;
    // May be Low itself (an EEPROM file that gives its data at 0x810000), or null: the EEPROM
    // bytes are noted in EepromPartData, kept nowhere, when no run of the file needs them.
    MemoryImage *EepromPart;
    std::uint32_t EepromSize = 0;
    // The fuses the device has: an XMEGA's six, a megaAVR's two or three. A byte after them is
    // between the fuses and the lock byte.
    std::uint32_t FuseSize = FuseCount;
    // The user signature row, as EepromPart: Low itself for a file of the row alone, or null.
    // Size 0 where the run takes no row: its data is then outside.
    MemoryImage *UserSignaturePart = nullptr;
    std::uint32_t UserSignatureSize = 0;
    bool LowData = false;
    bool EepromPartData = false;
    bool UserSignaturePartData = false;
    FuseValues Fuses = {};
    std::uint8_t FusesGiven = 0; // bit n: FUSEn
    std::uint8_t Lock = 0xFF;
    bool LockGiven = false;
    std::array<std::uint8_t, SignatureLength> Signature = {}; // lowest address first
    std::uint8_t SignatureGiven = 0;                          // bit n: the byte at base + n
    // The lowest address that no part of the device holds, when OutsideGiven. A flag of its
    // own, since any address, 0xFFFFFFFF too, may be the one.
    std::uint32_t Outside = NoAddress;
    bool OutsideGiven = false;
};

// A file about to be read: its images 0xFF and unused, nothing given.
void ClearMappedFile(MappedFile &file);

void StorePartByte(MappedFile &file, std::uint32_t address, std::uint8_t byte);

// Inlined: the readers call it for every byte, and almost every byte is Low's.
[[gnu::always_inline]] inline void StoreByte(MappedFile &file, std::uint32_t address,
                                             std::uint8_t byte) {
    if (address < file.LowSize) {
        file.Low->Data[address] = byte;
        file.Low->Used[address] = 1;
        file.LowData = true;
        return;
    }
    StorePartByte(file, address, byte);
}

// "data at 0xADDRESS is beyond the device's MEMORY (0xSIZE bytes)".
std::string DescribeBeyond(std::uint32_t address, std::string_view memory,
                           std::uint32_t memorySize);

// Why a file is refused for its Outside address: "data at 0xADDRESS is " beyond the device's
// `lowMemory`, EEPROM or user signature, in a user signature the run does not take, or between
// the parts.
std::string DescribeOutside(const MappedFile &file, std::string_view lowMemory);
