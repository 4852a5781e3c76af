#include "formats/buffered_file.h"

namespace {

// Large enough that the file goes out in a few dozen writes.
constexpr std::size_t BufferSize = 1 << 18;

} // namespace

BufferedFile::BufferedFile(const std::string &name)
    : output_(name), buffer_(std::make_unique_for_overwrite<char[]>(BufferSize + ReserveLimit)),
      next_(buffer_.get()), end_(next_ + BufferSize) {}

void BufferedFile::WriteLine(std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces)
        Append(piece);
    Append("\r\n");
}

void BufferedFile::AppendAcross(std::string_view bytes) {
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

void BufferedFile::WriteBlock() {
    output_.Write(buffer_.get(), BufferSize);
    const auto beyond = static_cast<std::size_t>(next_ - end_);
    std::memmove(buffer_.get(), end_, beyond);
    next_ = buffer_.get() + beyond;
}

void BufferedFile::Flush() {
    output_.Write(buffer_.get(), static_cast<std::size_t>(next_ - buffer_.get()));
    next_ = buffer_.get();
}

void BufferedFile::Close() {
    Flush();
    // No space is left, so every later write reaches Flush and is refused there.
    end_ = next_;
    output_.Commit();
}
