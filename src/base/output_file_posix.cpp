// The output file's system calls on POSIX systems (see output_file_system.h).
#include "base/io_error.h"
#include "base/output_file.h"
#include "base/output_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace output_system;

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

namespace output_system {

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

} // namespace output_system

bool IsSameFile(const std::string &first, const std::string &second) {
    struct stat one, other;
    return stat(first.c_str(), &one) == 0 && stat(second.c_str(), &other) == 0 &&
           SameInode(one, other);
}
