#include "svf/svf_file.h"

#include "base/io_error.h"

#include <cerrno>
#include <stdexcept>

namespace {

// Large enough that the file goes out in a few dozen writes.
constexpr std::size_t BufferSize = 1 << 18;

} // namespace

SvfFile::SvfFile(const std::string &name)
    : name_(name), buffer_(std::make_unique_for_overwrite<char[]>(BufferSize)) {
    errno = 0;
    // Binary, so that no platform turns the CR LF line ends into anything else.
    file_ = std::fopen(name.c_str(), "wb");
    if (!file_)
        ThrowIoError(errno, "create", name_);
    // This buffer is the only one, so that each write of it is checked.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    next_ = buffer_.get();
    end_ = next_ + BufferSize;
}

SvfFile::~SvfFile() {
    if (file_)
        std::fclose(file_);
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

void SvfFile::Close() {
    Flush();
    std::FILE *file = file_;
    file_ = nullptr;
    // No space is left, so every later line reaches Flush and is refused there.
    end_ = next_;
    errno = 0;
    if (std::fclose(file) != 0)
        ThrowIoError(errno, "close", name_);
}
