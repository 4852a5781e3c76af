#include "svf/svf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <system_error>

namespace {

std::FILE *SvfFile;
std::string SvfFileName;

// The file is unbuffered in stdio; this buffer is the only one, and each write of it is
// checked.
char Buffer[1 << 18];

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
    WriteOut(Buffer, static_cast<std::size_t>(SvfBuffer.Next - Buffer));
    SvfBuffer.Next = Buffer;
}

} // namespace

SvfBufferSpace SvfBuffer = {Buffer, Buffer};

void CreateSvfFile(const std::string &name) {
    SvfFileName = name;
    errno = 0;
    // Binary, so that no platform turns the CR LF line ends into anything else.
    SvfFile = std::fopen(name.c_str(), "wb");
    if (!SvfFile)
        ThrowIoError("create");
    std::setvbuf(SvfFile, nullptr, _IONBF, 0);
    SvfBuffer = {Buffer, Buffer + sizeof Buffer};
}

void WriteSvfLine(std::initializer_list<std::string_view> pieces) {
    const std::size_t size =
        std::accumulate(pieces.begin(), pieces.end(), std::size_t{2},
                        [](std::size_t sum, std::string_view piece) { return sum + piece.size(); });
    if (size > static_cast<std::size_t>(SvfBuffer.End - SvfBuffer.Next))
        FlushBuffer();
    if (size > sizeof Buffer) {
        for (std::string_view piece : pieces)
            WriteOut(piece.data(), piece.size());
        WriteOut("\r\n", 2);
        return;
    }
    for (std::string_view piece : pieces) {
        std::memcpy(SvfBuffer.Next, piece.data(), piece.size());
        SvfBuffer.Next += piece.size();
    }
    *SvfBuffer.Next++ = '\r';
    *SvfBuffer.Next++ = '\n';
}

void CloseSvfFile() {
    FlushBuffer();
    errno = 0;
    std::FILE *file = SvfFile;
    SvfFile = nullptr;
    SvfBuffer = {Buffer, Buffer};
    if (std::fclose(file) != 0)
        ThrowIoError("close");
}
