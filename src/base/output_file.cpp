#include "base/output_file.h"

#include "base/io_error.h"
#include "base/output_file_system.h"
#include "base/system_path.h"

// MinGW-w64 has it too, for fdopen's partner close.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
using namespace output_system;

namespace output_system {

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

} // namespace output_system

namespace {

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

} // namespace

// ---------------------------------------------------------------------------------------------
// What the system does is in output_file_posix.cpp and output_file_win32.cpp, behind the few
// functions of output_file_system.h; the class below is the same on both.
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
