#include "base/output_file.h"

#include "base/io_error.h"
#include "base/system_path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

// The system's headers, and how it describes a file that is replaced (nothing for a new name).
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
using ReplacedFile = fs::file_status;
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
using ReplacedFile = std::optional<struct stat>;
#endif

namespace {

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

std::string FolderOf(const fs::path &path) {
    const fs::path folder = path.parent_path();
    return folder.empty() ? "." : TextOf(folder);
}

// A name beside the file it replaces, so that the rename stays on one file system; hidden,
// and ending unlike an SVF or HEX file, so that nothing takes it for one. Long names are cut
// short, so that the temporary name is never the one that is too long.
std::string TemporaryName(const std::string &target, long process, unsigned attempt) {
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    // Appended piece by piece: "literal" + std::string trips a false -Wrestrict in g++ 12.
    std::size_t kept = std::min<std::size_t>(target.size(), 100);
    while (kept > 0 && kept < target.size() && (target[kept] & 0xC0) == 0x80)
        --kept; // no UTF-8 character cut in two
    std::string name = ".";
    name += target.substr(0, kept);
    name += '.';
    name += std::to_string(process);
    name += '-';
    name += std::to_string((static_cast<unsigned long long>(tick) + attempt) % 1000000007ull);
    name += ".tmp";
    return name;
}

// A run writes at most two files at once, an SVF and an XSVF file: the signal handler knows a
// temporary file for each, in the slot that its OutputFile holds.
constexpr int PendingSlots = 2;
bool SlotTaken[PendingSlots];

int TakeSlot() {
    for (int slot = 0; slot < PendingSlots; ++slot) {
        if (!SlotTaken[slot]) {
            SlotTaken[slot] = true;
            return slot;
        }
    }
    throw std::logic_error("more output files at once than the signal handler knows");
}

// The stream over a descriptor that is then its own; null with errno, the descriptor closed.
std::FILE *StreamOver(int descriptor) {
    std::FILE *file = fdopen(descriptor, "wb");
    if (!file) {
        const int error = errno;
        close(descriptor);
        errno = error;
    }
    return file;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// What the system does. Everything that differs between Windows and POSIX systems is here,
// behind the same few functions; the class below is the same on both.
// ---------------------------------------------------------------------------------------------
#ifdef _WIN32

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
    return {Way::Replace, FolderOf(path), TextOf(path.filename()), -1,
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
bool RenameTemporary(int slot, int, const std::string &folder, const std::string &temporary,
                     const std::string &target) {
    const fs::path from = SystemPathIn(folder, temporary), to = SystemPathIn(folder, target);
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

} // namespace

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

#else // POSIX systems

namespace {

// The temporary files being written, for the signal handler: a run that is stopped must not
// leave them behind. Each one's folder is held open and its name is short, so the handler
// needs no path and touches only what is already there.
int PendingFolder[PendingSlots];
char PendingName[PendingSlots][256];
volatile std::sig_atomic_t HavePending[PendingSlots];
struct sigaction Previous[NSIG];

void RemovePending(int slot) {
    if (HavePending[slot])
        unlinkat(PendingFolder[slot], PendingName[slot], 0);
    HavePending[slot] = 0;
}

// The signal is blocked while its handler runs, so the one raised here arrives as the
// handler returns, and what was there before (the default: the end of the process) takes it.
extern "C" void RemovePendingAndStop(int signal) {
    for (int slot = 0; slot < PendingSlots; ++slot)
        RemovePending(slot);
    sigaction(signal, &Previous[signal], nullptr);
    raise(signal);
}

} // namespace

// Every signal whose default ends the process, so that none leaves the temporary file behind.
void HandleStopSignals() {
    static const bool installed = [] {
        // A file-size limit is then a failed write like any other, reported and cleaned up.
        std::signal(SIGXFSZ, SIG_IGN);
        std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,  SIGILL,    SIGTRAP, SIGABRT,
                                    SIGBUS,  SIGFPE,  SIGUSR1,  SIGSEGV,   SIGUSR2, SIGPIPE,
                                    SIGALRM, SIGTERM, SIGXCPU,  SIGVTALRM, SIGPROF, SIGSYS,
                                    SIGIO,   SIGPWR,  SIGSTKFLT};
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
            signals.push_back(signal);
        struct sigaction handler = {};
        handler.sa_handler = RemovePendingAndStop;
        sigemptyset(&handler.sa_mask);
        for (int signal : signals) {
            // A signal the caller ignores stays ignored: a run started in the background with
            // Ctrl-C ignored must not die of it.
            if (sigaction(signal, nullptr, &Previous[signal]) == 0 &&
                Previous[signal].sa_handler != SIG_IGN)
                sigaction(signal, &handler, nullptr);
        }
        return true;
    }();
    (void)installed;
}

namespace {

void SetPending(int slot, int folder, const std::string &name) {
    HavePending[slot] = 0;
    PendingFolder[slot] = folder;
    name.copy(PendingName[slot], sizeof PendingName[slot] - 1);
    PendingName[slot][std::min(name.size(), sizeof PendingName[slot] - 1)] = '\0';
    HavePending[slot] = 1;
}

bool SameInode(const struct stat &first, const struct stat &second) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether the folder is this process's own folder of descriptors, whatever the name that
// leads to it (/dev/fd, /proc/self/fd, /proc/PID/fd).
bool IsDescriptorFolder(const std::string &folder) {
    struct stat it, own;
    if (stat(folder.c_str(), &it) != 0)
        return false;
    for (const char *descriptors : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        if (stat(descriptors, &own) == 0 && SameInode(it, own))
            return true;
    }
    return false;
}

// The descriptor a name in that folder stands for, or -1.
int HeldDescriptor(const fs::path &path) {
    const std::string number = path.filename().string();
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos ||
        !IsDescriptorFolder(FolderOf(path)))
        return -1;
    return std::stoi(number);
}

// Decided by what the name is, whatever its spelling: each symbolic link is followed, so that
// a link stays and the file it names is replaced.
Destination Resolve(const std::string &name) {
    fs::path path = name;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT)
                ThrowIoError(errno, "create", name);
            // No file, but the name leads somewhere: a link that the system resolves without a
            // name (another process's descriptor, a pipe).
            struct stat reached;
            if (hop > 0 && stat(name.c_str(), &reached) == 0)
                return {};
            if (IsDescriptorFolder(FolderOf(path)))
                ThrowIoError(EBADF, "create", name);
            return {Way::Replace, FolderOf(path), path.filename().string(), -1, {}};
        }
        if (S_ISREG(status.st_mode))
            return {Way::Replace, FolderOf(path), path.filename().string(), -1, status};
        if (!S_ISLNK(status.st_mode))
            return {};
        const int descriptor = HeldDescriptor(path);
        if (descriptor >= 0)
            return {Way::Descriptor, {}, {}, descriptor, {}};
        std::error_code error;
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            ThrowIoError(error.value(), "create", name);
        // A relative target is relative to the link's own folder.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return {}; // a loop of links: opening it reports that
}

