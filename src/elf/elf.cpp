#include "elf/elf.h"

#include <algorithm>

namespace {

// The fields of the 32-bit ELF header and program header that the reader uses, by offset.
constexpr std::size_t HeaderSize = 52;
constexpr std::size_t ClassOffset = 4;
constexpr std::size_t DataOffset = 5;
constexpr std::size_t TypeOffset = 16;
constexpr std::size_t MachineOffset = 18;
constexpr std::size_t ProgramHeaderOffset = 28;
constexpr std::size_t ProgramHeaderSizeOffset = 42;
constexpr std::size_t ProgramHeaderCountOffset = 44;
constexpr std::size_t ProgramHeaderSize = 32;
constexpr std::size_t SegmentTypeOffset = 0;
constexpr std::size_t SegmentFileOffset = 4;
constexpr std::size_t SegmentPhysicalAddressOffset = 12;
constexpr std::size_t SegmentFileSizeOffset = 16;

constexpr std::uint8_t Class32 = 1;
constexpr std::uint8_t LittleEndian = 1;
constexpr std::uint16_t Executable = 2;
constexpr std::uint16_t MachineAvr = 83;
constexpr std::uint32_t Loadable = 1;

// Callers check that the field lies inside the file.
std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(Read16(bytes, at)) |
           static_cast<std::uint32_t>(Read16(bytes, at + 2)) << 16;
}

bool Refuse(std::string_view &reason, std::string_view why) {
    reason = why;
    return false;
}

// The physical address is where the bytes go: .data's initial values sit in flash after
// .text, though the segment runs at its RAM address.
bool ReadSegment(std::span<const std::uint8_t> file, std::span<const std::uint8_t> header,
                 MappedFile &map, std::string_view &reason) {
    if (Read32(header, SegmentTypeOffset) != Loadable)
        return true;
    const std::uint64_t offset = Read32(header, SegmentFileOffset);
    const std::uint64_t size = Read32(header, SegmentFileSizeOffset);
    if (offset > file.size() || size > file.size() - offset)
        return Refuse(reason, "a segment runs past the end of the file");
    const std::uint64_t address = Read32(header, SegmentPhysicalAddressOffset);
    if (address + size > std::uint64_t{NoAddress} + 1)
        return Refuse(reason, "a segment runs past the end of the address space");
    const auto bytes =
        file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        StoreByte(map, static_cast<std::uint32_t>(address + i), bytes[i]);
    return true;
}

} // namespace

bool ReadElf(std::span<const std::uint8_t> file, MappedFile &map, std::string_view &reason) {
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
    const std::uint64_t headers = Read32(file, ProgramHeaderOffset);
    const std::uint64_t count = Read16(file, ProgramHeaderCountOffset);
    const std::uint64_t headerSize = Read16(file, ProgramHeaderSizeOffset);
    if (count != 0 && headerSize < ProgramHeaderSize)
        return Refuse(reason, "program headers too short");
    if (headers > file.size() || count * headerSize > file.size() - headers)
        return Refuse(reason, "truncated: the program headers run past the end of the file");
    for (std::uint64_t n = 0; n < count; ++n) {
        const auto header =
            file.subspan(static_cast<std::size_t>(headers + n * headerSize), ProgramHeaderSize);
        if (!ReadSegment(file, header, map, reason))
            return false;
    }
    return true;
}
