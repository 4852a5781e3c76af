#include "properties.h"

#include "base/device.h"
#include "cli/image_file.h"
#include "cli/options.h"
#include "elf/elf.h"
#include "ihex/ihex.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

// Static: each is a mebibyte, and a fuzz run loads thousands a second.
MemoryImage First;
MemoryImage Second;
MemoryImage FirstEeprom;
MemoryImage SecondEeprom;

// The bytes as a file that the loaders open by name, kept in memory rather than on disk.
std::string ScratchFile(std::string_view bytes) {
    static const int descriptor = memfd_create("tolvane-hex", 0);
    if (descriptor < 0 || ftruncate(descriptor, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "scratch file");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote =
            pwrite(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (wrote <= 0)
            throw std::system_error(errno, std::generic_category(), "scratch file");
        done += static_cast<std::size_t>(wrote);
    }
    return "/proc/self/fd/" + std::to_string(descriptor);
}

std::string WithCrLf(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    return text;
}

// The bytes through the end of the given line: lines end only at LF.
std::string_view FirstLines(std::string_view bytes, std::uint64_t lines) {
    std::size_t end = 0;
    for (std::uint64_t n = 0; n < lines && end < bytes.size(); ++n) {
        const std::size_t lineFeed = bytes.find('\n', end);
        end = lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1;
    }
    return bytes.substr(0, end);
}

// The one line the parse may give when it refuses the argument.
bool IsParseReport(const std::string &problem, const std::string &argument) {
    for (const char *prefix :
         {"Invalid parameter: ", "Duplicated parameter: ", "Missing parameter: "}) {
        if (problem == prefix + argument)
            return true;
    }
    return problem == "Bad fuses parameter" || problem == "Bad lock parameter";
}

bool IsValidationReport(const std::string &problem, const RunOptions &o) {
    const std::string lines[] = {
        "supported devices: " + DeviceNameList(),
        "Flash hex file not found: " + o.FlashFile,
        "Flash hex file not found: " + o.EepromFile,
        "Flash hex file not found: " + o.UserSignatureFile,
        "Missing flash HEX file parameter >> iffilename",
        "Missing eeprom HEX file parameter >> -iefilename",
        MissingUserSignatureFile,
        "Missing output file name >> -ovfilename",
        "Missing Lock parameter >> -lxxxxxx",
        "Missing Fuse parameter >> -fxxxxxx",
        "Invalid TCK frequency parameter >> " + o.TckText,
        "Flash verification after chip erase needs -pf or -pb",
    };
    // Validation knows the device before it refuses what the device cannot do.
    if (o.Device && (problem == NoUserSignatureRowLine(*o.Device) ||
                     problem == FlashNeedsChipEraseLine(*o.Device)))
        return true;
    return std::ranges::find(lines, problem) != std::end(lines);
}

// One or two hex digits of the byte's value, read by other means than the program's.
bool IsHexByte(std::string_view text, std::uint8_t byte) {
    unsigned value = 0;
    const char *end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value, 16);
    return !text.empty() && text.size() <= 2 && error == std::errc() && last == end &&
           value == byte;
}

