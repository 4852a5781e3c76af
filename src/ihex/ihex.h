// Memory images and the Intel HEX reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::uint32_t ImageSize = 0x80000;

// One HEX file, dense over the whole address space: Data[a] is the byte at address a and
// Used[a] is 1 where a data record wrote it. About a megabyte: keep it off the stack.
struct MemoryImage {
    std::uint8_t Data[ImageSize];
    std::uint8_t Used[ImageSize];
};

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
};

// Reads one or two hex digits. Returns false and stores the value on success; returns true
// and leaves the byte alone when the text is anything else.
bool ParseHexPair(std::string_view text, std::uint8_t &byte);

// The value of one hex digit of either case, or -1.
int HexDigitValue(char c);

// A HEX file must name something that exists and is not a folder. Any other reason the name
// cannot be looked up (a folder that may not be searched, a link loop) throws
// std::system_error.
bool HexFileExists(const std::string &name);

// Fills the whole image from the named HEX file: 0xFF and unused wherever no record wrote.
// Data at or past memorySize is refused after the file has loaded. Operating-system read
// errors throw std::system_error.
HexLoadResult LoadHexFile(const std::string &name, MemoryImage &image, std::uint32_t memorySize);

// Whether any data record wrote a byte of the `size` bytes from `offset` on.
bool ImageHasData(const MemoryImage &image, std::uint32_t offset, std::uint32_t size);

// What a load that found its file but failed says, in the words every tool of the project
// uses: "Bad HEX file: NAME, line N: REASON", or "Bad HEX file: NAME: data at 0xADDRESS is
// beyond the device's MEMORY".
std::string DescribeHexFailure(const std::string &name, const HexLoadResult &result,
                               std::string_view memory);

// One record, CR LF included, with its checksum: for the HEX files the project's tools write.
std::string HexRecord(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> data);
