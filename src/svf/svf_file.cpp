#include "svf/svf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

std::FILE *SvfFile;
std::string SvfFileName;

// The file is unbuffered in stdio; this buffer is the only one, and each write of it is
// checked.
char Buffer[1 << 16];
std::size_t Filled;

[[noreturn]] void ThrowIoError(const char *operation) {
    throw std::system_error(errno ? errno : EIO, std::generic_category(),
                            std::string(operation) + " " + SvfFileName);
}

void WriteOut(const char *bytes, std::size_t size) {
    errno = 0;
    if (std::fwrite(bytes, 1, size, SvfFile) != size)
        ThrowIoError("write");
}

void FlushBuffer() {
    WriteOut(Buffer, Filled);
    Filled = 0;
}

} // namespace

void CreateSvfFile(const std::string &name) {
    SvfFileName = name;
    Filled = 0;
    errno = 0;
    // Binary, so that no platform turns the CR LF line ends into anything else.
    SvfFile = std::fopen(name.c_str(), "wb");
    if (!SvfFile)
        ThrowIoError("create");
    std::setvbuf(SvfFile, nullptr, _IONBF, 0);
}

void WriteSvfLine(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 2;
    for (std::string_view piece : pieces)
        size += piece.size();
    if (Filled + size > sizeof Buffer)
        FlushBuffer();
    if (size > sizeof Buffer) {
        for (std::string_view piece : pieces)
            WriteOut(piece.data(), piece.size());
        WriteOut("\r\n", 2);
        return;
    }
    for (std::string_view piece : pieces) {
        std::memcpy(Buffer + Filled, piece.data(), piece.size());
        Filled += piece.size();
    }
    Buffer[Filled++] = '\r';
    Buffer[Filled++] = '\n';
}

void WriteSvfLine(std::string_view text) {
    WriteSvfLine({text});
}

void CloseSvfFile() {
    FlushBuffer();
    errno = 0;
    std::FILE *file = SvfFile;
    SvfFile = nullptr;
    if (std::fclose(file) != 0)
        ThrowIoError("close");
}
