#include "cli/image_file.h"

#include "base/input_file.h"
#include "elf/elf.h"
#include "ihex/ihex.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// More than any AVR build's ELF file, debugging sections included: a stream that starts like
// one and never ends must not take all memory.
constexpr std::size_t MaxElfSize = std::size_t{64} << 20;

// An ELF file is read whole: its segments may lie anywhere in it. False when it is too big.
bool ReadRest(std::FILE *file, const std::string &name, std::span<const std::uint8_t> start,
              std::vector<std::uint8_t> &bytes) {
    bytes.assign(start.begin(), start.end());
    constexpr std::size_t ChunkSize = 1 << 16;
    while (bytes.size() <= MaxElfSize) {
        const std::size_t had = bytes.size();
        bytes.resize(had + ChunkSize);
        const std::size_t got = ReadInputBytes(file, bytes.data() + had, ChunkSize, name);
        bytes.resize(had + got);
        if (got == 0)
            return true;
    }
    return false;
}

// The file holds the signature lowest address first: SIGNATURE_2 first.
bool IsDeviceSignature(const MappedFile &map, const DeviceParams &device) {
    return map.SignatureGiven == (1u << SignatureLength) - 1 &&
           std::equal(map.Signature.rbegin(), map.Signature.rend(), device.Signature.begin());
}

// An ELF file holds the whole build. Given as the EEPROM or the user signature file (whose map
// takes the offsets from 0 as that part), its flash is not read: it is the flash file's.
ImageFileResult ReadElfFile(std::FILE *file, const std::string &name,
                            std::span<const std::uint8_t> start, MappedFile &map) {
    std::vector<std::uint8_t> bytes;
    if (!ReadRest(file, name, start, bytes))
        return {.Outcome = ImageFileOutcome::BadElf, .Elf = true, .Reason = "larger than 64 MiB"};
    MappedFile elfMap = map;
    if (map.Low && (map.Low == map.EepromPart || map.Low == map.UserSignaturePart)) {
        elfMap.Low = nullptr;
        elfMap.LowSize = 0;
    }
    std::string_view reason;
    std::string device;
    const bool read = ReadElf(bytes, elfMap, device, reason);
    elfMap.Low = map.Low;
    elfMap.LowSize = map.LowSize;
    map = elfMap;
    if (!read)
        return {.Outcome = ImageFileOutcome::BadElf, .Elf = true, .Reason = reason};
    return {.Outcome = ImageFileOutcome::Loaded, .Elf = true, .BuiltFor = device};
}

// A name the table does not hold (an XMEGA without JTAG, a part left out) is another device.
bool IsBuildFor(const std::string &builtFor, const DeviceParams &device) {
    const DeviceParams *named = FindDeviceByMcu(builtFor);
    return named && SameSilicon(*named, device);
}

// The reader drops every CR, so the first byte it keeps decides; too few bytes to tell count
// as a record's start.
bool StartsAsRecord(std::span<const std::uint8_t> start) {
    const auto first = std::ranges::find_if(start, [](std::uint8_t byte) { return byte != '\r'; });
    return first == start.end() || *first == ':';
}

ImageFileResult ReadFile(std::FILE *file, const std::string &name, MappedFile &map) {
    std::uint8_t start[ElfMagic.size()];
    const std::size_t got = ReadInputBytes(file, start, sizeof start, name);
    if (got == sizeof start && std::ranges::equal(start, ElfMagic))
        return ReadElfFile(file, name, start, map);
    const HexRecordFailure failure =
        ReadHexRecords(file, name, {reinterpret_cast<const char *>(start), got}, map);
    if (failure.Reason.empty())
        return {.Outcome = ImageFileOutcome::Loaded};
    // A first line that is no record, or that does not even start as one and runs on past any
    // record (a raw binary image has no line ends): most likely no HEX file at all.
    const bool neither =
        failure.Line == 1 && (failure.Reason == "not a record" || !StartsAsRecord({start, got}));
    return {.Outcome = ImageFileOutcome::BadRecord,
            .Line = failure.Line,
            .Reason =
                neither ? "not a record (expected an Intel HEX or ELF file)" : failure.Reason};
}

