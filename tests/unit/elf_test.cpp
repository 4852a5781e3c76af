#include "base/device.h"
#include "elf/elf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes &bytes, std::size_t at, std::uint32_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

void Put32(Bytes &bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

struct Segment {
    std::uint32_t Type; // 1: loadable
    std::uint32_t VirtualAddress;
    std::uint32_t PhysicalAddress;
    Bytes Data;
};

// The field offsets of the 32-bit ELF header and program header.
constexpr std::size_t Phoff = 28, Phentsize = 42, Phnum = 44, PhSize = 32;

// An executable for AVR as avr-gcc links one: the header, the program headers right after it,
// then each segment's bytes in turn.
Bytes ElfFile(const std::vector<Segment> &segments) {
    Bytes file(52 + PhSize * segments.size());
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), file.begin());
    Put16(file, 16, 2);  // executable
    Put16(file, 18, 83); // AVR
    Put32(file, 20, 1);
    Put32(file, Phoff, 52);
    Put16(file, 40, 52);
    Put16(file, Phentsize, PhSize);
    Put16(file, Phnum, static_cast<std::uint32_t>(segments.size()));
    for (std::size_t n = 0; n < segments.size(); ++n) {
        const Segment &segment = segments[n];
        const std::size_t header = 52 + PhSize * n;
        Put32(file, header, segment.Type);
        Put32(file, header + 4, static_cast<std::uint32_t>(file.size()));
        Put32(file, header + 8, segment.VirtualAddress);
        Put32(file, header + 12, segment.PhysicalAddress);
        Put32(file, header + 16, static_cast<std::uint32_t>(segment.Data.size()));
        Put32(file, header + 20, static_cast<std::uint32_t>(segment.Data.size()));
        file.insert(file.end(), segment.Data.begin(), segment.Data.end());
    }
    return file;
}

// .text at 0, .data's initial values after it (run at RAM address 0x802000), the EEPROM, the
// fuses, the lock byte and the signature of an ATxmega128A1.
const std::vector<Segment> Build = {
    {1, 0, 0, {0x0C, 0x94, 0x34, 0x00}},
    {1, 0x802000, 4, {0x11, 0x22}},
    {1, 0x810000, 0x810000, {0xE0, 0xE1}},
    {1, 0x820000, 0x820000, {0xA5, 0x00, 0xFC, 0x00, 0xFF, 0xF7}},
    {1, 0x830000, 0x830000, {0xBF}},
    {1, 0x840000, 0x840000, {0x4C, 0x97, 0x1E}},
};

MemoryImage Flash;
MemoryImage Eeprom;

struct Loaded {
    bool Read;
    std::string Reason;
    MappedFile Map;
    std::string Device = {};
};

Loaded Load(const Bytes &file) {
    Loaded loaded{false,
                  "",
                  {.Low = &Flash,
                   .LowSize = FlashSize(Xmega128A1),
                   .WholeMap = true,
                   .EepromPart = &Eeprom,
                   .EepromSize = Xmega128A1.EepromSize}};
    ClearMappedFile(loaded.Map);
    std::string_view reason;
    // Of its own size exactly, so that a read past the file is outside the allocation, where
    // AddressSanitizer sees it.
    const Bytes exact(file);
    loaded.Read = ReadElf(exact, loaded.Map, loaded.Device, reason);
    loaded.Reason = reason;
    return loaded;
}

std::map<std::uint32_t, std::uint8_t> UsedBytes(const MemoryImage &image) {
    std::map<std::uint32_t, std::uint8_t> bytes;
    for (std::uint32_t a = 0; a < ImageSize; ++a) {
        if (image.Used[a])
            bytes[a] = image.Data[a];
    }
    return bytes;
}

