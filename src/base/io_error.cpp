#include "base/io_error.h"

#include <cerrno>
#include <string>
#include <system_error>

void ThrowIoError(int error, std::string_view operation, std::string_view name) {
    // A stream that failed without a system call failing leaves no errno behind.
    throw std::system_error(error != 0 ? error : EIO, std::generic_category(),
                            std::string(operation) + " " + std::string(name));
}