// Highest address first, as the datasheets write it: SIGNATURE_0 first.
std::string SignatureText(const MappedFile &map) {
    std::string text;
    for (std::uint32_t n = SignatureLength; n-- > 0;) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", map.Signature[n]);
        if (!text.empty())
            text += ' ';
        text += (map.SignatureGiven & (1u << n)) != 0 ? byte : "??";
    }
    return text;
}

std::string SignatureText(const DeviceParams &device) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X", device.Signature[0], device.Signature[1],
                  device.Signature[2]);
    return text;
}

} // namespace

MappedFile FlashFileMap(const DeviceParams &device, MemoryImage *flash, MemoryImage *eeprom,
                        MemoryImage *row, std::uint32_t rowSize) {
    return {.Low = flash,
            .LowSize = FlashSize(device),
            .WholeMap = true,
            .EepromPart = eeprom,
            .EepromSize = device.EepromSize,
            .FuseSize = device.FuseBytes,
            .UserSignaturePart = row,
            .UserSignatureSize = rowSize};
}

MappedFile EepromFileMap(const DeviceParams &device, MemoryImage *eeprom) {
    return {.Low = eeprom,
            .LowSize = device.EepromSize,
            .WholeMap = true,
            .EepromPart = eeprom,
            .EepromSize = device.EepromSize,
            .FuseSize = device.FuseBytes};
}

// Its EEPROM is noted, and kept nowhere.
MappedFile UserSignatureFileMap(const DeviceParams &device, MemoryImage *row) {
    return {.Low = row,
            .LowSize = UserSignatureSize(device),
            .WholeMap = true,
            .EepromPart = nullptr,
            .EepromSize = device.EepromSize,
            .FuseSize = device.FuseBytes,
            .UserSignaturePart = row,
            .UserSignatureSize = UserSignatureSize(device)};
}

std::string_view BothPlaces(const MappedFile &map) {
    if (map.LowData && map.EepromPartData && map.Low == map.EepromPart)
        return "EEPROM data both at offsets from 0 and at 0x810000";
    if (map.LowData && map.UserSignaturePartData && map.Low == map.UserSignaturePart)
        return "user signature data both at offsets from 0 and at 0x850000";
    return {};
}

ImageFileResult LoadImageFile(const std::string &name, const DeviceParams &device,
                              MappedFile &map) {
    ClearMappedFile(map);
    InputFile file = OpenInputFile(name);
    if (!file)
        return {.Outcome = ImageFileOutcome::NotFound};
    ImageFileResult result = ReadFile(file.get(), name, map);
    CloseInputFile(std::move(file), name);
    if (result.Outcome != ImageFileOutcome::Loaded)
        return result;
    // A build for another chip is refused first: its other faults follow from that. A file
    // without a note and a signature says nothing of its device, as older toolchains wrote.
    if (map.SignatureGiven != 0 && !IsDeviceSignature(map, device))
        result.Outcome = ImageFileOutcome::WrongDevice;
    else if (!result.BuiltFor.empty() && !IsBuildFor(result.BuiltFor, device))
        result.Outcome = ImageFileOutcome::WrongBuild;
    else if (map.OutsideGiven)
        result.Outcome = ImageFileOutcome::Outside;
    return result;
}

std::string ImageFileProblem(const std::string &name, const ImageFileResult &result,
                             std::string_view text) {
    return (result.Elf ? "Bad ELF file: " : "Bad HEX file: ") + name + ": " + std::string(text);
}

std::string DescribeImageFailure(const std::string &name, const ImageFileResult &result,
                                 const MappedFile &map, const DeviceParams &device,
                                 std::string_view lowMemory) {
    switch (result.Outcome) {
    case ImageFileOutcome::BadRecord:
        return "Bad HEX file: " + name + ", line " + std::to_string(result.Line) + ": " +
               std::string(result.Reason);
    case ImageFileOutcome::BadElf:
        return ImageFileProblem(name, result, result.Reason);
    case ImageFileOutcome::WrongDevice:
        return ImageFileProblem(name, result,
                                "built for another device (signature " + SignatureText(map) +
                                    ", not the " + std::string(device.Name) + "'s " +
                                    SignatureText(device) + ")");
    case ImageFileOutcome::WrongBuild:
        return ImageFileProblem(name, result,
                                "built for another device (" + result.BuiltFor + ", not the " +
                                    std::string(device.Name) + ")");
    default:
        return ImageFileProblem(name, result, DescribeOutside(map, lowMemory));
    }
}
