// An output file being written, private to the output formats: its buffer and writers over
// the output file that owns the file itself.
#pragma once

#include "base/output_file.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

// Created empty, filled through one buffer, and closed once. Every failure of the system
// throws std::system_error. A file destroyed without Close() leaves an existing file of that
// name as it was (see OutputFile).
class BufferedFile {
public:
    explicit BufferedFile(const std::string &name);
    BufferedFile(const BufferedFile &) = delete;
    BufferedFile &operator=(const BufferedFile &) = delete;

    // A run writes hundreds of thousands of short pieces, so the common case of one that fits
    // the buffer is inlined at each call.
    void Append(std::string_view bytes) {
        // Through a local: a store through a char pointer may alias next_ itself, so the
        // compiler would reload it after every byte written.
        char *next = next_;
        if (bytes.size() > static_cast<std::size_t>(end_ - next))
            return AppendAcross(bytes);
        std::memcpy(next, bytes.data(), bytes.size());
        next_ = next + bytes.size();
    }

    // One text line; the writer adds its CR LF.
    void WriteLine(std::string_view text) {
        char *next = next_;
        if (text.size() + 2 > static_cast<std::size_t>(end_ - next))
            return WriteLine({text});
        std::memcpy(next, text.data(), text.size());
        next += text.size();
        next[0] = '\r';
        next[1] = '\n';
        next_ = next + 2;
    }
    // Room for up to ReserveLimit bytes at the returned place, written by the caller, who then
    // hands back where it stopped: for a piece put together in place. The buffer has that much
    // beyond its blocks, so that the file still goes out in whole blocks.
    static constexpr std::size_t ReserveLimit = 256;
    char *Reserve() const { return next_; }
    void Advance(char *to) {
        next_ = to;
        if (next_ >= end_)
            WriteBlock();
    }

    // One line from its pieces, without building a string first.
    void WriteLine(std::initializer_list<std::string_view> pieces);

    // Writes out what is buffered.
    void Flush();
    // Writes out what is buffered and closes the file, checking both. Nothing can be written
    // afterwards.
    void Close();

private:
    void AppendAcross(std::string_view bytes);
    // Writes out the full block and keeps what was put together beyond it.
    void WriteBlock();

    OutputFile output_;
    std::unique_ptr<char[]> buffer_;
    char *next_; // before end_, but while a piece is put together in place
    char *end_;
};
