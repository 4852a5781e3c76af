#include "hex_image.h"

#include "ihex/ihex.h"

#include <algorithm>
#include <cstdio>
#include <memory>

bool ReadHexFile(const std::string &name, std::uint32_t memorySize, const std::string &memoryName,
                 HexContents &contents, std::string &error) {
    auto image = std::make_unique<MemoryImage>();
    LoadHexFile(name, *image);
    if (image->Status != ImageLoaded) {
        error = image->FailedLine == 0
                    ? "HEX file not found: " + name
                    : "Bad HEX file: " + name + ", line " + std::to_string(image->FailedLine) +
                          ": " + std::string(image->FailReason);
        return false;
    }
    for (std::uint32_t address = memorySize; address < ImageSize; ++address) {
        if (image->Used[address]) {
            char at[16];
            std::snprintf(at, sizeof at, "0x%X", address);
            error = "Bad HEX file: " + name + ": data at " + at + " is beyond the device's " +
                    memoryName;
            return false;
        }
    }
    contents.Data.assign(image->Data, image->Data + memorySize);
    contents.Used.assign(image->Used, image->Used + memorySize);
    return true;
}

namespace {

constexpr std::size_t RecordBytes = 16;

void AppendRecord(std::string &text, std::uint8_t type, std::uint16_t offset,
                  std::span<const std::uint8_t> data) {
    std::uint8_t sum = 0;
    char digits[3];
    auto put = [&](std::uint8_t byte) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
        sum = static_cast<std::uint8_t>(sum + byte);
    };
    text += ':';
    put(static_cast<std::uint8_t>(data.size()));
    put(static_cast<std::uint8_t>(offset >> 8));
    put(static_cast<std::uint8_t>(offset));
    put(type);
    for (const std::uint8_t byte : data) {
        put(byte);
    }
    put(static_cast<std::uint8_t>(-sum));
    text += "\r\n";
}

} // namespace

std::string HexText(std::span<const std::uint8_t> memory) {
    std::string text;
    std::size_t segment = 0;
    for (std::size_t line = 0; line < memory.size(); line += RecordBytes) {
        const std::size_t end = std::min(line + RecordBytes, memory.size());
        for (std::size_t first = line; first < end;) {
            if (memory[first] == 0xFF) {
                ++first;
                continue;
            }
            std::size_t last = first;
            while (last < end && memory[last] != 0xFF) {
                ++last;
            }
            // avr-objcopy addresses memory past 64 KiB with segment records, up to 1 MiB.
            if (first >> 16 != segment) {
                segment = first >> 16;
                const std::uint8_t base[2] = {static_cast<std::uint8_t>(segment << 4), 0};
                AppendRecord(text, 2, 0, base);
            }
            AppendRecord(text, 0, static_cast<std::uint16_t>(first),
                         memory.subspan(first, last - first));
            first = last;
        }
    }
    AppendRecord(text, 1, 0, {});
    return text;
}
