// Opening the files Tolvane reads: the one place every reader's file is looked up and opened.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

struct InputFileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, InputFileCloser>;

// An input file must name something that exists and is not a folder. Any other reason the
// name cannot be looked up (a folder that may not be searched, a link loop) throws
// std::system_error.
bool InputFileExists(const std::string &name);

// The file opened for reading, or null when there is no file of that name (gone since it was
// looked for). Any other failure throws std::system_error.
InputFile OpenInputFile(const std::string &name);

// std::fread of up to `size` bytes, fewer only at the end of the file. A failed read throws
// std::system_error in the words the system has for it.
std::size_t ReadInputBytes(std::FILE *file, void *bytes, std::size_t size, const std::string &name);

// Closes the file, throwing std::system_error when the close fails.
void CloseInputFile(InputFile file, const std::string &name);
