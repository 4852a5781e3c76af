// The SVF file being written: the one owner of the output, private to the SVF writer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

// Created empty, filled line by line through one buffer, and closed once. Every failure of the
// system throws std::system_error.
//
// A regular file, or a new name, is written as a temporary file beside it that Close() renames
// over it, so that a player never finds half a file under the output's name. A file destroyed
// without Close(), or stopped by SIGINT, SIGTERM or SIGHUP, is removed and leaves an existing
// file as it was. Anything else (a device, a FIFO, a terminal, /dev/stdout) is written straight.
class SvfFile {
public:
    explicit SvfFile(const std::string &name);
    SvfFile(const SvfFile &) = delete;
    SvfFile &operator=(const SvfFile &) = delete;
    ~SvfFile();

    // One line; the writer adds its CR LF. A run writes hundreds of thousands of short lines,
    // so the common case of a line that fits the buffer is inlined at each call.
    void WriteLine(std::string_view text) {
        // Through a local: a store through a char pointer may alias next_ itself, so the
        // compiler would reload it after every byte written.
        char *next = next_;
        if (text.size() + 2 > static_cast<std::size_t>(end_ - next))
            return WriteLine({text});
        std::memcpy(next, text.data(), text.size());
        next += text.size();
        next[0] = '\r';
        next[1] = '\n';
        next_ = next + 2;
    }
    // One line from its pieces, without building a string first.
    void WriteLine(std::initializer_list<std::string_view> pieces);

    // Writes out what is buffered and closes the file, checking both. Nothing can be written
    // afterwards.
    void Close();

private:
    void Append(std::string_view bytes);
    void Flush();

    std::string name_;      // as given: every report names it
    std::string target_;    // the file that Close() replaces; empty when written straight
    std::string temporary_; // the file being written when it is not target_ itself
    std::FILE *file_;
    std::unique_ptr<char[]> buffer_;
    char *next_;
    char *end_;
};
