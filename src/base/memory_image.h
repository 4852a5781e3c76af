// The memory image every reader fills and every writer reads.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t ImageSize = 0x80000;

// One memory, dense over the whole address space: Data[a] is the byte at address a and
// Used[a] is 1 where the file wrote it. About a megabyte: keep it off the stack.
struct MemoryImage {
    std::uint8_t Data[ImageSize];
    std::uint8_t Used[ImageSize];
};

// Whether the file wrote any byte of the `size` bytes from `offset` on.
bool ImageHasData(const MemoryImage &image, std::uint32_t offset, std::uint32_t size);
