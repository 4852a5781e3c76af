/*
 * Searches the usage flags for exactly 1; other nonzero values miss.
 */
#include "base/memory_image.h"

#include <cstring>

bool ImageHasData(const MemoryImage &image, std::uint32_t offset, std::uint32_t size) {
    return std::memchr(image.Used + offset, 1, size) != nullptr;
}
