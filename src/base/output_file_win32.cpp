// The output file's system calls on Windows (see output_file_system.h).
#include "base/io_error.h"
#include "base/output_file.h"
#include "base/output_file_system.h"
#include "base/system_path.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using namespace output_system;

namespace {

// The temporary files being written, for the signal handler: a run that is stopped must not
// leave them behind. Plain arrays, because the handler may only touch what is already there;
// each as long as the longest path the wide calls take.
wchar_t PendingPath[PendingSlots][32768];
volatile std::sig_atomic_t HavePending[PendingSlots];

// The system's path of a name in a folder, both as the reports name them.
fs::path SystemPathIn(const std::string &folder, const std::string &name) {
    return SystemPath(TextOf(PathOf(folder) / PathOf(name)));
}

void RemovePending(int slot) {
    if (HavePending[slot])
        DeleteFileW(PendingPath[slot]);
}

extern "C" void RemovePendingAndStop(int signal) {
    for (int slot = 0; slot < PendingSlots; ++slot)
        RemovePending(slot);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void SetPending(int slot, const fs::path &path) {
    HavePending[slot] = 0;
    const std::wstring &text = path.native();
    if (text.size() >= std::size(PendingPath[slot]))
        return;
    text.copy(PendingPath[slot], text.size());
    PendingPath[slot][text.size()] = L'\0';
    HavePending[slot] = 1;
}

// The path of the file a handle has open, every link followed, in the form a report shows
// (no \\?\, but for a volume without a drive letter); empty where the system cannot tell it.
std::wstring FinalPath(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(
            handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length);
    }
    if (path.starts_with(L"\\\\?\\UNC\\"))
        path.replace(0, 8, L"\\\\");
    else if (path.starts_with(L"\\\\?\\") && path.size() > 5 && path[5] == L':')
        path.erase(0, 4);
    return path;
}

// Creates the file, failing where it exists: no other run's file is ever taken over.
std::FILE *CreateNew(const fs::path &path) {
    // Deletable while open, so that a stopped run can still remove it.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOfWindowsError(GetLastError());
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    return descriptor < 0 ? nullptr : StreamOver(descriptor);
}

// The folder of the file that writing the name replaces, as reports name it: as typed when the
// file lies in the folder typed, as on other systems, and as the system resolved it when a
// link led elsewhere.
std::string ShownFolder(const std::string &name, const fs::path &replaced) {
    const std::string typed = FolderOf(PathOf(name));
    const HANDLE handle = CreateFileW(SystemPath(typed).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FolderOf(replaced);
    const std::wstring folder = FinalPath(handle);
    CloseHandle(handle);
    return !folder.empty() && fs::path(folder) == replaced.parent_path() ? typed
                                                                         : FolderOf(replaced);
}

} // namespace

namespace output_system {

// What the name is, the system asked through the name as the user typed it. A link is followed
// by the system as it opens the name, so that the link stays and the file it names is
// replaced. Everything that is not a file on a disk is written straight: the device names that
// every folder holds (NUL, CON, COM1, aux.txt), a pipe, a console.
Destination Resolve(const std::string &name) {
    if (IsDeviceName(name))
        return {};
    const HANDLE handle = CreateFileW(SystemPath(name).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A new name, or a missing folder, which creating the temporary file then reports.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {Way::Replace, FolderOf(PathOf(name)), TextOf(PathOf(name).filename()), -1, {}};
        ThrowIoError(ErrnoOfWindowsError(error), "create", name);
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool onDisk = GetFileType(handle) == FILE_TYPE_DISK &&
                        GetFileInformationByHandle(handle, &information) &&
                        !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    const std::wstring final = onDisk ? FinalPath(handle) : std::wstring();
    CloseHandle(handle);
    if (!onDisk)
        return {}; // a folder: opening it reports that
    const fs::path path = final.empty() ? PathOf(name) : fs::path(final);
    std::error_code ignored;
    return {Way::Replace, ShownFolder(name, path), TextOf(path.filename()), -1,
            fs::status(SystemPath(TextOf(path)), ignored)};
}

std::FILE *OpenStraight(const Destination &, const std::string &name) {
    // Binary, so that no platform turns the CR LF line ends into anything else.
    return _wfopen(SystemPath(name).c_str(), L"wb");
}

// Through WriteFile, since the C runtime tells a full disk as "Invalid argument" or not at
// all: a write that takes no byte is one.
bool WriteBytes(std::FILE *file, const char *bytes, std::size_t size) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)),
                       &written, nullptr)) {
            errno = ErrnoOfWindowsError(GetLastError());
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// The temporary file beside the destination, with the replaced file's permissions. Throws
// the report of what failed.
std::FILE *CreateTemporary(const Destination &to, const std::string &name, int slot, int &,
                           std::string &temporary) {
    // A file the user may not write is not replaced either.
    if (_waccess(SystemPathIn(to.Folder, to.Target).c_str(), 2) != 0 && errno != ENOENT)
        ThrowIoError(errno, "create", name);
    std::FILE *file = nullptr;
    for (unsigned attempt = 0; !file && attempt < 100; ++attempt) {
        temporary = TemporaryName(to.Target, _getpid(), attempt);
        const fs::path path = SystemPathIn(to.Folder, temporary);
        SetPending(slot, path);
        file = CreateNew(path);
        if (!file && errno != EEXIST)
            break;
    }
    if (!file) {
        const int error = errno;
        HavePending[slot] = 0;
        ThrowIoError(error, "create", name + " in folder " + to.Folder);
    }
    std::error_code ignored;
    if (fs::is_regular_file(to.Replaced))
        fs::permissions(SystemPathIn(to.Folder, temporary), to.Replaced.permissions(), ignored);
    return file;
}

// MoveFileEx replaces the old file in one step, as rename does elsewhere. While another run
// replaces the same name, or looks at it, Windows refuses the replace; it is tried again for
// a short while, so that runs writing one name at once each succeed and the last one wins, as
// elsewhere. A file held open by a program that forbids it stays refused.
bool RenameTemporary(int slot, int, const std::string &folderName, const std::string &temporary,
                     const std::string &target) {
    const fs::path from = SystemPathIn(folderName, temporary),
                   to = SystemPathIn(folderName, target);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (DWORD pause = 1;; pause = std::min<DWORD>(2 * pause, 50)) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            HavePending[slot] = 0;
            return true;
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
            std::chrono::steady_clock::now() > giveUp) {
            errno = ErrnoOfWindowsError(error);
            return false;
        }
        Sleep(pause);
    }
}

void RemoveTemporary(int slot, int, const std::string &, const std::string &) {
    RemovePending(slot);
    HavePending[slot] = 0;
}

void CloseFolder(int) {}

// Names of files yet to be made are one name when they differ only in case, as NTFS takes them.
bool SamePath(const fs::path &one, const fs::path &other) {
    const std::wstring &first = one.native(), &second = other.native();
    return CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()), second.c_str(),
                                static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

} // namespace output_system

void HandleStopSignals() {
    static const bool installed = [] {
        // A signal the caller ignores stays ignored.
        for (int signal : {SIGINT, SIGTERM}) {
            if (std::signal(signal, RemovePendingAndStop) == SIG_IGN)
                std::signal(signal, SIG_IGN);
        }
        return true;
    }();
    (void)installed;
}

bool IsSameFile(const std::string &first, const std::string &second) {
    std::error_code error;
    return fs::equivalent(SystemPath(first), SystemPath(second), error);
}
