#include "svf/svf_file.h"

#include "base/io_error.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Large enough that the file goes out in a few dozen writes.
constexpr std::size_t BufferSize = 1 << 18;

// The temporary file being written, for the signal handler: a run that is stopped must not
// leave it behind. A plain array, because the handler may only touch what is already there.
char PendingPath[4096];
volatile std::sig_atomic_t HavePending = 0;

void RemovePending() {
    if (!HavePending)
        return;
#ifdef _WIN32
    DeleteFileA(PendingPath);
#else
    unlink(PendingPath);
#endif
}

extern "C" void RemovePendingAndStop(int signal) {
    RemovePending();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void HandleSignals() {
    static const bool installed = [] {
#ifdef _WIN32
        const int signals[] = {SIGINT, SIGTERM};
#else
        const int signals[] = {SIGINT, SIGTERM, SIGHUP};
        // A file-size limit is then a failed write like any other, reported and cleaned up.
        std::signal(SIGXFSZ, SIG_IGN);
#endif
        // A signal the caller ignores stays ignored: a run started in the background with
        // Ctrl-C ignored must not die of it.
        for (int signal : signals) {
            if (std::signal(signal, RemovePendingAndStop) == SIG_IGN)
                std::signal(signal, SIG_IGN);
        }
        return true;
    }();
    (void)installed;
}

void SetPending(const std::string &path) {
    HavePending = 0;
    if (path.size() >= sizeof PendingPath)
        return;
    path.copy(PendingPath, path.size());
    PendingPath[path.size()] = '\0';
    HavePending = 1;
}

// The regular file that the finished file replaces, or the new name it takes: a symbolic link
// is followed, so that it stays and its target is replaced. Empty for a name that is written
// straight: a device, a FIFO, a terminal, an open descriptor's name (/dev/stdout,
// /proc/self/fd/N), or anything else that is not a regular file. `status` is the replaced
// file's, or not found.
std::string ReplacedPath(const std::string &name, fs::file_status &status) {
    fs::path path = name;
    for (int hop = 0; hop < 40; ++hop) {
        const std::string text = path.string();
        if (text.starts_with("/dev/") || text.starts_with("/proc/"))
            return {};
        std::error_code error;
        status = fs::symlink_status(path, error);
        if (status.type() == fs::file_type::not_found)
            return text;
        if (error)
            ThrowIoError(error.value(), "create", name);
        if (fs::is_regular_file(status))
            return text;
        if (!fs::is_symlink(status))
            return {};
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            ThrowIoError(error.value(), "create", name);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return {}; // a loop of links: opening it reports that
}

// A name in the folder of the file it replaces, so that the rename stays on one file system;
// hidden, and ending unlike an SVF file, so that nothing takes it for one.
std::string TemporaryName(const std::string &target, unsigned attempt) {
    const fs::path path = target;
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
#ifdef _WIN32
    const auto process = _getpid();
#else
    const auto process = getpid();
#endif
    // Cut long names short, so that the temporary name is never the one that is too long.
    const std::string base = path.filename().string().substr(0, 100);
    const std::string name =
        "." + base + "." + std::to_string(process) + "-" +
        std::to_string((static_cast<unsigned long long>(tick) + attempt) % 1000000007ull) + ".tmp";
    return (path.parent_path() / name).string();
}

// Creates the file, failing where it exists: no other run's file is ever taken over.
std::FILE *CreateNew(const std::string &path) {
#ifdef _WIN32
    // Deletable while open, so that a stopped run can still remove it.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS            ? EEXIST
                : error == ERROR_PATH_NOT_FOUND       ? ENOENT
                : error == ERROR_ACCESS_DENIED        ? EACCES
                : error == ERROR_FILENAME_EXCED_RANGE ? ENAMETOOLONG
                                                      : EIO;
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
#else
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
#endif
    if (descriptor < 0)
        return nullptr;
    std::FILE *file = fdopen(descriptor, "wb");
    if (!file) {
        const int error = errno;
        close(descriptor);
        errno = error;
    }
    return file;
}

bool ReplaceFile(const std::string &temporary, const std::string &target) {
#ifdef _WIN32
    if (MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    return std::rename(temporary.c_str(), target.c_str()) == 0;
#endif
}

bool Writable(const std::string &path) {
#ifdef _WIN32
    return _access(path.c_str(), 2) == 0 || errno == ENOENT;
#else
    return access(path.c_str(), W_OK) == 0 || errno == ENOENT;
#endif
}

} // namespace

SvfFile::SvfFile(const std::string &name)
    : name_(name), buffer_(std::make_unique_for_overwrite<char[]>(BufferSize)) {
    fs::file_status replaced;
    // Here rather than in the list: the lookup also gives the replaced file's status.
    // cppcheck-suppress useInitializationList
    target_ = ReplacedPath(name, replaced);
    HandleSignals();
    errno = 0;
    if (target_.empty()) {
        // Binary, so that no platform turns the CR LF line ends into anything else.
        file_ = std::fopen(name.c_str(), "wb");
    } else {
        // A file the user may not write is not replaced either.
        if (!Writable(target_))
            ThrowIoError(errno, "create", name_);
        file_ = nullptr;
        for (unsigned attempt = 0; !file_ && attempt < 100; ++attempt) {
            temporary_ = TemporaryName(target_, attempt);
            SetPending(temporary_);
            file_ = CreateNew(temporary_);
            if (!file_ && errno != EEXIST)
                break;
        }
        // The new file gets the permissions of the one it replaces; a new name keeps those
        // that creating it gave, as for any new file.
        std::error_code ignored;
        if (file_ && fs::is_regular_file(replaced))
            fs::permissions(temporary_, replaced.permissions(), ignored);
    }
    if (!file_) {
        const int error = errno;
        HavePending = 0;
        ThrowIoError(error, "create", name_);
    }
    // This buffer is the only one, so that each write of it is checked.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    next_ = buffer_.get();
    end_ = next_ + BufferSize;
}

SvfFile::~SvfFile() {
    if (!file_)
        return;
    std::fclose(file_);
    if (!temporary_.empty()) {
        RemovePending();
        HavePending = 0;
    }
}

void SvfFile::WriteLine(std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces)
        Append(piece);
    Append("\r\n");
}

void SvfFile::Append(std::string_view bytes) {
    while (bytes.size() > static_cast<std::size_t>(end_ - next_)) {
        const std::size_t part = static_cast<std::size_t>(end_ - next_);
        std::memcpy(next_, bytes.data(), part);
        next_ = end_;
        bytes.remove_prefix(part);
        Flush();
    }
    std::memcpy(next_, bytes.data(), bytes.size());
    next_ += bytes.size();
}

void SvfFile::Flush() {
    if (!file_)
        throw std::logic_error("SVF file written after it was closed: " + name_);
    const std::size_t size = static_cast<std::size_t>(next_ - buffer_.get());
    errno = 0;
    if (std::fwrite(buffer_.get(), 1, size, file_) != size)
        ThrowIoError(errno, "write", name_);
    next_ = buffer_.get();
}

// Only a file that was written whole and closed without error takes the output's name, so a
// failure or a stop leaves an existing file as it was.
void SvfFile::Close() {
    Flush();
    std::FILE *file = file_;
    file_ = nullptr;
    // No space is left, so every later line reaches Flush and is refused there.
    end_ = next_;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    const int closeError = errno;
    if (temporary_.empty()) {
        if (!closed)
            ThrowIoError(closeError, "close", name_);
        return;
    }
    errno = 0;
    if (closed && ReplaceFile(temporary_, target_)) {
        HavePending = 0;
        return;
    }
    const int error = closed ? errno : closeError;
    RemovePending();
    HavePending = 0;
    ThrowIoError(error, closed ? "rename" : "close", name_);
}
