#include "ihex/ihex.h"

#include "base/hex_digits.h"
#include "base/input_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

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

constexpr std::uint64_t AddressSpaceEnd = std::uint64_t{1} << 32;

// The base that the last address record set. Under a segment base (type 02) an offset wraps
// within its 64 KiB segment; under a linear base (type 04) it runs on past 64 KiB.
struct LoadState {
    MappedFile &File;
    // A file of one memory ends where its image does; one of the whole map, at 4 GiB.
    std::uint64_t AddressLimit;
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
            const std::uint64_t address =
                std::uint64_t{state.Base} + (state.LinearBase ? offset + i : (offset + i) & 0xFFFF);
            if (address >= state.AddressLimit)
                return "address out of range";
            StoreByte(state.File, static_cast<std::uint32_t>(address), byte);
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

// Feeds a stretch of the file to the reader; `ended` is set where a Ctrl-Z ends the text.
const char *ReadStretch(LineReader &reader, const char *begin, const char *end, bool &ended) {
    const char *stop = FindByte(begin, end, EndOfText);
    ended = stop != end;
    for (const char *next = begin; next != stop;) {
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
    return nullptr;
}

// Reads the rest of the file through the reader; returns the reason the first bad line fails.
const char *ReadRecords(std::FILE *file, const std::string &name, std::string_view start,
                        LineReader &reader) {
    bool ended = false;
    // An empty view may have no bytes to point at, and memchr takes no null pointer.
    if (!start.empty()) {
        if (const char *reason =
                ReadStretch(reader, start.data(), start.data() + start.size(), ended))
            return reason;
    }
    constexpr std::size_t BufferSize = 1 << 16;
    const auto buffer = std::make_unique_for_overwrite<char[]>(BufferSize);
    while (!ended) {
        const std::size_t got = ReadInputBytes(file, buffer.get(), BufferSize, name);
        if (got == 0)
            break;
        if (const char *reason = ReadStretch(reader, buffer.get(), buffer.get() + got, ended))
            return reason;
    }
    // A last line without its line end; a Ctrl-Z inside a line ends the text there too.
    return reader.LineStarted ? FinishLine(reader) : nullptr;
}

} // namespace

HexRecordFailure ReadHexRecords(std::FILE *file, const std::string &name, std::string_view start,
                                MappedFile &map) {
    const std::uint64_t limit = map.WholeMap ? AddressSpaceEnd : ImageSize;
    LineReader reader{{map, limit, 0, false}, {}, 0, false, 1};
    const char *reason = ReadRecords(file, name, start, reader);
    return {.Line = reason ? reader.LineNumber : 0, .Reason = reason ? reason : ""};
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