std::FILE *OpenStraight(const Destination &to, const std::string &name) {
    if (to.How == Way::Straight)
        return std::fopen(name.c_str(), "wb");
    // A copy of the descriptor, written where it stands: a file opened for appending is
    // appended to, and closing the copy leaves the original open.
    const int flags = fcntl(to.Descriptor, F_GETFL);
    if (flags < 0)
        return nullptr;
    if ((flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return nullptr;
    }
    const int copy = fcntl(to.Descriptor, F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? nullptr : StreamOver(copy);
}

bool WriteBytes(std::FILE *file, const char *bytes, std::size_t size) {
    return std::fwrite(bytes, 1, size, file) == size;
}

// The temporary file beside the destination, with the replaced file's permissions and, where
// the system lets it, its owner and group. Throws the report of what failed.
std::FILE *CreateTemporary(const Destination &to, const std::string &name, int slot, int &folder,
                           std::string &temporary) {
    folder = open(to.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        ThrowIoError(errno, "create", name + " in folder " + to.Folder);
    // A file the user may not write is not replaced either.
    if (faccessat(folder, to.Target.c_str(), W_OK, 0) != 0 && errno != ENOENT) {
        const int error = errno;
        close(folder);
        ThrowIoError(error, "create", name);
    }
    int descriptor = -1;
    for (unsigned attempt = 0; descriptor < 0 && attempt < 100; ++attempt) {
        temporary = TemporaryName(to.Target, getpid(), attempt);
        SetPending(slot, folder, temporary);
        descriptor =
            openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    std::FILE *file = descriptor < 0 ? nullptr : StreamOver(descriptor);
    if (!file) {
        const int error = errno;
        if (descriptor >= 0)
            unlinkat(folder, temporary.c_str(), 0);
        HavePending[slot] = 0;
        close(folder);
        ThrowIoError(error, "create", name + " in folder " + to.Folder);
    }
    if (to.Replaced) {
        // The owner first: changing it would clear permission bits set before. The setuid and
        // setgid bits are never taken over, so no one gains a privileged program by it.
        (void)!fchown(descriptor, to.Replaced->st_uid, to.Replaced->st_gid);
        (void)!fchmod(descriptor, to.Replaced->st_mode & 0777);
    }
    return file;
}

bool RenameTemporary(int slot, int folder, const std::string &, const std::string &temporary,
                     const std::string &target) {
    if (renameat(folder, temporary.c_str(), folder, target.c_str()) != 0)
        return false;
    HavePending[slot] = 0;
    return true;
}

void RemoveTemporary(int slot, int folder, const std::string &, const std::string &temporary) {
    HavePending[slot] = 0;
    unlinkat(folder, temporary.c_str(), 0);
}

void CloseFolder(int folder) {
    if (folder >= 0)
        close(folder);
}

bool SamePath(const fs::path &one, const fs::path &other) {
    return one == other;
}

} // namespace

bool IsSameFile(const std::string &first, const std::string &second) {
    struct stat one, other;
    return stat(first.c_str(), &one) == 0 && stat(second.c_str(), &other) == 0 &&
           SameInode(one, other);
}

#endif

// ---------------------------------------------------------------------------------------------

std::string ReplacedName(const std::string &name) {
    const Destination to = Resolve(name);
    return to.How == Way::Replace ? TextOf(PathOf(to.Folder) / PathOf(to.Target)) : name;
}

bool AreOneOutput(const std::string &first, const std::string &second) {
    if (IsSameFile(first, second))
        return true;
    // Absolute first: of a relative name whose first part does not exist, weakly_canonical
    // keeps it relative.
    const auto replaced = [](const std::string &name, std::error_code &failed) {
        const fs::path absolute = fs::absolute(SystemPath(ReplacedName(name)), failed);
        return failed ? absolute : fs::weakly_canonical(absolute, failed);
    };
    std::error_code failed, failedToo;
    const fs::path one = replaced(first, failed), other = replaced(second, failedToo);
    return !failed && !failedToo && SamePath(one, other);
}

OutputFile::OutputFile(const std::string &name)
    : name_(name), file_(nullptr), folderDescriptor_(-1), pendingSlot_(-1) {
    const Destination to = Resolve(name);
    HandleStopSignals();
    ClearIoError();
    if (to.How != Way::Replace) {
        file_ = OpenStraight(to, name);
        if (!file_)
            ThrowIoError(LastIoError(), "create", name_);
    } else {
        pendingSlot_ = TakeSlot();
        try {
            file_ = CreateTemporary(to, name, pendingSlot_, folderDescriptor_, temporary_);
        } catch (...) {
            SlotTaken[pendingSlot_] = false;
            throw;
        }
        folder_ = to.Folder;
        target_ = to.Target;
    }
    // The caller's buffer is the only one, so that each of its writes is checked.
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

OutputFile::~OutputFile() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
        Discard();
    }
}

void OutputFile::Discard() {
    if (!temporary_.empty())
        RemoveTemporary(pendingSlot_, folderDescriptor_, folder_, temporary_);
    temporary_.clear();
    CloseFolder(folderDescriptor_);
    folderDescriptor_ = -1;
    if (pendingSlot_ >= 0)
        SlotTaken[pendingSlot_] = false;
    pendingSlot_ = -1;
}

void OutputFile::Write(const char *bytes, std::size_t size) {
    if (!file_)
        throw std::logic_error("output file written after it was committed: " + name_);
    errno = 0;
    if (!WriteBytes(file_, bytes, size))
        ThrowIoError(errno, "write", name_);
}

// Only a file that was written whole and closed without error takes the output's name, so a
// failure or a stop leaves an existing file as it was.
void OutputFile::Commit() {
    if (!file_)
        throw std::logic_error("output file committed twice: " + name_);
    std::FILE *file = file_;
    file_ = nullptr;
    ClearIoError();
    const bool closed = std::fclose(file) == 0;
    const int closeError = LastIoError();
    if (target_.empty()) {
        if (!closed)
            ThrowIoError(closeError, "close", name_);
        return;
    }
    errno = 0;
    if (closed && RenameTemporary(pendingSlot_, folderDescriptor_, folder_, temporary_, target_)) {
        temporary_.clear();
        Discard();
        return;
    }
    const int error = closed ? errno : closeError;
    Discard();
    ThrowIoError(error, closed ? "rename" : "close", name_);
}