TEST(ElfReader, PlacesEachSegmentByItsPhysicalAddress) {
    const Loaded loaded = Load(ElfFile(Build));
    ASSERT_TRUE(loaded.Read) << loaded.Reason;
    const std::map<std::uint32_t, std::uint8_t> flash = {{0, 0x0C}, {1, 0x94}, {2, 0x34},
                                                         {3, 0x00}, {4, 0x11}, {5, 0x22}};
    EXPECT_EQ(UsedBytes(Flash), flash);
    EXPECT_EQ(UsedBytes(Eeprom), (std::map<std::uint32_t, std::uint8_t>{{0, 0xE0}, {1, 0xE1}}));
    EXPECT_EQ(loaded.Map.Fuses, (FuseValues{0xA5, 0x00, 0xFC, 0x00, 0xFF, 0xF7}));
    EXPECT_EQ(loaded.Map.FusesGiven, 0x3F);
    EXPECT_EQ(loaded.Map.Lock, 0xBF);
    EXPECT_TRUE(loaded.Map.LockGiven);
    EXPECT_EQ(loaded.Map.Signature, (std::array<std::uint8_t, 3>{0x4C, 0x97, 0x1E}));
    EXPECT_FALSE(loaded.Map.OutsideGiven);
}

TEST(ElfReader, ReadsOnlyLoadableSegments) {
    // A note whose offset points past the end of the file is never read, nor is an unused
    // entry (PT_NULL).
    Bytes file = ElfFile({{4, 0, 0, {0x55}}, {1, 0, 8, {0x66}}, {0, 0, 9, {0x77}}});
    Put32(file, 52 + 4, 0xFFFFFF00);
    const Loaded loaded = Load(file);
    ASSERT_TRUE(loaded.Read) << loaded.Reason;
    EXPECT_EQ(UsedBytes(Flash), (std::map<std::uint32_t, std::uint8_t>{{8, 0x66}}));
}

// The last address of the address space is outside the map like any other, not lost.
TEST(ElfReader, NotesAByteAtTheLastAddressAsOutside) {
    const Loaded loaded = Load(ElfFile({{1, 0, 0, {0x0C}}, {1, 0, 0xFFFFFFFF, {0x5A}}}));
    ASSERT_TRUE(loaded.Read) << loaded.Reason;
    EXPECT_TRUE(loaded.Map.OutsideGiven);
    EXPECT_EQ(loaded.Map.Outside, 0xFFFFFFFFu);
}

TEST(ElfReader, StepsByTheHeadersOwnSize) {
    // Program headers of 40 bytes: the second starts 40 bytes after the first.
    Bytes file = ElfFile({{1, 0, 0, {0x77}}});
    file.insert(file.begin() + 52 + PhSize, 8, 0);
    Put32(file, 52 + 4, 52 + 40 + 40);
    file.insert(file.begin() + 52 + 40, file.begin() + 52, file.begin() + 52 + 40);
    Put32(file, 52 + 40 + 12, 9);
    Put16(file, Phentsize, 40);
    Put16(file, Phnum, 2);
    const Loaded loaded = Load(file);
    ASSERT_TRUE(loaded.Read) << loaded.Reason;
    EXPECT_EQ(UsedBytes(Flash), (std::map<std::uint32_t, std::uint8_t>{{0, 0x77}, {9, 0x77}}));
}

struct Refusal {
    const char *Name;
    std::function<void(Bytes &)> Change; // what is done to a right file of the Build
    const char *Reason;
};

const std::size_t FirstHeader = 52;

