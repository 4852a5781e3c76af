/*
 * Turns the tool's argument list into a DryrunOptions and holds the usage text. ParseDryrunOptions
 * walks the arguments once, takes --help, --version and the file name itself, and hands an option
 * with the argument after it to ParseValue. ParseValue looks the name up in two tables, one of
 * file names and one of numbers, then tries the few options that need a check of their own. Values
 * meant for the model are collected as name and value pairs in ModelOptions, the others in their
 * own fields. The first error ends the parse with false, and what was read before it stays set.
 */
#include "options.h"

#include "base/hex_digits.h"
#include "model/protocol.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>

namespace protocol = model_protocol;

namespace {

// A line of the usage that ends with what is taken when the option is not given: the model's
// for an XMEGA, then for a megaAVR, as each kind of device has it, or the play's own.
std::string WithDefaults(std::string_view line, std::optional<std::uint64_t> first,
                         std::optional<std::uint64_t> second) {
    // With 10 and 20 the line ends in " (10, 20)", with just one of them in " (10)". The line end
    // is added here, so the lines passed in must carry none.
    std::string text(line);
    text += " (";
    if (first)
        text += std::to_string(*first);
    if (first && second)
        text += ", ";
    if (second)
        text += std::to_string(*second);
    return text + ")\n";
}

} // namespace

// Neighbouring literals join by themselves; a + is needed where a WithDefaults result comes
// between them. The string is built during static initialization, so a global's initializer in
// another source file must not rely on it.
const std::string DryrunUsage =
    "usage: tolvane-dryrun [options] FILE.svf|FILE.xsvf\n"
    "Plays an SVF or XSVF file (told apart by its first byte) with OpenOCD into a model of an\n"
    "XMEGA, megaAVR or AT90 and reports what the device would hold and whether the file would\n"
    "have failed.\n"
    "  --device NAME        the device, as tolvane -d names it (default: the one whose JTAG ID\n"
    "                       the file checks, else xmega128a1)\n"
    "The device before the play (default: erased, fuses and lock bits 0xFF but a megaAVR's\n"
    "JTAGEN, its JTAG ID):\n"
    "  --flash FILE         flash contents (Intel HEX or ELF, as tolvane -if reads it)\n"
    "  --eeprom FILE        EEPROM contents (Intel HEX or ELF, as tolvane -ie reads it)\n"
    "  --usersig FILE       user signature row (Intel HEX or ELF, as tolvane -iu reads it)\n"
    "  --fuses HHHHHHHHHHHH fuse bytes, the highest first, as tolvane -f (an XMEGA's six,\n"
    "                       a megaAVR's two or three)\n"
    "  --lock HH            lock byte\n"
    "  --jtag-id 0xXXXXXXXX JTAG ID\n"
    "Busy times in TCK cycles (an XMEGA's default, a megaAVR's):\n" +
    WithDefaults("  --page-write-tck N   a flash page write", protocol::PageWriteTck,
                 protocol::MegaAvrFlashPageTck) +
    WithDefaults("  --eeprom-write-tck N a megaAVR's EEPROM page write", std::nullopt,
                 protocol::MegaAvrEepromPageTck) +
    WithDefaults("  --fuse-write-tck N   a fuse or lock write", protocol::FuseWriteTck,
                 protocol::MegaAvrFuseTck) +
    WithDefaults("  --chip-erase-tck N   a chip erase", protocol::ChipEraseTck,
                 protocol::MegaAvrChipEraseTck) +
    "An XMEGA's PDI and NVM controller:\n"
    "  --nvm-key 0xX...     the NVM key the device accepts\n" +
    WithDefaults("  --answer-delay-tck N TCK cycles the PDI takes to have an answer byte ready",
                 protocol::AnswerDelayTck, std::nullopt) +
    "A megaAVR's PROG_PAGELOAD and PROG_PAGEREAD, as the datasheets read them two ways:\n"
    "  --page-registers F   data-byte (an 8-bit register, the default) or page-long\n" +
    "The play:\n"
    "  --tck-khz N          TCK frequency for the play time reported, and at which an XSVF\n" +
    WithDefaults("                       file's waits are held against the busy times",
                 DryrunOptions::DefaultTckKhz, std::nullopt) +
    WithDefaults("  --give-up-after S    seconds without progress before OpenOCD is stopped",
                 DryrunOptions::DefaultGiveUpSeconds, std::nullopt) +
    "The device after the play:\n"
    "  --flash-out HEX      write its flash as Intel HEX\n"
    "  --eeprom-out HEX     write its EEPROM as Intel HEX\n"
    "  --usersig-out HEX    write its user signature row as Intel HEX\n"
    "  --help, --version\n"
    "Numbers are decimal or 0x-hex.\n"
    "Exit status: 0 the file played cleanly and released the device, 1 it would have failed\n"
    "or left the device wrong (a statement OpenOCD does not play included), 2 bad usage, an\n"
    "unreadable file or one with no statement, no OpenOCD, a play not run or given up, or an\n"
    "output or the report not written.\n";

