// Any bytes as an ELF file.
#include "properties.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    StopIfBroken(CheckElfLoad({reinterpret_cast<const char *>(data), size}));
    return 0;
}
