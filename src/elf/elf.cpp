#include "elf/elf.h"

#include <algorithm>

namespace {

// The fields of the 32-bit ELF header, program header and section header that the reader
// uses, by offset.
constexpr std::size_t HeaderSize = 52;
constexpr std::size_t ClassOffset = 4;
constexpr std::size_t DataOffset = 5;
constexpr std::size_t TypeOffset = 16;
constexpr std::size_t MachineOffset = 18;
constexpr std::size_t ProgramHeaderOffset = 28;
constexpr std::size_t SectionHeaderOffset = 32;
constexpr std::size_t ProgramHeaderSizeOffset = 42;
constexpr std::size_t ProgramHeaderCountOffset = 44;
constexpr std::size_t SectionHeaderSizeOffset = 46;
constexpr std::size_t SectionHeaderCountOffset = 48;
constexpr std::size_t SectionNamesIndexOffset = 50;
constexpr std::size_t ProgramHeaderSize = 32;
constexpr std::size_t SegmentTypeOffset = 0;
constexpr std::size_t SegmentFileOffset = 4;
constexpr std::size_t SegmentPhysicalAddressOffset = 12;
constexpr std::size_t SegmentFileSizeOffset = 16;
constexpr std::size_t SectionHeaderSize = 40;
constexpr std::size_t SectionNameOffset = 0;
constexpr std::size_t SectionTypeOffset = 4;
constexpr std::size_t SectionFileOffset = 16;
constexpr std::size_t SectionFileSizeOffset = 20;

constexpr std::uint8_t Class32 = 1;
constexpr std::uint8_t LittleEndian = 1;
constexpr std::uint16_t Executable = 2;
constexpr std::uint16_t MachineAvr = 83;
constexpr std::uint32_t Loadable = 1;
constexpr std::uint32_t NoteSection = 7;

constexpr std::string_view DeviceNoteSection = ".note.gnu.avr.deviceinfo";
constexpr std::string_view NoteCutShort = "the device note .note.gnu.avr.deviceinfo is cut short";
constexpr std::string_view NoteMalformed = "the device note .note.gnu.avr.deviceinfo is malformed";

using Bytes = std::span<const std::uint8_t>;

// Callers check that the field lies inside the file.
std::uint16_t Read16(Bytes bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t Read32(Bytes bytes, std::size_t at) {
    return static_cast<std::uint32_t>(Read16(bytes, at)) |
           static_cast<std::uint32_t>(Read16(bytes, at + 2)) << 16;
}

bool Refuse(std::string_view &reason, std::string_view why) {
    reason = why;
    return false;
}

// The `size` bytes at `offset`, or false where they run past the end.
bool Stretch(Bytes file, std::uint64_t offset, std::uint64_t size, Bytes &bytes) {
    if (offset > file.size() || size > file.size() - offset)
        return false;
    bytes = file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    return true;
}

// The physical address is where the bytes go: .data's initial values sit in flash after
// .text, though the segment runs at its RAM address.
bool ReadSegment(Bytes file, Bytes header, MappedFile &map, std::string_view &reason) {
    if (Read32(header, SegmentTypeOffset) != Loadable)
        return true;
    Bytes bytes;
    if (!Stretch(file, Read32(header, SegmentFileOffset), Read32(header, SegmentFileSizeOffset),
                 bytes))
        return Refuse(reason, "a segment runs past the end of the file");
    const std::uint64_t address = Read32(header, SegmentPhysicalAddressOffset);
    if (address + bytes.size() > std::uint64_t{NoAddress} + 1)
        return Refuse(reason, "a segment runs past the end of the address space");
    for (std::size_t i = 0; i < bytes.size(); ++i)
        StoreByte(map, static_cast<std::uint32_t>(address + i), bytes[i]);
    return true;
}

// avr-libc's start-up code writes the note: owner "AVR", type 1, and a description of six
// words (where flash, RAM and EEPROM start and how big they are), then a table of offsets whose
// first word is its own size in bytes and whose second is where the device's name starts in
// the strings that follow the table.
constexpr std::uint8_t NoteOwner[] = {'A', 'V', 'R', '\0'};
constexpr std::uint32_t DeviceInfoType = 1;
constexpr std::size_t NoteHeaderSize = 12;
constexpr std::size_t OffsetTableAt = 24;

bool ReadDeviceNote(Bytes note, std::string &device, std::string_view &reason) {
    if (note.size() < NoteHeaderSize)
        return Refuse(reason, NoteCutShort);
    // The owner's name is padded to whole words.
    const std::uint64_t ownerSize = Read32(note, 0);
    Bytes description;
    if (!Stretch(note, NoteHeaderSize + (ownerSize + 3) / 4 * 4, Read32(note, 4), description))
        return Refuse(reason, NoteCutShort);
    const Bytes owner = note.subspan(NoteHeaderSize, static_cast<std::size_t>(ownerSize));
    if (!std::ranges::equal(owner, NoteOwner) || Read32(note, 8) != DeviceInfoType ||
        description.size() < OffsetTableAt + 8)
        return Refuse(reason, NoteMalformed);
    const std::uint64_t tableSize = Read32(description, OffsetTableAt);
    if (tableSize < 8 || tableSize > description.size() - OffsetTableAt)
        return Refuse(reason, NoteMalformed);
    const Bytes strings = description.subspan(OffsetTableAt + static_cast<std::size_t>(tableSize));
    const std::uint64_t nameAt = Read32(description, OffsetTableAt + 4);
    if (nameAt >= strings.size())
        return Refuse(reason, NoteMalformed);
    const Bytes name = strings.subspan(static_cast<std::size_t>(nameAt));
    // The name goes into a message: printable ASCII only, as every device's is.
    const auto end =
        std::ranges::find_if_not(name, [](std::uint8_t byte) { return byte > ' ' && byte < 0x7F; });
    if (end == name.begin() || end == name.end() || *end != '\0')
        return Refuse(reason, NoteMalformed);
    device.assign(name.begin(), end);
    return true;
}

// Whether the NUL-ended string at `at` is the text.
bool NamedAs(Bytes names, std::uint64_t at, std::string_view text) {
    return at <= names.size() && names.size() - at > text.size() &&
           std::ranges::equal(names.subspan(static_cast<std::size_t>(at), text.size()), text) &&
           names[static_cast<std::size_t>(at + text.size())] == '\0';
}

// The note lies in no segment, so it is found among the sections, by its name.
bool ReadDeviceName(Bytes file, std::string &device, std::string_view &reason) {
    const std::uint64_t count = Read16(file, SectionHeaderCountOffset);
    if (count == 0)
        return true;
    const std::uint64_t headerSize = Read16(file, SectionHeaderSizeOffset);
    if (headerSize < SectionHeaderSize)
        return Refuse(reason, "section headers too short");
    Bytes headers;
    if (!Stretch(file, Read32(file, SectionHeaderOffset), count * headerSize, headers))
        return Refuse(reason, "truncated: the section headers run past the end of the file");
    const auto header = [&](std::uint64_t n) {
        return headers.subspan(static_cast<std::size_t>(n * headerSize), SectionHeaderSize);
    };
    const auto contents = [&](std::uint64_t n, Bytes &bytes) {
        return Stretch(file, Read32(header(n), SectionFileOffset),
                       Read32(header(n), SectionFileSizeOffset), bytes);
    };
    // A file without section names gives index 0, whose section header is empty: no name.
    const std::uint64_t namesIndex = Read16(file, SectionNamesIndexOffset);
    if (namesIndex >= count)
        return Refuse(reason, "malformed section headers");
    Bytes names;
    if (!contents(namesIndex, names))
        return Refuse(reason, "truncated: the section names run past the end of the file");
    for (std::uint64_t n = 0; n < count; ++n) {
        if (!NamedAs(names, Read32(header(n), SectionNameOffset), DeviceNoteSection))
            continue;
        Bytes note;
        if (Read32(header(n), SectionTypeOffset) != NoteSection)
            return Refuse(reason, NoteMalformed);
        if (!contents(n, note))
            return Refuse(reason, NoteCutShort);
        return ReadDeviceNote(note, device, reason);
    }
    return true;
}

} // namespace

bool ReadElf(Bytes file, MappedFile &map, std::string &device, std::string_view &reason) {
    device.clear();
    if (file.size() < ElfMagic.size() ||
        !std::equal(ElfMagic.begin(), ElfMagic.end(), file.begin()))
        return Refuse(reason, "not an ELF file");
    if (file.size() < HeaderSize)
        return Refuse(reason, "truncated: shorter than an ELF header");
    if (file[ClassOffset] != Class32)
        return Refuse(reason, "not a 32-bit file (avr-gcc writes 32-bit ELF)");
    if (file[DataOffset] != LittleEndian)
        return Refuse(reason, "not little-endian");
    if (Read16(file, TypeOffset) != Executable)
        return Refuse(reason, "not an executable (a linked program)");
    if (Read16(file, MachineOffset) != MachineAvr)
        return Refuse(reason, "built for another machine, not AVR");
    const std::uint64_t count = Read16(file, ProgramHeaderCountOffset);
    const std::uint64_t headerSize = Read16(file, ProgramHeaderSizeOffset);
    if (count != 0 && headerSize < ProgramHeaderSize)
        return Refuse(reason, "program headers too short");
    Bytes headers;
    if (!Stretch(file, Read32(file, ProgramHeaderOffset), count * headerSize, headers))
        return Refuse(reason, "truncated: the program headers run past the end of the file");
    for (std::uint64_t n = 0; n < count; ++n) {
        const auto header =
            headers.subspan(static_cast<std::size_t>(n * headerSize), ProgramHeaderSize);
        if (!ReadSegment(file, header, map, reason))
            return false;
    }
    return ReadDeviceName(file, device, reason);
}