bool GivenAs(const std::vector<std::string> &arguments, const std::string &argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

// Every value comes whole from the argument that gave it.
std::string CheckParsedValues(const std::vector<std::string> &arguments, const RunOptions &o) {
    const struct {
        bool Given;
        std::string Argument;
    } values[] = {
        {o.HaveDevice, "-d" + o.DeviceName},
        {o.HaveFlashFile, "-if" + o.FlashFile},
        {o.HaveEepromFile, "-ie" + o.EepromFile},
        {o.HaveOutputFile, "-ov" + o.OutputFile},
        {o.HaveXsvfFile, "-ox" + o.XsvfFile},
        {o.SetLock, "-l" + o.LockText},
        {o.SetFuses, "-f" + o.FuseText},
        {o.HaveTck, "-wc" + o.TckText},
        {o.HaveUserSignatureFile, "-iu" + o.UserSignatureFile},
        {o.ProgramUserSignature, "-pu"},
        {o.VerifyUserSignature, "-vu"},
    };
    for (const auto &value : values) {
        if (value.Given && !GivenAs(arguments, value.Argument))
            return "no argument " + value.Argument + " gave its value";
    }
    if (o.HaveProgram != (o.ProgramFlash || o.ProgramEeprom) ||
        o.HaveVerify != (o.VerifyFlash || o.VerifyEeprom) ||
        o.ProgramUserSignature != GivenAs(arguments, "-pu") ||
        o.VerifyUserSignature != GivenAs(arguments, "-vu"))
        return "a memory selection without its flag";
    if (o.LockFromFile != (o.SetLock && o.LockText.empty()) ||
        o.FusesFromFile != (o.SetFuses && o.FuseText.empty()))
        return "a value from the flash file without an empty -l or -f";
    if (o.SetLock && !o.LockFromFile && !IsHexByte(o.LockText, o.LockByte))
        return "the lock value " + o.LockText + " does not give LockByte";
    // Two fuse bytes (a megaAVR's high and low), three or six (an XMEGA's), the highest first.
    const std::size_t fuses = o.FuseText.size() / 2;
    if (o.SetFuses && !o.FusesFromFile &&
        (o.FuseText.size() % 2 != 0 || (fuses != 2 && fuses != 3 && fuses != 6)))
        return "accepted the fuse text " + o.FuseText + ", which is no part's fuse count";
    for (std::size_t pair = 0; o.SetFuses && !o.FusesFromFile && pair < fuses; ++pair) {
        if (!IsHexByte(std::string_view(o.FuseText).substr(2 * pair, 2),
                       o.FuseBytes[fuses - 1 - pair]))
            return "fuse pair " + std::to_string(pair + 1) + " does not give its fuse byte";
    }
    return {};
}

// What an accepted command line promises the rest of the run.
std::string CheckValidated(const RunOptions &o) {
    // Any row of the table that -d takes, named in any case, and the row it names.
    const auto named = std::ranges::find_if(Devices, [&](const DeviceParams &device) {
        return std::ranges::equal(device.Name, o.DeviceName, [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        });
    });
    if (named == std::end(Devices) || o.Device != &*named)
        return "accepted the device " + o.DeviceName;
    if (o.SetFuses && !o.FusesFromFile && o.FuseText.size() != 2 * named->FuseBytes)
        return "accepted the fuse text " + o.FuseText + " for the " + o.DeviceName;
    if (o.Device->Interface == Protocol::MegaAvrJtag && o.ProgramFlash && !o.ChipErase)
        return "accepted megaAVR flash programming without a chip erase";
    if ((o.ProgramUserSignature || o.VerifyUserSignature) && UserSignatureSize(*o.Device) == 0)
        return "accepted a user signature row for a part without one";
    if (!o.HaveOutputFile && !o.HaveXsvfFile)
        return "accepted no output file";
    if ((o.ProgramFlash || o.VerifyFlash) && !o.HaveFlashFile)
        return "a flash operation without a flash file";
    // The flash file may hold the EEPROM; run control looks once it is loaded.
    if ((o.ProgramEeprom || o.VerifyEeprom) && !o.HaveEepromFile && !o.HaveFlashFile)
        return "an EEPROM operation without a file that may hold the EEPROM";
    if ((o.ProgramUserSignature || o.VerifyUserSignature) && !o.HaveUserSignatureFile &&
        !o.HaveFlashFile)
        return "a user signature operation without a file that may hold the row";
    if ((o.FusesFromFile || o.LockFromFile) && !o.HaveFlashFile)
        return "a value from the flash file without a flash file";
    if ((o.VerifyLock && !o.SetLock) || (o.VerifyFuses && !o.SetFuses))
        return "a verification without its value";
    if (o.TckKhz < 1 || o.TckKhz > MaxTckKhz || (!o.HaveTck && o.TckKhz != DefaultTckKhz))
        return "TckKhz " + std::to_string(o.TckKhz);
    return {};
}

// Runs the parse on the first count arguments, and on the first flash file and the first device
// of the whole command line when they stand after them: -f and -l alone take their values from
// the file, and -f's length is the device's, wherever they stand.
bool Parse(const std::vector<std::string> &arguments, std::size_t count, RunOptions &options,
           std::string &problem) {
    problem.clear();
    std::vector<std::string> prefix(arguments.begin(),
                                    arguments.begin() + static_cast<long>(count));
    const auto appendFirst = [&](std::size_t shortest, std::string_view option) {
        const auto first = std::ranges::find_if(arguments, [&](const std::string &argument) {
            return argument.size() >= shortest && argument.starts_with(option);
        });
        if (first != arguments.end() && first - arguments.begin() >= static_cast<long>(count))
            prefix.push_back(*first);
    };
    appendFirst(5, "-if");
    appendFirst(3, "-d");
    return ParseOptions(prefix, options, problem);
}

// Each argument is taken by itself in order: the first refused one is the one reported, and at
// most one of each option is ever accepted.
std::string CheckParse(const std::vector<std::string> &arguments, RunOptions &options,
                       bool &parsed) {
    std::string output;
    parsed = Parse(arguments, arguments.size(), options, output);
    std::size_t accepted = 0;
    RunOptions prefixOptions;
    std::string prefixOutput;
    while (accepted < arguments.size() &&
           Parse(arguments, accepted + 1, prefixOptions, prefixOutput)) {
        if (!prefixOutput.empty())
            return "an accepted parse reported " + prefixOutput;
        ++accepted;
    }
    if (accepted > 17)
        return "accepted " + std::to_string(accepted) + " options, more than there are";
    if (parsed != (accepted == arguments.size()))
        return "the whole command line and its arguments one by one disagree";
    if (parsed)
        return output.empty() ? CheckParsedValues(arguments, options)
                              : "an accepted parse reported " + output;
    if (output != prefixOutput)
        return "the parse reported " + output + " where its first refused argument gives " +
               prefixOutput;
    if (!IsParseReport(output, arguments[accepted]))
        return "the parse of " + arguments[accepted] + " reported " + output;
    return {};
}

// A map of the whole address map, with the largest flash and EEPROM of the family.
MappedFile WholeMap(MemoryImage &flash, MemoryImage &eeprom) {
    MappedFile map{.Low = &flash,
                   .LowSize = FlashSize(*FindDevice("xmega256a3")),
                   .WholeMap = true,
                   .EepromPart = &eeprom,
                   .EepromSize = FindDevice("xmega256a3")->EepromSize};
    ClearMappedFile(map);
    return map;
}

bool ReadElfInto(std::string_view bytes, MappedFile &map, std::string &device,
                 std::string_view &reason) {
    return ReadElf({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()}, map,
                   device, reason);
}

HexRecordFailure ReadHexInto(std::string_view bytes, MappedFile &map) {
    const std::string name = ScratchFile(bytes);
    std::FILE *file = std::fopen(name.c_str(), "rb");
    if (!file)
        throw std::system_error(errno, std::generic_category(), "scratch file");
    const HexRecordFailure failure = ReadHexRecords(file, name, {}, map);
    std::fclose(file);
    return failure;
}

bool SameImage(const MemoryImage &a, const MemoryImage &b, std::uint32_t size) {
    return std::memcmp(a.Data, b.Data, size) == 0 && std::memcmp(a.Used, b.Used, size) == 0;
}

// What the two maps say, part by part.
std::string CompareMaps(const MappedFile &a, const MappedFile &b) {
    if (!SameImage(*a.Low, *b.Low, a.LowSize) || a.LowData != b.LowData)
        return "the flash differs";
    if (!SameImage(*a.EepromPart, *b.EepromPart, a.EepromSize) ||
        a.EepromPartData != b.EepromPartData)
        return "the EEPROM differs";
    if (a.Fuses != b.Fuses || a.FusesGiven != b.FusesGiven)
        return "the fuses differ";
    if (a.Lock != b.Lock || a.LockGiven != b.LockGiven)
        return "the lock byte differs";
    if (a.Signature != b.Signature || a.SignatureGiven != b.SignatureGiven)
        return "the signature differs";
    if (a.OutsideGiven != b.OutsideGiven || (a.OutsideGiven && a.Outside != b.Outside))
        return "the first address outside the parts differs";
    return {};
}

std::string CheckMapImages(const MappedFile &map) {
    bool broken = false;
    for (const MemoryImage *image : {map.Low, map.EepromPart}) {
        for (std::uint32_t a = 0; a < ImageSize; ++a)
            broken |= (image->Used[a] > 1) | ((image->Used[a] == 0) & (image->Data[a] != 0xFF));
    }
    return broken ? "Used is neither 0 nor 1, or an unused address does not read 0xFF" : "";
}

// A data record under the type 04 record of its 64 KiB block.
void AppendRecordAt(std::string &text, std::uint32_t address, std::span<const std::uint8_t> data) {
    const std::uint8_t block[] = {static_cast<std::uint8_t>(address >> 24),
                                  static_cast<std::uint8_t>(address >> 16)};
    text += HexRecord(0x04, 0, block);
    text += HexRecord(0x00, static_cast<std::uint16_t>(address), data);
}

// One image's used bytes at the base, in records of at most 32 bytes.
void AppendImage(std::string &text, const MemoryImage &image, std::uint32_t size,
                 std::uint32_t base) {
    for (std::uint32_t a = 0; a < size;) {
        if (!image.Used[a]) {
            ++a;
            continue;
        }
        std::uint32_t end = a;
        do
            ++end;
        while (end < size && image.Used[end] && end - a < 32 && (base + end) % 0x10000 != 0);
        AppendRecordAt(text, base + a, {image.Data + a, image.Data + end});
        a = end;
    }
}

// The small parts byte by byte, only those the map was given.
void AppendGiven(std::string &text, std::span<const std::uint8_t> bytes, std::uint32_t given,
                 std::uint32_t base) {
    for (std::uint32_t n = 0; n < bytes.size(); ++n) {
        if ((given & (1u << n)) != 0)
            AppendRecordAt(text, base + n, bytes.subspan(n, 1));
    }
}

// The map as a HEX file of avr-gcc's address map.
std::string MapAsHex(const MappedFile &map) {
    std::string text;
    AppendImage(text, *map.Low, map.LowSize, 0);
    AppendImage(text, *map.EepromPart, map.EepromSize, EepromPartBase);
    AppendGiven(text, map.Fuses, map.FusesGiven, FusePartBase);
    AppendGiven(text, {&map.Lock, 1}, map.LockGiven ? 1 : 0, LockPartBase);
    AppendGiven(text, map.Signature, map.SignatureGiven, SignaturePartBase);
    return text + HexRecord(0x01, 0, {});
}

// A field of an ELF header by its offset in the header and its width, and whether the reader
// uses it: those it does not use must not change what a file loads as.
struct ElfField {
    std::uint8_t Offset;
    std::uint8_t Width;
    bool Used;
};

// The ELF header's fields after the magic, a program header's and a section header's.
constexpr ElfField FileHeaderFields[] = {
    {4, 1, true},   {5, 1, true},   {6, 1, false},  {7, 1, false}, {8, 1, false}, {16, 2, true},
    {18, 2, true},  {20, 4, false}, {24, 4, false}, {28, 4, true}, {32, 4, true}, {36, 4, false},
    {40, 2, false}, {42, 2, true},  {44, 2, true},  {46, 2, true}, {48, 2, true}, {50, 2, true},
};
constexpr ElfField ProgramHeaderFields[] = {
    {0, 4, true},  {4, 4, true},   {8, 4, false},  {12, 4, true},
    {16, 4, true}, {20, 4, false}, {24, 4, false}, {28, 4, false},
};
constexpr ElfField SectionHeaderFields[] = {
    {0, 4, true},  {4, 4, true},   {8, 4, false},  {12, 4, false}, {16, 4, true},
    {20, 4, true}, {24, 4, false}, {28, 4, false}, {32, 4, false}, {36, 4, false},
};

std::uint32_t LittleEndian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t n = width; n-- > 0;)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + n]);
    return value;
}

