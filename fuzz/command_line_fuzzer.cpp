// Any list of arguments, NUL between them.
#include "properties.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    StopIfBroken(CheckCommandLine(SplitArguments({reinterpret_cast<const char *>(data), size})));
    return 0;
}
