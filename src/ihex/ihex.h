// The Intel HEX reader and record writer.
#pragma once

#include "base/address_map.h"
#include "base/memory_image.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// Where a file's records stop being HEX: the 1-based line and why. An empty reason: none.
struct HexRecordFailure {
    std::uint64_t Line;
    std::string_view Reason;
};

// Reads the records of an open file into the map, `start` being the bytes already read from
// it. Read errors throw std::system_error.
HexRecordFailure ReadHexRecords(std::FILE *file, const std::string &name, std::string_view start,
                                MappedFile &map);

// One record, CR LF included, with its checksum: for the HEX files the project's tools write.
std::string HexRecord(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> data);