namespace {

// Decimal (a leading 0 is no octal) or hex after 0x, nothing else: no sign, no blank.
bool Number(const std::string &text, std::uint64_t limit, std::uint64_t &value) {
    // A bare "0x" is too short to count as hex, so it is taken as decimal and refused at its x.
    // "0x1F" leaves "1F" for base 16, while "010" stays whole and gives 10.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = std::string_view(text).substr(hex ? 2 : 0);
    // The cast matters where char is signed: a byte above 0x7F would reach the ctype functions as
    // a negative number, which is undefined.
    const auto isDigit = [hex](char c) {
        return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                   : std::isdigit(static_cast<unsigned char>(c)) != 0;
    };
    // strtoull by itself would skip blanks, take a sign and, in base 16, accept another 0x, so the
    // digits are checked first. all_of holds for an empty range, hence the separate test.
    if (digits.empty() || !std::ranges::all_of(digits, isDigit))
        return false;
    // strtoull tells of an overflow by setting errno and never clears it, so an older error must
    // be wiped first. `value` is written even when it exceeds `limit`: use it only after true.
    errno = 0;
    value = std::strtoull(std::string(digits).c_str(), nullptr, hex ? 16 : 10);
    return errno == 0 && value <= limit;
}

// The pointer to member lets one lookup assign whichever field belongs to the option.
struct ValueOption {
    std::string_view Name;
    std::string DryrunOptions::*File;
};

// These values are stored as given; whether such a file can be read or written is not checked
// here.
constexpr ValueOption FileOptions[] = {
    {"--flash", &DryrunOptions::FlashHex},
    {"--eeprom", &DryrunOptions::EepromHex},
    {"--usersig", &DryrunOptions::UserSignatureHex},
    {"--flash-out", &DryrunOptions::FlashOut},
    {"--eeprom-out", &DryrunOptions::EepromOut},
    {"--usersig-out", &DryrunOptions::UserSignatureOut},
};

// Least and Limit both belong to the accepted range.
struct NumberOption {
    std::string_view Name;
    std::uint64_t Least;
    std::uint64_t Limit;
    std::uint64_t DryrunOptions::*Field; // null: the model's
};

// Rows with a null field take their name and upper bound from the model's protocol header. The
// last two rows are the play's own and refuse 0.
constexpr NumberOption NumberOptions[] = {
    {protocol::JtagIdOption.Name, 0, protocol::JtagIdOption.Most, nullptr},
    {protocol::NvmKeyOption.Name, 0, protocol::NvmKeyOption.Most, nullptr},
    {protocol::PageWriteTckOption.Name, 0, protocol::PageWriteTckOption.Most, nullptr},
    {protocol::EepromWriteTckOption.Name, 0, protocol::EepromWriteTckOption.Most, nullptr},
    {protocol::FuseWriteTckOption.Name, 0, protocol::FuseWriteTckOption.Most, nullptr},
    {protocol::ChipEraseTckOption.Name, 0, protocol::ChipEraseTckOption.Most, nullptr},
    {protocol::AnswerDelayTckOption.Name, 0, protocol::AnswerDelayTckOption.Most, nullptr},
    {"--tck-khz", 1, 50000, &DryrunOptions::TckKhz},
    {"--give-up-after", 1, 1ULL << 32, &DryrunOptions::GiveUpSeconds},
};

// Stores one option's value, or returns false with the reason in `error`. `name` still has its
// dashes, as the table entries do.
bool ParseValue(const std::string &name, const std::string &value, DryrunOptions &options,
                std::string &error) {
    if (const auto file = std::ranges::find(FileOptions, name, &ValueOption::Name);
        file != std::end(FileOptions)) {
        options.*file->File = value;
        return true;
    }
    if (const auto number = std::ranges::find(NumberOptions, name, &NumberOption::Name);
        number != std::end(NumberOptions)) {
        std::uint64_t read = 0;
        if (!Number(value, number->Limit, read) || read < number->Least) {
            error = "bad value for " + name + ": " + value;
            return false;
        }
        // The model gets the number rewritten in decimal, so 0x10 is passed on as "16", whichever
        // way the user wrote it.
        if (number->Field)
            options.*number->Field = read;
        else
            options.ModelOptions.insert(options.ModelOptions.end(), {name, std::to_string(read)});
        return true;
    }
    if (name == "--device") {
        options.Device = FindDevice(value);
        if (!options.Device) {
            error = "unknown device " + value + "; the devices: " + DeviceNameList();
            return false;
        }
        return true;
    }
    // Not checked here, because the number of bytes wanted depends on the device, which may be
    // named later or found from the file.
    if (name == "--fuses") {
        options.FuseText = value;
        return true;
    }
    // This value is one of two words, not a number, so it has its own check and goes to the model
    // unchanged.
    if (name == protocol::PageRegistersOption) {
        if (value != protocol::DataBytePageRegisters && value != protocol::PageLongPageRegisters) {
            error = "bad value for " + name + ": " + value;
            return false;
        }
        options.ModelOptions.insert(options.ModelOptions.end(), {name, value});
        return true;
    }
    if (name == "--lock") {
        std::uint8_t lock = 0;
        // A true result from ParseHexPair counts as failure here. The length test refuses "5" and
        // "0xFF" alike.
        if (value.size() != 2 || ParseHexPair(value, lock)) {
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
    // A second value would silently win over the first, and a second output never be written.
    std::set<std::string> given;
    // The index also moves inside the loop, past the value of each option.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument == "--help") {
            options.Help = true;
        } else if (argument == "--version") {
            options.Version = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone "-" fails the length test above and is taken as the file name. The value is
            // required before the name is looked up, so an unknown option at the very end is
            // reported as missing its value.
            if (i + 1 == arguments.size()) {
                error = "missing value after " + argument;
                return false;
            }
            if (!given.insert(argument).second) {
                error = argument + " given more than once";
                return false;
            }
            // The next argument is the value even if it starts with a dash: "--flash --lock" names
            // a file called "--lock".
            if (!ParseValue(argument, arguments[++i], options, error))
                return false;
        } else if (options.SvfFile.empty()) {
            options.SvfFile = argument;
        } else {
            error = "more than one SVF file: " + options.SvfFile + ", " + argument;
            return false;
        }
    }
    // Help and version need no file, but they do not stop the loop, so a bad argument after them
    // still fails.
    if (options.SvfFile.empty() && !options.Help && !options.Version) {
        error = "no SVF file given";
        return false;
    }
    return true;
}
