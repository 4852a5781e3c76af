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
    // A name that ends in a folder separator can only be a folder's, though Windows looks past
    // the separator to a file ("in.hex\\").
    if (!PathOf(name).has_filename())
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
    ClearIoError();
    InputFile file(OpenForReading(name));
    const int error = LastIoError();
    if (!file && error != ENOENT)
        ThrowIoError(error, "read", name);
    return file;
}

std::size_t ReadInputBytes(std::FILE *file, void *bytes, std::size_t size,
                           const std::string &name) {
    ClearIoError();
    const std::size_t got = std::fread(bytes, 1, size, file);
    if (got < size && std::ferror(file))
        ThrowIoError(LastIoError(), "read", name);
    return got;
}

void CloseInputFile(InputFile file, const std::string &name) {
    ClearIoError();
    if (std::fclose(file.release()) != 0)
        ThrowIoError(LastIoError(), "close", name);
}
