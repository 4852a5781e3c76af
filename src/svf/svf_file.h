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
// system throws std::system_error. A file that is destroyed without Close() is abandoned: its
// buffered lines are never written.
class SvfFile {
public:
    explicit SvfFile(const std::string &name);
    SvfFile(const SvfFile &) = delete;
    SvfFile &operator=(const SvfFile &) = delete;
    ~SvfFile();

    // One line; the writer adds its CR LF. A run writes hundreds of thousands of short lines,
    // so the common case of a line that fits the buffer is inlined at each call.
    void WriteLine(std::string_view text) {
        if (text.size() + 2 > static_cast<std::size_t>(end_ - next_))
            return WriteLine({text});
        std::memcpy(next_, text.data(), text.size());
        next_ += text.size();
        *next_++ = '\r';
        *next_++ = '\n';
    }
    // One line from its pieces, without building a string first.
    void WriteLine(std::initializer_list<std::string_view> pieces);

    // Writes out what is buffered and closes the file, checking both. Nothing can be written
    // afterwards.
    void Close();

private:
    void Append(std::string_view bytes);
    void Flush();

    std::string name_;
    std::FILE *file_;
    std::unique_ptr<char[]> buffer_;
    char *next_;
    char *end_;
};
