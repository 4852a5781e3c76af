// The command line of tolvane-dryrun.
#pragma once

#include "base/device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DryrunOptions {
    bool Help = false;
    bool Version = false;
    std::string SvfFile;
    // --device; none: the device whose JTAG ID the file checks, else the ATxmega128A1.
    const DeviceParams *Device = nullptr;
    std::string FlashHex;
    std::string EepromHex;
    std::string UserSignatureHex;
    std::string FlashOut;
    std::string EepromOut;
    std::string UserSignatureOut;
    // --fuses as given, highest first: how many bytes it must give is the device's.
    std::optional<std::string> FuseText;
    std::optional<std::uint8_t> Lock;
    // Options the model takes, their values in decimal: --jtag-id, --nvm-key, the busy times
    // and --page-registers.
    std::vector<std::string> ModelOptions;
    static constexpr std::uint64_t DefaultTckKhz = 5000;
    static constexpr std::uint64_t DefaultGiveUpSeconds = 60;
    std::uint64_t TckKhz = DefaultTckKhz;               // for the play time reported
    std::uint64_t GiveUpSeconds = DefaultGiveUpSeconds; // without progress, beyond timed waits
};

// false with one line in `error` for a command line that is not right.
bool ParseDryrunOptions(const std::vector<std::string> &arguments, DryrunOptions &options,
                        std::string &error);

extern const std::string DryrunUsage;
