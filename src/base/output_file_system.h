// What OutputFile asks of the system, one file for each: output_file_posix.cpp and
// output_file_win32.cpp. Internal to base; output_file.cpp holds what both share.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

// How the system describes a file that is replaced (nothing for a new name).
#ifdef _WIN32
using ReplacedFile = std::filesystem::file_status;
#else
#include <sys/stat.h>

#include <optional>
using ReplacedFile = std::optional<struct stat>;
#endif

namespace output_system {

// What writing a name means: replacing the regular file Target in Folder (or giving that new
// name), writing an open descriptor, or opening the name and writing it straight.
enum class Way { Replace, Descriptor, Straight };

struct Destination {
    Way How = Way::Straight;
    std::string Folder;
    std::string Target;
    int Descriptor = -1;
    ReplacedFile Replaced;
};

// Shared by both systems, in output_file.cpp.

// The folder of a path as reports name it: "." for a name without one.
std::string FolderOf(const std::filesystem::path &path);

// A name beside the file it replaces, for the temporary file of one attempt of the process.
std::string TemporaryName(const std::string &target, long process, unsigned attempt);

// The stream over a descriptor that is then its own; null with errno, the descriptor closed.
std::FILE *StreamOver(int descriptor);

// Each system's own. Those that fail leave errno set, and those that throw throw the report of
// what failed, naming `name`.

// What the name is; a name the system cannot look up throws as creating it would.
Destination Resolve(const std::string &name);

std::FILE *OpenStraight(const Destination &to, const std::string &name);

// The temporary file beside the destination, with the replaced file's permissions; `folder`
// is the folder held open where the system holds one, `temporary` the file's name in it.
std::FILE *CreateTemporary(const Destination &to, const std::string &name, int &folder,
                           std::string &temporary);

bool WriteBytes(std::FILE *file, const char *bytes, std::size_t size);

// The temporary file renamed over the target in one step.
bool RenameTemporary(int folder, const std::string &folderName, const std::string &temporary,
                     const std::string &target);

void RemoveTemporary(int folder, const std::string &folderName, const std::string &temporary);

void CloseFolder(int folder);

} // namespace output_system