// A field where it lies in a file.
struct FileField {
    std::size_t At;
    std::size_t Width;
    bool Used;
};

// The header tables the ELF header points to: where it keeps their offset, entry size and
// count, and the fields of an entry.
struct HeaderTable {
    std::size_t OffsetAt;
    std::size_t SizeAt;
    std::size_t CountAt;
    std::span<const ElfField> Fields;
    // In an entry: where the offset of its bytes in the file is, and where their size.
    std::size_t BytesOffsetAt;
    std::size_t BytesSizeAt;
};
constexpr HeaderTable HeaderTables[] = {
    {28, 42, 44, ProgramHeaderFields, 4, 16},
    {32, 46, 48, SectionHeaderFields, 16, 20},
};

// Every field of the file's headers that lies inside it, the ELF header's and those of the
// tables as the ELF header points to them; and in `mayBeRead`, each byte of a field the reader
// uses and each byte that any segment or section says is its own.
std::vector<FileField> FieldsOf(std::string_view file, std::vector<bool> &mayBeRead) {
    std::vector<FileField> fields;
    mayBeRead.assign(file.size(), false);
    if (file.size() < 52)
        return fields;
    const auto add = [&](std::uint64_t entry, std::span<const ElfField> entryFields) {
        for (const ElfField &field : entryFields) {
            const std::uint64_t at = entry + field.Offset;
            if (at + field.Width > file.size())
                continue;
            fields.push_back({static_cast<std::size_t>(at), field.Width, field.Used});
            for (std::size_t n = 0; field.Used && n < field.Width; ++n)
                mayBeRead[static_cast<std::size_t>(at + n)] = true;
        }
    };
    add(0, FileHeaderFields);
    // Where each segment's and section's bytes start and end, counted up once at the end: a
    // file may hold 65535 entries that each claim all of it.
    std::vector<int> starts(file.size() + 1, 0);
    for (const HeaderTable &table : HeaderTables) {
        const std::uint64_t offset = LittleEndian(file, table.OffsetAt, 4);
        const std::uint64_t size = LittleEndian(file, table.SizeAt, 2);
        const std::uint64_t count = LittleEndian(file, table.CountAt, 2);
        // Entries of no size all lie at one place.
        for (std::uint64_t n = 0; n < count && (n == 0 || size > 0); ++n) {
            const std::uint64_t entry = offset + n * size;
            add(entry, table.Fields);
            if (entry + std::max(table.BytesOffsetAt, table.BytesSizeAt) + 4 > file.size())
                continue;
            const std::uint64_t start = LittleEndian(file, entry + table.BytesOffsetAt, 4);
            const std::uint64_t end = start + LittleEndian(file, entry + table.BytesSizeAt, 4);
            if (start < end && start < file.size()) {
                ++starts[static_cast<std::size_t>(start)];
                --starts[static_cast<std::size_t>(std::min<std::uint64_t>(end, file.size()))];
            }
        }
    }
    int inside = 0;
    for (std::size_t at = 0; at < file.size(); ++at) {
        inside += starts[at];
        if (inside > 0)
            mayBeRead[at] = true;
    }
    return fields;
}

