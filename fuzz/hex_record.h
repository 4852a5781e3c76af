// HEX records for generated input: the fuzz checks, the process tests and the plays write their
// HEX files with this.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// One record, CR LF included, with its checksum.
std::string HexRecord(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> data);
