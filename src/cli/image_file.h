// Loading an image file: an ELF file or Intel HEX, told apart by the first bytes, read into
// avr-gcc's address map.
#pragma once

#include "base/address_map.h"

#include <cstdint>
#include <string>
#include <string_view>

enum class ImageFileOutcome {
    Loaded,
    NotFound,    // no file of that name: nothing was read
    BadRecord,   // a HEX file: Line and Reason say where and why
    BadElf,      // Reason says why
    Outside,     // the map's Outside address is in no part the device has
    WrongDevice, // the map's signature is another device's
    WrongBuild,  // an ELF file's device note names another device
};

struct ImageFileResult {
    ImageFileOutcome Outcome;
    bool Elf = false;
    std::uint64_t Line = 0;       // BadRecord only
    std::string_view Reason = {}; // BadRecord and BadElf only
    std::string BuiltFor = {};    // the device an ELF file's note names, as -mmcu spells it
};

// The map of a flash file, which may hold every memory: its EEPROM and its row go to their
// images, or are noted and kept nowhere where the image is null; of the row only the first
// `rowSize` bytes are the device's.
MappedFile FlashFileMap(const DeviceParams &device, MemoryImage *flash, MemoryImage *eeprom,
                        MemoryImage *row, std::uint32_t rowSize);

// The maps of a file of one memory that gives it at offsets from 0 or at its own place in the
// map, as avr-objcopy writes it with -j: the image takes both. An ELF file's flash is not read.
MappedFile EepromFileMap(const DeviceParams &device, MemoryImage *eeprom);
MappedFile UserSignatureFileMap(const DeviceParams &device, MemoryImage *row);

// For such a file that gives its memory both ways, which the device cannot hold both of: the
// text that refuses it ("EEPROM data both at offsets from 0 and at 0x810000"); empty otherwise.
std::string_view BothPlaces(const MappedFile &map);

// Clears the map and fills it from the named file. A file that gives a signature must give
// the device's, and an ELF file that names its device must name it or one of the same silicon.
// Operating-system failures throw std::system_error.
ImageFileResult LoadImageFile(const std::string &name, const DeviceParams &device, MappedFile &map);

// "Bad HEX file: NAME: " or "Bad ELF file: NAME: " and the text: every line about a file that
// was read.
std::string ImageFileProblem(const std::string &name, const ImageFileResult &result,
                             std::string_view text);

// The line for a load that found its file but failed; `lowMemory` names the map's Low.
std::string DescribeImageFailure(const std::string &name, const ImageFileResult &result,
                                 const MappedFile &map, const DeviceParams &device,
                                 std::string_view lowMemory);