// The device whose flash and EEPROM WholeMap holds.
const DeviceParams &MapDevice() {
    return *FindDevice("xmega256a3");
}

// The bytes loaded as tolvane loads a flash file, into a whole map of the image pair.
ImageFileResult Load(std::string_view bytes, MappedFile &map) {
    return LoadImageFile(ScratchFile(bytes), MapDevice(), map);
}

bool Failed(const ImageFileResult &result) {
    return result.Outcome == ImageFileOutcome::BadRecord;
}

// The invariants of any load of a file that exists, failed or not.
std::string CheckResult(const ImageFileResult &result, const MappedFile &map) {
    if (result.Outcome == ImageFileOutcome::NotFound)
        return "a file that exists was not found";
    if (Failed(result) && (result.Line == 0 || result.Reason.empty()))
        return "a failed load gives no line or no reason";
    if (result.Outcome == ImageFileOutcome::BadElf && result.Reason.empty())
        return "a refused ELF file gives no reason";
    return CheckMapImages(map);
}

bool SameLoad(const ImageFileResult &a, const MappedFile &first, const ImageFileResult &b,
              const MappedFile &second) {
    return a.Outcome == b.Outcome && a.Elf == b.Elf && a.Line == b.Line && a.Reason == b.Reason &&
           a.BuiltFor == b.BuiltFor && CompareMaps(first, second).empty();
}

