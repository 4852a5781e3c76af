// The model's log of the DR scans it answered, and what each answer was.
#pragma once

#include "base/device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ScanSource {
    JtagId,
    Bypass,
    PdiEmpty,
    PdiDelay,
    PdiRegister, // Number: 0 STATUS, 1 RESET, 2 CTRL
    PdiPointer,
    Flash,  // Number: the byte's flash address
    Eeprom, // Number: the byte's EEPROM address
    Fuse,   // Number: the fuse byte
    Lock,
    NvmRegister, // Number: the offset from NvmBase
    Unmapped,    // Number: the PDI address
};

struct ModelScan {
    std::uint64_t Tdo;
    ScanSource Source;
    std::uint32_t Number;
};

// Whether a line of the log is the marker scan's.
bool IsMarkerLine(const std::string &line);

// The scans after the marker scan (MarkerBits, MarkerTdi): the user's file's, in order. None
// when the log holds no marker, as when OpenOCD never reached the file.
std::optional<std::vector<ModelScan>> ScansOfFile(std::string_view log);

// What the device put on TDO, in words: "flash byte at 0x20005 (page 256)", "the JTAG ID", …
std::string DescribeSource(const ModelScan &scan, const DeviceParams &device);