const std::vector<Refusal> Refusals = {
    {"NoMagic", [](Bytes &f) { f[3] = 'f'; }, "not an ELF file"},
    {"ShorterThanItsHeader", [](Bytes &f) { f.resize(51); },
     "truncated: shorter than an ELF header"},
    {"SixtyFourBit", [](Bytes &f) { f[4] = 2; }, "not a 32-bit file (avr-gcc writes 32-bit ELF)"},
    {"BigEndian", [](Bytes &f) { f[5] = 2; }, "not little-endian"},
    {"Relocatable", [](Bytes &f) { Put16(f, 16, 1); }, "not an executable (a linked program)"},
    {"OtherMachine", [](Bytes &f) { Put16(f, 18, 40); }, "built for another machine, not AVR"},
    {"ProgramHeadersPastTheEnd", [](Bytes &f) { f.resize(FirstHeader + 5 * PhSize + 31); },
     "truncated: the program headers run past the end of the file"},
    {"ProgramHeadersStartPastTheEnd", [](Bytes &f) { Put32(f, Phoff, 0xFFFFFFF0); },
     "truncated: the program headers run past the end of the file"},
    {"MoreProgramHeadersThanTheFileHolds", [](Bytes &f) { Put16(f, Phnum, 0xFFFF); },
     "truncated: the program headers run past the end of the file"},
    {"ProgramHeadersTooShort", [](Bytes &f) { Put16(f, Phentsize, 31); },
     "program headers too short"},
    // Entries that overlap, all six within the first 32 bytes: each would be read whole.
    {"ProgramHeadersOfNoSize", [](Bytes &f) { Put16(f, Phentsize, 0); },
     "program headers too short"},
    // One entry of 31 bytes at the very end of the file: reading 32 would read past it.
    {"ProgramHeaderTooShortAtTheEnd",
     [](Bytes &f) {
         Put16(f, Phentsize, 31);
         Put16(f, Phnum, 1);
         f.resize(FirstHeader + 31);
     },
     "program headers too short"},
    {"SegmentPastTheEnd", [](Bytes &f) { f.pop_back(); },
     "a segment runs past the end of the file"},
    {"SegmentSizePastTheEnd", [](Bytes &f) { Put32(f, FirstHeader + 16, 0xFFFFFFFF); },
     "a segment runs past the end of the file"},
    {"SegmentStartPastTheEnd",
     [](Bytes &f) { Put32(f, FirstHeader + 4, static_cast<std::uint32_t>(f.size()) + 1); },
     "a segment runs past the end of the file"},
    {"SegmentPastTheAddressSpace", [](Bytes &f) { Put32(f, FirstHeader + 12, 0xFFFFFFFE); },
     "a segment runs past the end of the address space"},
};

void PrintTo(const Refusal &refusal, std::ostream *out) {
    *out << refusal.Name;
}

class ElfRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ElfRefusal, SaysWhy) {
    Bytes file = ElfFile(Build);
    GetParam().Change(file);
    const Loaded loaded = Load(file);
    EXPECT_FALSE(loaded.Read);
    EXPECT_EQ(loaded.Reason, GetParam().Reason);
    EXPECT_EQ(loaded.Device, "");
}

INSTANTIATE_TEST_SUITE_P(Files, ElfRefusal, testing::ValuesIn(Refusals),
                         [](const auto &info) { return info.param.Name; });

std::uint32_t Get32(const Bytes &bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 |
                                      bytes.at(at + 2) << 16) |
           static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

void Append32(Bytes &bytes, std::uint32_t value) {
    bytes.resize(bytes.size() + 4);
    Put32(bytes, bytes.size() - 4, value);
}

// The ELF header's fields of the section headers.
constexpr std::size_t Shoff = 32, Shentsize = 46, Shnum = 48, Shstrndx = 50, ShSize = 40;