// A failed load stops at its line: the lines before it load, and they with it fail there again.
std::string CheckFailedLine(std::string_view bytes, std::uint64_t line, const MappedFile &first) {
    MappedFile second = WholeMap(Second, SecondEeprom);
    if (Failed(Load(FirstLines(bytes, line - 1), second)))
        return "the lines before the failing line " + std::to_string(line) + " do not load";
    bool lost = false;
    for (std::uint32_t a = 0; a < ImageSize; ++a)
        lost |= (Second.Used[a] > First.Used[a]) | (SecondEeprom.Used[a] > FirstEeprom.Used[a]);
    if (lost || (first.FusesGiven & second.FusesGiven) != second.FusesGiven ||
        (second.LockGiven && !first.LockGiven) ||
        (first.SignatureGiven & second.SignatureGiven) != second.SignatureGiven)
        return "the failed load lost bytes stored before its failing line";
    const ImageFileResult again = Load(FirstLines(bytes, line), second);
    if (!Failed(again) || again.Line != line)
        return "the lines through the failing line " + std::to_string(line) + " do not fail there";
    return {};
}

} // namespace

std::string CheckHexLoad(std::string_view bytes) {
    MappedFile first = WholeMap(First, FirstEeprom);
    const ImageFileResult loaded = Load(bytes, first);
    if (std::string broken = CheckResult(loaded, first); !broken.empty())
        return broken;
    MappedFile second = WholeMap(Second, SecondEeprom);
    if (!SameLoad(loaded, first, Load(bytes, second), second))
        return "the same bytes loaded twice give two maps";
    // An input that starts as an ELF file is read as one, and changed it is another file.
    if (loaded.Elf)
        return {};
    second = WholeMap(Second, SecondEeprom);
    if (!SameLoad(loaded, first, Load(WithCrLf(bytes), second), second))
        return "CR LF line ends load unlike LF line ends";
    second = WholeMap(Second, SecondEeprom);
    if (!SameLoad(loaded, first, Load(std::string(bytes) + "\x1A:not a record", second), second))
        return "a Ctrl-Z at the end changes the load";
    if (Failed(loaded))
        return CheckFailedLine(bytes, loaded.Line, first);
    // The bytes outside every part cannot be written back.
    if (first.OutsideGiven)
        return {};
    second = WholeMap(Second, SecondEeprom);
    const ImageFileResult again = Load(MapAsHex(first), second);
    if (again.Outcome != loaded.Outcome || !CompareMaps(first, second).empty())
        return "the map written back as HEX loads as another map";
    return {};
}

