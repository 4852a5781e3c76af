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

// A run writes at most two files at once, an SVF and an XSVF file: the signal handler knows a
// temporary file for each, in the slot that its OutputFile holds.
inline constexpr int PendingSlots = 2;

// Each system's own. Those that fail leave errno set, and those that throw throw the report of
// what failed, naming `name`.

// What the name is; a name the system cannot look up throws as creating it would.
Destination Resolve(const std::string &name);

std::FILE *OpenStraight(const Destination &to, const std::string &name);

// The temporary file beside the destination, with the replaced file's permissions, known to
// the signal handler in `slot`; `folder` is the folder held open where the system holds one,
// `temporary` the file's name in it.
std::FILE *CreateTemporary(const Destination &to, const std::string &name, int slot, int &folder,
                           std::string &temporary);

bool WriteBytes(std::FILE *file, const char *bytes, std::size_t size);

// The temporary file renamed over the target in one step.
bool RenameTemporary(int slot, int folder, const std::string &folderName,
                     const std::string &temporary, const std::string &target);

void RemoveTemporary(int slot, int folder, const std::string &folderName,
                     const std::string &temporary);

void CloseFolder(int folder);

// Whether two absolute paths of files yet to be made name one file, as the system's file
// names compare.
bool SamePath(const std::filesystem::path &one, const std::filesystem::path &other);

} // namespace output_system
