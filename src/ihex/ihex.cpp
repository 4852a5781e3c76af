#include "ihex/ihex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

MemoryImage FlashImage;
MemoryImage EepromImage;

namespace {

constexpr char LineFeed = 0x0A;
constexpr char CarriageReturn = 0x0D;
constexpr char EndOfText = 0x1A; // Ctrl-Z

// The longest record: a data record of 255 bytes. Anything longer fails, so a huge line is
// never held whole.
constexpr std::size_t MaxRecordLength = 11 + 2 * 255;

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One record's fields as read so far, with its running checksum.
struct Record {
    std::string_view Line;
    std::uint8_t Sum;
};

// The pair at 1-based position p, cut short where the line ends.
bool ReadPair(Record &record, std::size_t position, std::uint8_t &value) {
    std::string_view pair = position - 1 < record.Line.size() ? record.Line.substr(position - 1, 2)
                                                              : std::string_view{};
    if (ParseHexPair(pair, value))
        return false;
    record.Sum = static_cast<std::uint8_t>(record.Sum + value);
    return true;
}

// The base that the last address record set. Under a segment base (type 02) an offset wraps
// within its 64 KiB segment; under a linear base (type 04) it runs on past 64 KiB.
struct LoadState {
    MemoryImage &Image;
    std::uint32_t Base;
    bool LinearBase;
};

// The 16-bit value of a type 02 or 04 record, or false where the record is not one.
bool ReadBaseRecord(Record &record, std::uint8_t count, std::uint32_t &value) {
    std::uint8_t high, low, checksum;
    if (record.Line.size() != 15 || count != 2 || !ReadPair(record, 10, high) ||
        !ReadPair(record, 12, low) || !ReadPair(record, 14, checksum) || record.Sum != 0)
        return false;
    value = high * 256u + low;
    return true;
}

// Checks one line and stores its data; returns the reason it fails, or nullptr.
const char *LoadRecord(std::string_view line, LoadState &state) {
    if (line.size() < 6 || line[0] != ':')
        return "not a record";
    Record record{line, 0};
    std::uint8_t count, addressHigh, addressLow, type;
    if (!ReadPair(record, 2, count) || !ReadPair(record, 4, addressHigh) ||
        !ReadPair(record, 6, addressLow) || !ReadPair(record, 8, type))
        return "bad hex digits";
    const std::uint32_t offset = addressHigh * 256u + addressLow;
    std::uint8_t checksum;

    switch (type) {
    case 0x00:
        if (line.size() != 11 + 2u * count)
            return "wrong length";
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t byte;
            if (!ReadPair(record, 10 + 2 * i, byte))
                return "bad hex digits";
            const std::uint32_t address =
                state.Base + (state.LinearBase ? offset + i : (offset + i) & 0xFFFF);
            if (address >= ImageSize)
                return "address out of range";
            state.Image.Data[address] = byte;
            state.Image.Used[address] = 1;
        }
        if (!ReadPair(record, 10 + 2u * count, checksum))
            return "bad hex digits";
        break;
    case 0x01:
        if (line.size() != 11 || count != 0)
            return "wrong length";
        if (!ReadPair(record, 10, checksum))
            return "bad hex digits";
        break;
    case 0x02:
    case 0x04: {
        std::uint32_t value;
        if (!ReadBaseRecord(record, count, value))
            return "bad address record";
        state.LinearBase = type == 0x04;
        state.Base = state.LinearBase ? value << 16 : value << 4;
        return nullptr;
    }
    case 0x03:
    case 0x05:
        // Start addresses mean nothing to a programmer; they are checked and passed over.
        if (line.size() != 11 + 2 * 4 || count != 4)
            return "wrong length";
        for (std::size_t position = 10; position <= 18; position += 2) {
            if (!ReadPair(record, position, checksum))
                return "bad hex digits";
        }
        break;
    default:
        return "unsupported record type";
    }
    return record.Sum == 0 ? nullptr : "checksum";
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

[[noreturn]] void ThrowIoError(const char *operation, const std::string &name) {
    throw std::system_error(errno, std::generic_category(), std::string(operation) + " " + name);
}

} // namespace

bool ParseHexPair(std::string_view text, std::uint8_t &byte) {
    if (text.empty() || text.size() > 2)
        return true;
    int value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return true;
        value = value * 16 + digit;
    }
    byte = static_cast<std::uint8_t>(value);
    return false;
}

bool HexFileExists(const std::string &name) {
    std::error_code error;
    const auto status = std::filesystem::status(name, error);
    return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

void LoadHexFile(const std::string &name, MemoryImage &image) {
    image.Status = ImageFailed;
    image.FailedLine = 0;
    image.FailReason = {};
    if (!HexFileExists(name))
        return;
    std::memset(image.Data, 0xFF, sizeof image.Data);
    std::memset(image.Used, 0, sizeof image.Used);

    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
    if (!file)
        ThrowIoError("read", name);

    LoadState state{image, 0, false};
    char line[MaxRecordLength];
    std::size_t length = 0;
    std::uint32_t lineNumber = 1;
    bool lineStarted = false; // a line exists once any byte of it, or its end, was read
    bool textEnded = false;
    static char buffer[1 << 16];
    const char *failure = nullptr;

    auto finishLine = [&] {
        failure = LoadRecord({line, length}, state);
        if (failure) {
            image.FailedLine = lineNumber;
            image.FailReason = failure;
        }
        ++lineNumber;
        length = 0;
        lineStarted = false;
    };

    while (!textEnded && !failure) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        if (got == 0) {
            if (std::ferror(file.get()))
                ThrowIoError("read", name);
            break;
        }
        for (std::size_t i = 0; i < got && !failure; ++i) {
            const char c = buffer[i];
            if (c == EndOfText) {
                textEnded = true;
                break;
            }
            if (c == LineFeed) {
                finishLine();
                continue;
            }
            lineStarted = true;
            if (c == CarriageReturn)
                continue;
            if (length == MaxRecordLength) {
                failure = "line too long";
                image.FailedLine = lineNumber;
                image.FailReason = failure;
                break;
            }
            line[length++] = c;
        }
    }
    // A last line without its line end; a Ctrl-Z inside a line ends it there too.
    if (!failure && lineStarted)
        finishLine();
    if (std::fclose(file.release()) != 0)
        ThrowIoError("close", name);
    if (!failure)
        image.Status = ImageLoaded;
}
