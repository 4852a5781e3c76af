// The Intel HEX reader and record writer.
#pragma once

#include "base/address_map.h"
#include "base/memory_image.h"

#include <cstdint>
#include <cstdio>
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

// Where a file's records stop being HEX: the 1-based line and why. An empty reason: none.
struct HexRecordFailure {
    std::uint64_t Line;
    std::string_view Reason;
};

// Reads the records of an open file into the map, `start` being the bytes already read from
// it. Read errors throw std::system_error.
HexRecordFailure ReadHexRecords(std::FILE *file, const std::string &name, std::string_view start,
                                MappedFile &map);

// What a load that found its file but failed says, in the words every tool of the project
// uses: "Bad HEX file: NAME, line N: REASON", or "Bad HEX file: NAME: data at 0xADDRESS is
// beyond the device's MEMORY (0xSIZE bytes)".
std::string DescribeHexFailure(const std::string &name, const HexLoadResult &result,
                               std::string_view memory);

// One record, CR LF included, with its checksum: for the HEX files the project's tools write.
std::string HexRecord(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> data);
