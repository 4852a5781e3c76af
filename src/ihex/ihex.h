// The Intel HEX reader and record writer.
#pragma once

#include "base/memory_image.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class HexLoadOutcome {
    Loaded,
    NotFound,     // no file of that name: nothing was read
    BadRecord,    // Line and Reason say where and why
    BeyondMemory, // Address is the first byte past the memory the image is for
};

struct HexLoadResult {
    HexLoadOutcome Outcome;
    std::uint64_t Line = 0;       // 1-based; BadRecord only
    std::string_view Reason = {}; // BadRecord only
    std::uint32_t Address = 0;    // BeyondMemory only
    std::uint32_t MemorySize = 0; // BeyondMemory only
};

// A HEX file must name something that exists and is not a folder. Any other reason the name
// cannot be looked up (a folder that may not be searched, a link loop) throws
// std::system_error.
bool HexFileExists(const std::string &name);

// Fills the whole image from the named HEX file: 0xFF and unused wherever no record wrote.
// Data at or past memorySize is refused after the file has loaded. Operating-system read
// errors throw std::system_error.
HexLoadResult LoadHexFile(const std::string &name, MemoryImage &image, std::uint32_t memorySize);

// What a load that found its file but failed says, in the words every tool of the project
// uses: "Bad HEX file: NAME, line N: REASON", or "Bad HEX file: NAME: data at 0xADDRESS is
// beyond the device's MEMORY (0xSIZE bytes)".
std::string DescribeHexFailure(const std::string &name, const HexLoadResult &result,
                               std::string_view memory);

// One record, CR LF included, with its checksum: for the HEX files the project's tools write.
std::string HexRecord(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> data);
