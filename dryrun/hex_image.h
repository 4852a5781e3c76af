// Intel HEX in and out of the device's memories: read with Tolvane's own reader, written the
// way avr-objcopy writes a memory of that size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A memory as a HEX file leaves it: Data is 0xFF wherever no record wrote, Used is 1 where one
// did.
struct HexContents {
    std::vector<std::uint8_t> Data;
    std::vector<std::uint8_t> Used;
};

// Reads a HEX file for a memory of `memorySize` bytes. On failure returns false with one line
// saying why (not found, a bad record, data beyond the memory). Operating-system read errors
// throw std::system_error.
bool ReadHexFile(const std::string &name, std::uint32_t memorySize, const std::string &memoryName,
                 HexContents &contents, std::string &error);

// Data records of 16 bytes at most for every run of bytes that are not 0xFF, a type 02 segment
// record wherever the address passes a 64 KiB boundary, and the end-of-file record; CR LF.
std::string HexText(std::span<const std::uint8_t> memory);

// HexText of the memory as the file `name`, written whole or not at all: a failed write leaves
// an existing file as it was. Operating-system failures throw std::system_error.
void WriteHexFile(const std::string &name, std::span<const std::uint8_t> memory);
