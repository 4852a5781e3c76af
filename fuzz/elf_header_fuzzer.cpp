// Any value in any header field of an ELF file: two bytes choose the field, four give its
// value, and the file follows them.
#include "properties.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    StopIfBroken(CheckElfHeaderField({reinterpret_cast<const char *>(data), size}));
    return 0;
}
