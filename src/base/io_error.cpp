#include "base/io_error.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

void ThrowIoError(int error, std::string_view operation, std::string_view name) {
    // A stream that failed without a system call failing leaves no errno behind.
    throw std::system_error(error != 0 ? error : EIO, std::generic_category(),
                            std::string(operation) + " " + std::string(name));
}

#ifdef _WIN32
int ErrnoOfWindowsError(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: // the reading end is being closed
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return EINVAL;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

void ClearIoError() {
    errno = 0;
    _doserrno = 0;
}

int LastIoError() {
    // The C runtime keeps the system's error of its last failed call beside errno; its own
    // word for it is kept where it has one.
    return errno == EINVAL && _doserrno != 0 ? ErrnoOfWindowsError(_doserrno) : errno;
}
#else
void ClearIoError() {
    errno = 0;
}

int LastIoError() {
    return errno;
}
#endif
