// The device's memories in and out of files: read as tolvane reads its image files, written
// as Intel HEX the way avr-objcopy writes a memory of that size.
#pragma once

#include "base/device.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class DeviceMemory { Flash, Eeprom, UserSignature };

// The memory's size on the device, in bytes.
std::uint32_t MemorySize(const DeviceParams &device, DeviceMemory memory);

// A memory as an image file leaves it: Data is 0xFF wherever the file gave no byte, Used is 1
// where it gave one.
struct MemoryContents {
    std::vector<std::uint8_t> Data;
    std::vector<std::uint8_t> Used;
};

// Reads an image file, Intel HEX or ELF, for one memory of the device with tolvane's loader and
// address map, as -if, -ie and -iu read it: the flash of a flash file (its other parts passed
// over), the EEPROM of an EEPROM file and the row of a user signature file at offsets from 0 or
// at their place in the map. On failure returns false with one line saying why (not found, a
// bad record or ELF file, data beyond the memory, a build for another device). Operating-system
// read errors throw std::system_error.
bool ReadImageFile(const std::string &name, const DeviceParams &device, DeviceMemory memory,
                   MemoryContents &contents, std::string &problem);

// Data records of 16 bytes at most for every run of bytes that are not 0xFF, a type 02 segment
// record wherever the address passes a 64 KiB boundary, and the end-of-file record; CR LF.
std::string HexText(std::span<const std::uint8_t> memory);

// HexText of the memory as the file `name`, written whole or not at all: a failed write leaves
// an existing file as it was. Operating-system failures throw std::system_error.
void WriteHexFile(const std::string &name, std::span<const std::uint8_t> memory);