// The file with avr-gcc's device note after its segments, as avr-libc's start-up code writes
// it for an ATxmega128A1 (flash 0x22000 bytes, RAM at 0x2000, EEPROM 0x800), then the
// section names and the section headers: none, the note, the names.
Bytes WithDeviceNote(Bytes file, const std::string &device) {
    Bytes description;
    for (std::uint32_t word : {0u, 0x22000u, 0x2000u, 0x2000u, 0u, 0x800u, 8u, 1u})
        Append32(description, word);
    description.push_back(0);
    description.insert(description.end(), device.begin(), device.end());
    description.insert(description.end(), {0, 0});
    file.resize((file.size() + 3) / 4 * 4);
    const std::uint32_t noteAt = static_cast<std::uint32_t>(file.size());
    Append32(file, 4);
    Append32(file, static_cast<std::uint32_t>(description.size()));
    Append32(file, 1);
    file.insert(file.end(), {'A', 'V', 'R', 0});
    file.insert(file.end(), description.begin(), description.end());
    while (file.size() % 4 != 0)
        file.push_back(0);
    const std::uint32_t noteSize = static_cast<std::uint32_t>(file.size()) - noteAt;
    const std::string names =
        std::string(1, '\0') + ".note.gnu.avr.deviceinfo" + '\0' + ".shstrtab" + '\0';
    const std::uint32_t namesAt = static_cast<std::uint32_t>(file.size());
    file.insert(file.end(), names.begin(), names.end());
    const std::uint32_t headersAt = static_cast<std::uint32_t>(file.size());
    file.resize(file.size() + 3 * ShSize);
    const auto header = [&](std::size_t n, std::uint32_t name, std::uint32_t type,
                            std::uint32_t offset, std::uint32_t size) {
        const std::size_t at = headersAt + n * ShSize;
        Put32(file, at, name);
        Put32(file, at + 4, type);
        Put32(file, at + 16, offset);
        Put32(file, at + 20, size);
    };
    header(1, 1, 7, noteAt, noteSize);
    header(2, 26, 3, namesAt, static_cast<std::uint32_t>(names.size()));
    Put32(file, Shoff, headersAt);
    Put16(file, Shentsize, ShSize);
    Put16(file, Shnum, 3);
    Put16(file, Shstrndx, 2);
    return file;
}

TEST(ElfDeviceNote, NamesTheDeviceAsTheNoteSpellsIt) {
    const Loaded loaded = Load(WithDeviceNote(ElfFile(Build), "atxmega128a1"));
    ASSERT_TRUE(loaded.Read) << loaded.Reason;
    EXPECT_EQ(loaded.Device, "atxmega128a1");
    EXPECT_EQ(loaded.Map.FusesGiven, 0x3F);
}

// Older toolchains write no note, and a file may hold no sections at all.
TEST(ElfDeviceNote, AFileWithoutOneNamesNoDevice) {
    Bytes file = WithDeviceNote(ElfFile(Build), "atxmega128a1");
    const Loaded withoutSections = Load(ElfFile(Build));
    ASSERT_TRUE(withoutSections.Read) << withoutSections.Reason;
    EXPECT_EQ(withoutSections.Device, "");
    // The note's section renamed: ".note.gnu.avr.deviceinfX".
    const std::size_t namesAt = Get32(file, Get32(file, Shoff) + 2 * ShSize + 16);
    file[namesAt + 24] = 'X';
    const Loaded renamed = Load(file);
    ASSERT_TRUE(renamed.Read) << renamed.Reason;
    EXPECT_EQ(renamed.Device, "");
}

// A section name that the end of the names' table cuts off before its NUL is no note's.
TEST(ElfDeviceNote, ANameCutByTheEndOfItsTableIsNoName) {
    Bytes file = WithDeviceNote(ElfFile(Build), "atxmega128a1");
    Put32(file, Get32(file, Shoff) + 2 * ShSize + 20, 1 + 24);
    const Loaded loaded = Load(file);
    ASSERT_TRUE(loaded.Read) << loaded.Reason;
    EXPECT_EQ(loaded.Device, "");
}

// Where the note's fields and its section header lie in a file of WithDeviceNote.
const std::size_t NoteAt = (ElfFile(Build).size() + 3) / 4 * 4;
constexpr std::size_t DescriptionAt = 16;
std::size_t NoteHeader(const Bytes &f) {
    return Get32(f, Shoff) + ShSize;
}

const std::string CutShort = "the device note .note.gnu.avr.deviceinfo is cut short";
const std::string Malformed = "the device note .note.gnu.avr.deviceinfo is malformed";

