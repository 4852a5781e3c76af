/*
 * Moves device memories between files and byte vectors. Reading sends the file through a map
 * chosen for the memory, and hands over data only after the load and the check for doubly placed
 * data have passed. Writing turns the bytes into Intel HEX text in full before the output file is
 * opened, then commits it.
 */
#include "hex_image.h"

#include "base/output_file.h"
#include "cli/image_file.h"
#include "ihex/ihex.h"

#include <algorithm>
#include <memory>

std::uint32_t MemorySize(const DeviceParams &device, DeviceMemory memory) {
    switch (memory) {
    case DeviceMemory::Flash:
        return FlashSize(device);
    case DeviceMemory::Eeprom:
        return device.EepromSize;
    default:
        return UserSignatureSize(device);
    }
}

namespace {

// A flash file's EEPROM and row are noted and kept nowhere.
MappedFile MapOf(const DeviceParams &device, DeviceMemory memory, MemoryImage *image) {
    switch (memory) {
    case DeviceMemory::Flash:
        return FlashFileMap(device, image, nullptr, nullptr, UserSignatureSize(device));
    case DeviceMemory::Eeprom:
        return EepromFileMap(device, image);
    default:
        return UserSignatureFileMap(device, image);
    }
}

// Indexed by the value of DeviceMemory, so the order must follow that enum.
constexpr std::string_view MemoryNames[] = {"flash", "EEPROM", "user signature"};

} // namespace

bool ReadImageFile(const std::string &name, const DeviceParams &device, DeviceMemory memory,
                   MemoryContents &contents, std::string &problem) {
    const std::uint32_t size = MemorySize(device, memory);
    // Allocated without initialising it, so its bytes are not to be read before the load has
    // succeeded.
    const auto image = std::make_unique_for_overwrite<MemoryImage>();
    MappedFile map = MapOf(device, memory, image.get());
    const ImageFileResult result = LoadImageFile(name, device, map);
    if (result.Outcome == ImageFileOutcome::NotFound) {
        problem = "HEX file not found: " + name;
        return false;
    }
    if (result.Outcome != ImageFileOutcome::Loaded) {
        problem =
            DescribeImageFailure(name, result, map, device, MemoryNames[static_cast<int>(memory)]);
        return false;
    }
    // Which of the two would the device hold? tolvane refuses such a file too.
    if (const std::string_view both = BothPlaces(map); !both.empty()) {
        problem = ImageFileProblem(name, result, both);
        return false;
    }
    // Only the device's own size is copied from the image. The failure returns above come before
    // this, so they leave contents as the caller passed it.
    contents.Data.assign(image->Data, image->Data + size);
    contents.Used.assign(image->Used, image->Used + size);
    return true;
}

namespace {

constexpr std::size_t RecordBytes = 16;

} // namespace

std::string HexText(std::span<const std::uint8_t> memory) {
    std::string text;
    std::size_t segment = 0;
    for (std::size_t line = 0; line < memory.size(); line += RecordBytes) {
        // Records stay within 16-byte lines: a run from 0x0E to 0x12 becomes two bytes at 0x0E and
        // three at 0x10. As 64 KiB is a multiple of 16, no record crosses a segment boundary
        // either.
        const std::size_t end = std::min(line + RecordBytes, memory.size());
        for (std::size_t first = line; first < end;) {
            if (memory[first] == 0xFF) {
                ++first;
                continue;
            }
            std::size_t last = first;
            while (last < end && memory[last] != 0xFF)
                ++last;
            // avr-objcopy addresses memory past 64 KiB with segment records, up to 1 MiB.
            if (first >> 16 != segment) {
                segment = first >> 16;
                // The record holds a paragraph number, high byte first: segment 1 gives 10 00, and
                // 0x1000 times 16 is 0x10000. Segment 15 is the last whose shifted value fits the
                // byte.
                const std::uint8_t base[2] = {static_cast<std::uint8_t>(segment << 4), 0};
                text += HexRecord(2, 0, base);
            }
            // The cast keeps the offset within the segment: 0x20005 is written as 0x0005 after the
            // record for segment 2.
            text += HexRecord(0, static_cast<std::uint16_t>(first),
                              memory.subspan(first, last - first));
            first = last;
        }
    }
    // An empty memory, or one that is all 0xFF, gives this record alone.
    text += HexRecord(1, 0, {});
    return text;
}

void WriteHexFile(const std::string &name, std::span<const std::uint8_t> memory) {
    const std::string text = HexText(memory);
    OutputFile file(name);
    file.Write(text.data(), text.size());
    file.Commit();
}