std::string CheckElfLoad(std::string_view bytes) {
    MappedFile first = WholeMap(First, FirstEeprom);
    std::string_view reason;
    std::string device;
    const bool read = ReadElfInto(bytes, first, device, reason);
    if (read != reason.empty())
        return read ? "a read ELF file gives a reason" : "a refused ELF file gives no reason";
    if (!read && !device.empty())
        return "a refused ELF file names a device";
    // The name goes into a message.
    if (!std::ranges::all_of(device, [](char c) { return c > ' ' && c < 0x7F; }))
        return "the device note names a device in other than printable ASCII";
    if (std::string broken = CheckMapImages(first); !broken.empty())
        return broken;
    MappedFile second = WholeMap(Second, SecondEeprom);
    std::string_view again;
    std::string deviceAgain;
    if (ReadElfInto(bytes, second, deviceAgain, again) != read || again != reason ||
        deviceAgain != device || !CompareMaps(first, second).empty())
        return "the same ELF bytes read twice give two maps";
    // The bytes outside every part cannot be written back; a file with any is refused anyway.
    if (!read || first.OutsideGiven)
        return {};
    second = WholeMap(Second, SecondEeprom);
    const HexRecordFailure failure = ReadHexInto(MapAsHex(first), second);
    if (!failure.Reason.empty())
        return "the map written as HEX fails at line " + std::to_string(failure.Line);
    if (std::string differs = CompareMaps(first, second); !differs.empty())
        return "the map written as HEX loads as another map: " + differs;
    return {};
}

