// Any bytes as a HEX file.
#include "properties.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    StopIfBroken(CheckHexLoad({reinterpret_cast<const char *>(data), size}));
    return 0;
}
