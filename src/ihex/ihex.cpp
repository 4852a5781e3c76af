#include "ihex/ihex.h"

#include "base/hex_digits.h"
#include "base/io_error.h"
#include "base/system_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

constexpr char LineFeed = 0x0A;
constexpr char CarriageReturn = 0x0D;
constexpr char EndOfText = 0x1A; // Ctrl-Z

// The longest record: a data record of 255 bytes. Anything longer fails, so a huge line is
// never held whole.
constexpr std::size_t MaxRecordLength = 11 + 2 * 255;

const char *FindByte(const char *from, const char *to, char byte) {
    const void *found = std::memchr(from, byte, static_cast<std::size_t>(to - from));
    return found ? static_cast<const char *>(found) : to;
}

// One record's fields as read so far, with its running checksum.
struct Record {
    std::string_view Line;
    std::uint8_t Sum;
};

// The pair at 1-based position p, cut short where the line ends.
// Inlined: it runs for every byte of every record.
[[gnu::always_inline]] inline bool ReadPair(Record &record, std::size_t position,
                                            std::uint8_t &value) {
    const std::string_view line = record.Line;
    if (position < line.size()) {
        // The common case, two digits, without going through a text.
        const int high = HexDigitValue(line[position - 1]);
        const int low = HexDigitValue(line[position]);
        if (high < 0 || low < 0)
            return false;
        value = static_cast<std::uint8_t>(high * 16 + low);
    } else if (ParseHexPair(position - 1 < line.size() ? line.substr(position - 1) : "", value)) {
        return false;
    }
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

// The line being read: only as much of it as a record can hold.
struct LineReader {
    LoadState State;
    char Line[MaxRecordLength];
    std::size_t Length;
    bool LineStarted; // a line exists once any byte of it, or its end, was read
    std::uint64_t LineNumber;
};

// Appends a stretch without line ends, dropping every CR; fails a line longer than any record.
const char *AppendToLine(LineReader &reader, const char *bytes, std::size_t size) {
    reader.LineStarted = reader.LineStarted || size > 0;
    char *line = reader.Line;
    if (reader.Length + size <= MaxRecordLength) {
        std::memcpy(line + reader.Length, bytes, size);
        reader.Length = static_cast<std::size_t>(
            std::remove(line + reader.Length, line + reader.Length + size, CarriageReturn) - line);
        return nullptr;
    }
    for (const char *c = bytes; c != bytes + size; ++c) {
        if (*c == CarriageReturn)
            continue;
        if (reader.Length == MaxRecordLength)
            return "line too long";
        line[reader.Length++] = *c;
    }
    return nullptr;
}

const char *FinishLine(LineReader &reader) {
    if (const char *reason = LoadRecord({reader.Line, reader.Length}, reader.State))
        return reason;
    ++reader.LineNumber;
    reader.Length = 0;
    reader.LineStarted = false;
    return nullptr;
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// Reads the whole file through the reader; returns the reason the first bad line fails.
const char *ReadRecords(std::FILE *file, const std::string &name, LineReader &reader) {
    constexpr std::size_t BufferSize = 1 << 16;
    const auto buffer = std::make_unique_for_overwrite<char[]>(BufferSize);
    while (true) {
        const std::size_t got = std::fread(buffer.get(), 1, BufferSize, file);
        if (got == 0) {
            if (std::ferror(file))
                ThrowIoError(errno, "read", name);
            break;
        }
        const char *end = buffer.get() + got;
        const char *stop = FindByte(buffer.get(), end, EndOfText);
        for (const char *next = buffer.get(); next != stop;) {
            const char *lineEnd = FindByte(next, stop, LineFeed);
            if (const char *reason =
                    AppendToLine(reader, next, static_cast<std::size_t>(lineEnd - next)))
                return reason;
            if (lineEnd == stop)
                break;
            if (const char *reason = FinishLine(reader))
                return reason;
            next = lineEnd + 1;
        }
        if (stop != end)
            break;
    }
    // A last line without its line end; a Ctrl-Z inside a line ends the text there too.
    return reader.LineStarted ? FinishLine(reader) : nullptr;
}

} // namespace

bool HexFileExists(const std::string &name) {
    // Every Windows folder holds its device names, and one typed as a HEX file (nul.hex,
    // con.hex) is no file the user has: reading it would read nothing, or wait for the console.
    if (IsDeviceName(name))
        return false;
    std::error_code error;
    const auto status = std::filesystem::status(SystemPath(name), error);
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (error)
        ThrowIoError(error.value(), "read", name);
    return !std::filesystem::is_directory(status);
}

HexLoadResult LoadHexFile(const std::string &name, MemoryImage &image, std::uint32_t memorySize) {
    std::memset(image.Data, 0xFF, sizeof image.Data);
    std::memset(image.Used, 0, sizeof image.Used);
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(OpenForReading(name));
    if (!file) {
        // Gone since it was looked for; anything else is a failure of the system.
        if (errno == ENOENT)
            return {.Outcome = HexLoadOutcome::NotFound};
        ThrowIoError(errno, "read", name);
    }
    LineReader reader{{image, 0, false}, {}, 0, false, 1};
    const char *failure = ReadRecords(file.get(), name, reader);
    if (std::fclose(file.release()) != 0)
        ThrowIoError(errno, "close", name);
    if (failure)
        return {.Outcome = HexLoadOutcome::BadRecord, .Line = reader.LineNumber, .Reason = failure};
    const void *beyond = std::memchr(image.Used + memorySize, 1, ImageSize - memorySize);
    if (beyond)
        return {.Outcome = HexLoadOutcome::BeyondMemory,
                .Address = static_cast<std::uint32_t>(static_cast<const std::uint8_t *>(beyond) -
                                                      image.Used),
                .MemorySize = memorySize};
    return {.Outcome = HexLoadOutcome::Loaded};
}

std::string DescribeHexFailure(const std::string &name, const HexLoadResult &result,
                               std::string_view memory) {
    if (result.Outcome == HexLoadOutcome::BadRecord)
        return "Bad HEX file: " + name + ", line " + std::to_string(result.Line) + ": " +
               std::string(result.Reason);
    const auto hex = [](std::uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
        return std::string(text);
    };
    // The size says which device the data was checked against, as the address alone cannot.
    return "Bad HEX file: " + name + ": data at " + hex(result.Address) +
           " is beyond the device's " + std::string(memory) + " (" + hex(result.MemorySize) +
           " bytes)";
}

std::string HexRecord(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> data) {
    std::string record = ":";
    std::uint8_t sum = 0;
    auto append = [&](std::uint8_t byte) {
        record += "0123456789ABCDEF"[byte >> 4];
        record += "0123456789ABCDEF"[byte & 0xF];
        sum = static_cast<std::uint8_t>(sum + byte);
    };
    for (std::uint8_t byte :
         {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
          static_cast<std::uint8_t>(offset), type})
        append(byte);
    for (std::uint8_t byte : data)
        append(byte);
    append(static_cast<std::uint8_t>(-sum));
    return record + "\r\n";
}