const std::vector<Refusal> NoteRefusals = {
    {"DescriptionPastTheSection",
     [](Bytes &f) { Put32(f, NoteAt + 4, Get32(f, NoteHeader(f) + 20) - DescriptionAt + 1); },
     CutShort.c_str()},
    {"OwnerPastTheSection", [](Bytes &f) { Put32(f, NoteAt, 0xFFFFFFFF); }, CutShort.c_str()},
    {"SectionShorterThanANoteHeader", [](Bytes &f) { Put32(f, NoteHeader(f) + 20, 11); },
     CutShort.c_str()},
    {"SectionPastTheEnd", [](Bytes &f) { Put32(f, NoteHeader(f) + 16, 0xFFFFFFF0); },
     CutShort.c_str()},
    // A section of the file's last four bytes: the note's header would run past the file.
    {"SectionOfTheLastBytes",
     [](Bytes &f) {
         Put32(f, NoteHeader(f) + 16, static_cast<std::uint32_t>(f.size()) - 4);
         Put32(f, NoteHeader(f) + 20, 4);
     },
     CutShort.c_str()},
    {"AnotherOwner", [](Bytes &f) { f[NoteAt + 14] = 'X'; }, Malformed.c_str()},
    {"AnotherType", [](Bytes &f) { Put32(f, NoteAt + 8, 2); }, Malformed.c_str()},
    {"NoNoteSection", [](Bytes &f) { Put32(f, NoteHeader(f) + 4, 1); }, Malformed.c_str()},
    {"DescriptionTooShortForItsTable", [](Bytes &f) { Put32(f, NoteAt + 4, 31); },
     Malformed.c_str()},
    // The words the table would follow are cut off; the bytes after them are the note's own.
    {"DescriptionShorterThanItsWords", [](Bytes &f) { Put32(f, NoteAt + 4, 20); },
     Malformed.c_str()},
    // A table of its size alone, and a name offset after it that would lead to the name.
    {"OffsetTableTooShort",
     [](Bytes &f) {
         Put32(f, NoteAt + DescriptionAt + 24, 4);
         Put32(f, NoteAt + DescriptionAt + 28, 5);
     },
     Malformed.c_str()},
    {"OffsetTablePastTheDescription",
     [](Bytes &f) { Put32(f, NoteAt + DescriptionAt + 24, 0x1000); }, Malformed.c_str()},
    {"NameAtTheEndOfTheStrings", [](Bytes &f) { Put32(f, NoteAt + DescriptionAt + 28, 15); },
     Malformed.c_str()},
    {"NamePastTheStrings", [](Bytes &f) { Put32(f, NoteAt + DescriptionAt + 28, 0x1000000); },
     Malformed.c_str()},
    {"EmptyName", [](Bytes &f) { Put32(f, NoteAt + DescriptionAt + 28, 0); }, Malformed.c_str()},
    {"NameWithoutItsEnd",
     [](Bytes &f) {
         // The description ends right after the name's last letter.
         Put32(f, NoteAt + 4, 32 + 1 + 12);
     },
     Malformed.c_str()},
    {"NameWithAControlCharacter", [](Bytes &f) { f[NoteAt + DescriptionAt + 34] = '\n'; },
     Malformed.c_str()},
    {"SectionHeadersTooShort", [](Bytes &f) { Put16(f, Shentsize, 39); },
     "section headers too short"},
    {"SectionHeadersPastTheEnd", [](Bytes &f) { f.pop_back(); },
     "truncated: the section headers run past the end of the file"},
    {"MoreSectionHeadersThanTheFileHolds", [](Bytes &f) { Put16(f, Shnum, 0xFFFF); },
     "truncated: the section headers run past the end of the file"},
    {"SectionNamesInNoSection", [](Bytes &f) { Put16(f, Shstrndx, 3); },
     "malformed section headers"},
    {"SectionNamesPastTheEnd",
     [](Bytes &f) { Put32(f, Get32(f, Shoff) + 2 * ShSize + 20, 0xFFFF); },
     "truncated: the section names run past the end of the file"},
};

// The refusals of a file with the note: each change is made to the Build with its note.
std::vector<Refusal> OfTheFileWithANote(std::vector<Refusal> refusals) {
    for (Refusal &refusal : refusals) {
        refusal.Change = [change = refusal.Change](Bytes &f) {
            f = WithDeviceNote(f, "atxmega128a1");
            change(f);
        };
    }
    return refusals;
}

INSTANTIATE_TEST_SUITE_P(DeviceNote, ElfRefusal,
                         testing::ValuesIn(OfTheFileWithANote(NoteRefusals)),
                         [](const auto &info) { return info.param.Name; });

} // namespace