std::string CheckElfHeaderField(std::string_view bytes) {
    constexpr std::size_t ChoiceSize = 6;
    if (bytes.size() < ChoiceSize)
        return {};
    const std::string_view file = bytes.substr(ChoiceSize);
    std::vector<bool> mayBeRead;
    const std::vector<FileField> fields = FieldsOf(file, mayBeRead);
    if (fields.empty())
        return CheckElfLoad(file);
    const FileField &field = fields[LittleEndian(bytes, 0, 2) % fields.size()];
    std::string changed(file);
    for (std::size_t n = 0; n < field.Width; ++n)
        changed[field.At + n] = bytes[2 + n];
    const std::string where = " (the field at " + std::to_string(field.At) + " changed)";
    if (std::string broken = CheckElfLoad(changed); !broken.empty())
        return broken + where;
    // A field the reader does not use, where nothing else lies that it may read, changes nothing.
    if (field.Used || std::any_of(mayBeRead.begin() + static_cast<long>(field.At),
                                  mayBeRead.begin() + static_cast<long>(field.At + field.Width),
                                  [](bool read) { return read; }))
        return {};
    MappedFile before = WholeMap(First, FirstEeprom);
    MappedFile after = WholeMap(Second, SecondEeprom);
    std::string_view reasonBefore, reasonAfter;
    std::string deviceBefore, deviceAfter;
    const bool readBefore = ReadElfInto(file, before, deviceBefore, reasonBefore);
    if (ReadElfInto(changed, after, deviceAfter, reasonAfter) != readBefore ||
        reasonAfter != reasonBefore || deviceAfter != deviceBefore ||
        !CompareMaps(before, after).empty())
        return "a field the reader does not use changed what the file loads as" + where;
    return {};
}

std::string CheckElfAgainstHex(std::string_view elf, std::string_view hex) {
    MappedFile fromElf = WholeMap(First, FirstEeprom);
    std::string_view reason;
    std::string device;
    if (!ReadElfInto(elf, fromElf, device, reason))
        return "the ELF file is refused: " + std::string(reason);
    MappedFile fromHex = WholeMap(Second, SecondEeprom);
    if (const HexRecordFailure failure = ReadHexInto(hex, fromHex); !failure.Reason.empty())
        return "the HEX file fails at line " + std::to_string(failure.Line);
    if (!fromElf.LowData)
        return "the ELF file holds no flash";
    if (std::string differs = CompareMaps(fromElf, fromHex); !differs.empty())
        return "the ELF and the HEX file load to two maps: " + differs;
    return {};
}

std::string CheckCommandLine(const std::vector<std::string> &arguments) {
    bool parsed = false;
    RunOptions options;
    if (std::string broken = CheckParse(arguments, options, parsed); !broken.empty() || !parsed)
        return broken;
    std::string problem;
    bool validated = false;
    try {
        validated = ValidateOptions(options, problem);
    } catch (const std::system_error &) {
        // A name the system cannot look up at all (too long, a link loop) is an input/output
        // failure, which run control reports as such.
        return {};
    }
    if (validated)
        return problem.empty() ? CheckValidated(options)
                               : "an accepted validation reported " + problem;
    if (!IsValidationReport(problem, options))
        return "the validation reported " + problem;
    return {};
}

std::vector<std::string> SplitArguments(std::string_view bytes) {
    std::vector<std::string> arguments;
    while (!bytes.empty()) {
        const std::size_t end = std::min(bytes.find('\0'), bytes.size());
        arguments.emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
    }
    return arguments;
}

std::string ImageAsHex(const MemoryImage &image) {
    constexpr std::uint32_t SegmentSize = 0x10000;
    constexpr std::uint32_t MaxRecordBytes = 32;
    std::string text;
    std::uint32_t segment = ImageSize; // none written yet
    for (std::uint32_t a = 0; a < ImageSize;) {
        const void *used = std::memchr(image.Used + a, 1, ImageSize - a);
        if (!used)
            break;
        a = static_cast<std::uint32_t>(static_cast<const std::uint8_t *>(used) - image.Used);
        if (a / SegmentSize != segment) {
            segment = a / SegmentSize;
            const std::uint8_t value[] = {static_cast<std::uint8_t>(segment << 4u), 0};
            text += HexRecord(0x02, 0, value);
        }
        // A record stops at an unused byte and at the end of its segment.
        std::uint32_t end = a;
        do
            ++end;
        while (end < ImageSize && image.Used[end] && end - a < MaxRecordBytes &&
               end % SegmentSize != 0);
        text += HexRecord(0x00, static_cast<std::uint16_t>(a % SegmentSize),
                          {image.Data + a, image.Data + end});
        a = end;
    }
    return text + HexRecord(0x01, 0, {});
}

void StopIfBroken(const std::string &broken) {
    if (broken.empty())
        return;
    std::fprintf(stderr, "broken: %s\n", broken.c_str());
    std::abort();
}
