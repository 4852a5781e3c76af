// The ELF reader: the loadable segments of what avr-gcc links, by their load addresses.
#pragma once

#include "base/address_map.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Every ELF file starts so; no HEX file can.
inline constexpr std::array<std::uint8_t, 4> ElfMagic = {0x7F, 'E', 'L', 'F'};

// Stores the bytes of every loadable segment of the file, held whole, at its physical address.
// Accepts what avr-gcc writes: 32-bit, little-endian, an executable for AVR. `device` is the
// device the file's note .note.gnu.avr.deviceinfo names, as avr-gcc's -mmcu spells it
// ("atxmega128a1"), or empty for a file without the note (older toolchains). Returns false
// with the reason it refuses the file, a note cut short or malformed included; every offset
// and size is checked against the file before anything is read there.
bool ReadElf(std::span<const std::uint8_t> file, MappedFile &map, std::string &device,
             std::string_view &reason);
