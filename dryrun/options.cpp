#include "options.h"

#include "base/hex_digits.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <string_view>

const char *const DryrunUsage =
    "usage: tolvane-dryrun [options] FILE.svf\n"
    "Plays FILE.svf with OpenOCD into a model of the ATxmega128A1 and reports what the device\n"
    "would hold and whether the file would have failed.\n"
    "The device before the play (default: erased, fuses and lock bits 0xFF, ID 0x7974C03F):\n"
    "  --flash HEX          flash contents (Intel HEX)\n"
    "  --eeprom HEX         EEPROM contents (Intel HEX, EEPROM addresses)\n"
    "  --fuses HHHHHHHHHHHH fuse bytes, FUSE5 first, as tolvane -f\n"
    "  --lock HH            lock byte\n"
    "  --jtag-id 0xXXXXXXXX JTAG ID\n"
    "  --nvm-key 0xX...     the NVM key the device accepts\n"
    "  --page-write-tck N   TCK cycles a page write keeps the NVM busy (60000)\n"
    "  --fuse-write-tck N   TCK cycles a fuse or lock write keeps the NVM busy (20000)\n"
    "  --chip-erase-tck N   TCK cycles a chip erase keeps the NVM busy (2500000)\n"
    "  --answer-delay-tck N TCK cycles the PDI takes to have an answer byte ready (0)\n"
    "The device after the play:\n"
    "  --flash-out HEX      write its flash as Intel HEX\n"
    "  --eeprom-out HEX     write its EEPROM as Intel HEX\n"
    "  --help, --version\n"
    "Exit status: 0 the file played cleanly and released the device, 1 it would have failed\n"
    "or left the device wrong, 2 bad usage, an unreadable file or no OpenOCD.\n";

namespace {

// Two hex digits a byte, the last byte first, as tolvane's -f gives FUSE5 first.
bool ReadHexBytes(std::string_view text, std::span<std::uint8_t> bytes) {
    if (text.size() != 2 * bytes.size()) {
        return false;
    }
    for (std::size_t pair = 0; pair < bytes.size(); ++pair) {
        if (ParseHexPair(text.substr(2 * pair, 2), bytes[bytes.size() - 1 - pair])) {
            return false;
        }
    }
    return true;
}

// Decimal, or hex with 0x, below `limit`.
bool Number(const std::string &text, unsigned long long limit) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    return !text.empty() && text[0] != '-' && *end == '\0' && errno == 0 && value <= limit;
}

struct ValueOption {
    std::string_view Name;
    std::string DryrunOptions::*File;
};

constexpr ValueOption FileOptions[] = {
    {"--flash", &DryrunOptions::FlashHex},
    {"--eeprom", &DryrunOptions::EepromHex},
    {"--flash-out", &DryrunOptions::FlashOut},
    {"--eeprom-out", &DryrunOptions::EepromOut},
};

struct ModelOption {
    std::string_view Name;
    // Read through the iterator that find gives, which cppcheck does not follow.
    // cppcheck-suppress unusedStructMember
    unsigned long long Limit;
};

constexpr ModelOption ModelOptions[] = {
    {"--jtag-id", 0xFFFFFFFF},          {"--nvm-key", ~0ULL},
    {"--page-write-tck", 1ULL << 40},   {"--fuse-write-tck", 1ULL << 40},
    {"--chip-erase-tck", 1ULL << 40},   {"--answer-delay-tck", 1ULL << 40},
};

bool ParseValue(const std::string &name, const std::string &value, DryrunOptions &options,
                std::string &error) {
    if (const auto file = std::ranges::find(FileOptions, name, &ValueOption::Name);
        file != std::end(FileOptions)) {
        options.*file->File = value;
        return true;
    }
    if (const auto model = std::ranges::find(ModelOptions, name, &ModelOption::Name);
        model != std::end(ModelOptions)) {
        if (!Number(value, model->Limit)) {
            error = "bad value for " + name + ": " + value;
            return false;
        }
        options.ModelOptions.insert(options.ModelOptions.end(), {name, value});
        return true;
    }
    if (name == "--fuses") {
        std::array<std::uint8_t, 6> fuses{};
        if (!ReadHexBytes(value, fuses)) {
            error = "bad value for --fuses: " + value + " (twelve hex digits, FUSE5 first)";
            return false;
        }
        options.Fuses = fuses;
        return true;
    }
    if (name == "--lock") {
        std::uint8_t lock = 0;
        if (!ReadHexBytes(value, {&lock, 1})) {
            error = "bad value for --lock: " + value + " (two hex digits)";
            return false;
        }
        options.Lock = lock;
        return true;
    }
    error = "unknown option " + name;
    return false;
}

} // namespace

bool ParseDryrunOptions(const std::vector<std::string> &arguments, DryrunOptions &options,
                        std::string &error) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument == "--help") {
            options.Help = true;
        } else if (argument == "--version") {
            options.Version = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            if (i + 1 == arguments.size()) {
                error = "missing value after " + argument;
                return false;
            }
            if (!ParseValue(argument, arguments[++i], options, error)) {
                return false;
            }
        } else if (options.SvfFile.empty()) {
            options.SvfFile = argument;
        } else {
            error = "more than one SVF file: " + options.SvfFile + ", " + argument;
            return false;
        }
    }
    if (options.SvfFile.empty() && !options.Help && !options.Version) {
        error = "no SVF file given";
        return false;
    }
    return true;
}
