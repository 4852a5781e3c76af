// The model's log of the DR scans it answered, and what each answer was.
#pragma once

#include "base/device.h"

#include <cstddef>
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
    UserSignature, // Number: the byte of the row
    NvmRegister,   // Number: the offset from NvmBase
    Unmapped,      // Number: the PDI address
    // A megaAVR's, besides its flash, EEPROM, fuse and lock reads above (Fuse: 0 the low fuse,
    // 1 the high, 2 the extended).
    AvrReset,
    ProgEnable,
    PageRegister, // one that gives nothing
    Poll,         // a PROG_COMMANDS result checked for its poll bit
    Signature,    // Number: the byte's index
    Ignored,      // the 8 bits a page-long PROG_PAGEREAD shifts out first
};

struct ModelScan {
    std::uint64_t Tdo;
    ScanSource Source;
    std::uint32_t Number;
};

// What reached the device with the update of a scan of the file: a line of the model's
// WritesDump, or its ResetReleased.
struct ScanWrite {
    std::size_t Scan; // its index in FileScans::Scans
    std::string What;
};

// By the end of a scan, the model had noted that many events of its EventsDump.
struct ScanEvents {
    std::size_t Scan;
    std::size_t Count;
};

// What the model's scan log says of the user's file.
struct FileScans {
    std::vector<ModelScan> Scans; // in order, one per DR scan
    std::vector<ScanWrite> Writes;
    std::vector<ScanEvents> Events;
    std::size_t EventsBefore = 0; // noted before the file's first scan
};

// Whether a line of the log is the marker scan's.
bool IsMarkerLine(const std::string &line);

// Whether a line of the log is a scan's, not what followed one.
bool IsScanLine(std::string_view line);

// What follows the marker scan (MarkerBits, MarkerTdi): the user's file's. None when the log
// holds no marker, as when OpenOCD never reached the file.
std::optional<FileScans> ScansOfFile(std::string_view log);

// What the device put on TDO, in words: "flash byte at 0x20005 (page 256)", "the JTAG ID", …
std::string DescribeSource(const ModelScan &scan, const DeviceParams &device);
