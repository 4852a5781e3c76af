#include "base/input_file.h"

#include "base/io_error.h"
#include "base/system_path.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

bool InputFileExists(const std::string &name) {
    // Every Windows folder holds its device names, and one typed as an input file (nul.hex,
    // con.hex) is no file the user has: reading it would read nothing, or wait for the console.
    if (IsDeviceName(name))
        return false;
    std::error_code error;
    const auto status = std::filesystem::status(SystemPath(name), error);
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (error)
        ThrowIoError(error.value(), "read", name);
    return !std::filesystem::is_directory(status);
}

InputFile OpenInputFile(const std::string &name) {
    errno = 0;
    InputFile file(OpenForReading(name));
    if (!file && errno != ENOENT)
        ThrowIoError(errno, "read", name);
    return file;
}

void CloseInputFile(InputFile file, const std::string &name) {
    if (std::fclose(file.release()) != 0)
        ThrowIoError(errno, "close", name);
}
