// What a play left, put in the few plain lines the user reads.
#pragma once

#include "base/device.h"
#include "model_scans.h"
#include "openocd.h"
#include "outline.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// What the model wrote when the connection ended.
struct ModelDump {
    std::vector<std::uint8_t> Flash;
    std::vector<std::uint8_t> Eeprom;
    std::vector<std::uint8_t> Fuses; // lowest first
    std::uint8_t Lock = 0xFF;
    std::vector<std::uint8_t> UserSignature;
    std::vector<std::string> Events; // what a correct file would not make the device do
    std::vector<std::string> Writes; // "flash-page N", "fuse N 0xVV", … in order
    bool ResetReleased = false;
    bool InterfaceReleased = false; // an XMEGA's PDI, a megaAVR's programming mode
};

struct PlayRecord {
    // The lines of the file that the report quotes (an XSVF file's instructions, by their
    // offsets): where OpenOCD failed, the first statement it did not play.
    const std::map<std::uint32_t, std::string> &Lines;
    const FileOutline &Outline;
    const OpenOcdVerdict &OpenOcd;
    const FileScans &Scans; // of the file, one per SDR played
    const ModelDump &Dump;
    const DeviceParams &Device; // the model's
    bool DeviceNamed;           // by the user: the report names it alone, not with its partner
    std::uint64_t TckKhz;       // for the play time
};

struct DryrunReport {
    std::string Text;
    // Every statement played with no error, nothing unexpected, the device released from
    // reset.
    bool Passed;
};

DryrunReport MakeReport(const PlayRecord &play);

// The device, and the other XMEGA rows of the table that the model stands for as well, of the
// same silicon ("xmega256a3b/xmega256a3bu").
std::string ModelName(const DeviceParams &device);
