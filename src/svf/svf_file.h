// The SVF file being written, private to the SVF writer: its buffer and line writer over the
// output file that owns the file itself.
#pragma once

#include "base/output_file.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

// Created empty, filled line by line through one buffer, and closed once. Every failure of the
// system throws std::system_error. A file destroyed without Close() leaves an existing file of
// that name as it was (see OutputFile).
class SvfFile {
public:
    explicit SvfFile(const std::string &name);
    SvfFile(const SvfFile &) = delete;
    SvfFile &operator=(const SvfFile &) = delete;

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

    OutputFile output_;
    std::unique_ptr<char[]> buffer_;
    char *next_;
    char *end_;
};
