// Memory images and the Intel HEX reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::uint32_t ImageSize = 0x80000;
inline constexpr std::uint8_t ImageLoaded = 0x55;
inline constexpr std::uint8_t ImageFailed = 0xFF;

// One HEX file, dense over the whole address space: Data[a] is the byte at address a and
// Used[a] is 1 where a data record wrote it.
struct MemoryImage {
    std::uint8_t Status;
    std::uint8_t Data[ImageSize];
    std::uint8_t Used[ImageSize];
    // Where a failed load stopped: 1-based line number and a short reason.
    std::uint32_t FailedLine;
    std::string_view FailReason;
};

extern MemoryImage FlashImage;
extern MemoryImage EepromImage;

// Reads one or two hex digits. Returns false and stores the value on success; returns true
// and leaves the byte alone when the text is anything else.
bool ParseHexPair(std::string_view text, std::uint8_t &byte);

// A HEX file must name something that exists and is not a folder.
bool HexFileExists(const std::string &name);

// Fills the image from the named HEX file and sets its Status. A missing file leaves Data and
// Used untouched. Operating-system read errors throw std::system_error.
void LoadHexFile(const std::string &name, MemoryImage &image);
