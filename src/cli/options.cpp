#include "cli/options.h"

#include "cli/console.h"
#include "ihex/ihex.h"

#include <algorithm>
#include <string_view>

RunOptionsRecord RunOptions;

namespace {

constexpr std::string_view SupportedDeviceName = "XMEGA128A1";

bool ReportInvalid(const std::string &argument) {
    WriteConsoleLine("Invalid parameter: " + argument);
    return false;
}

bool ReportDuplicated(const std::string &argument) {
    WriteConsoleLine("Duplicated parameter: " + argument);
    return false;
}

bool ReportMissing(const std::string &argument) {
    WriteConsoleLine("Missing parameter: " + argument);
    return false;
}

// The first pair of the text is FUSE5, the last FUSE0.
bool ParseFuses(const std::string &fuseText) {
    for (int pair = 0; pair < 6; ++pair) {
        if (ParseHexPair(std::string_view(fuseText).substr(2 * pair, 2),
                         RunOptions.FuseBytes[5 - pair])) {
            WriteConsoleLine("Bad fuses parameter");
            return false;
        }
    }
    return true;
}

// A flag option of exactly two characters: -F, -L, -s.
bool ParseSwitch(const std::string &argument, bool &flag) {
    if (argument.size() != 2)
        return ReportMissing(argument);
    if (flag)
        return ReportDuplicated(argument);
    flag = true;
    return true;
}

// -p and -v: duplicate test first, then the length, then the memory letter.
bool ParseMemorySelection(const std::string &argument, bool &seen, bool &flash, bool &eeprom) {
    if (seen)
        return ReportDuplicated(argument);
    if (argument.size() != 3)
        return ReportMissing(argument);
    seen = true;
    switch (argument[2]) {
    case 'f':
        flash = true;
        return true;
    case 'e':
        eeprom = true;
        return true;
    case 'b':
        flash = eeprom = true;
        return true;
    default:
        return ReportInvalid(argument);
    }
}

// -if, -ie, -ov, -wc, once length and letter passed: the duplicate test, then the value after
// the two-letter key.
bool ParseNamedValue(const std::string &argument, bool &seen, std::string &value) {
    if (seen)
        return ReportDuplicated(argument);
    value = argument.substr(3);
    seen = true;
    return true;
}

// -ov and -wc: the length test, then the one letter the key allows, then the duplicate test.
bool ParseLetteredValue(const std::string &argument, char letter, bool &seen, std::string &value) {
    if (argument.size() < 5)
        return ReportMissing(argument);
    if (argument[2] != letter)
        return ReportInvalid(argument);
    return ParseNamedValue(argument, seen, value);
}

bool ParseArgument(const std::string &argument) {
    RunOptionsRecord &o = RunOptions;
    if (argument.size() < 2 || argument[0] != '-')
        return ReportInvalid(argument);
    const std::size_t length = argument.size();
    switch (argument[1]) {
    case 'd':
        if (length < 3)
            return ReportMissing(argument);
        if (o.HaveDevice)
            return ReportDuplicated(argument);
        o.DeviceName = argument.substr(2);
        o.HaveDevice = true;
        return true;
    case 'i':
        if (length < 5)
            return ReportMissing(argument);
        if (argument[2] == 'f')
            return ParseNamedValue(argument, o.HaveFlashFile, o.FlashFile);
        if (argument[2] == 'e')
            return ParseNamedValue(argument, o.HaveEepromFile, o.EepromFile);
        return ReportInvalid(argument);
    case 'p':
        return ParseMemorySelection(argument, o.HaveProgram, o.ProgramFlash, o.ProgramEeprom);
    case 'v':
        return ParseMemorySelection(argument, o.HaveVerify, o.VerifyFlash, o.VerifyEeprom);
    case 'o':
        return ParseLetteredValue(argument, 'v', o.HaveOutputFile, o.OutputFile);
    case 'l':
        if (length < 3)
            return ReportMissing(argument);
        if (o.SetLock)
            return ReportDuplicated(argument);
        o.LockText = argument.substr(2);
        if (ParseHexPair(o.LockText, o.LockByte)) {
            WriteConsoleLine("Bad lock parameter");
            return false;
        }
        o.SetLock = true;
        return true;
    case 'f':
        if (length < 14)
            return ReportMissing(argument);
        if (o.SetFuses)
            return ReportDuplicated(argument);
        o.FuseText = argument.substr(2);
        if (!ParseFuses(o.FuseText))
            return false;
        o.SetFuses = true;
        return true;
    case 'F':
        return ParseSwitch(argument, o.VerifyFuses);
    case 'L':
        return ParseSwitch(argument, o.VerifyLock);
    case 's':
        return ParseSwitch(argument, o.VerifySignature);
    case 'w':
        return ParseLetteredValue(argument, 'c', o.HaveTck, o.TckText);
    default:
        return ReportInvalid(argument);
    }
}

bool IsSupportedDevice(std::string_view name) {
    if (name.size() != SupportedDeviceName.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper != SupportedDeviceName[i])
            return false;
    }
    return true;
}

int DigitValue(char c, unsigned base) {
    unsigned value = 16;
    if (c >= '0' && c <= '9')
        value = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
        value = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
        value = static_cast<unsigned>(c - 'a' + 10);
    return value < base ? static_cast<int>(value) : -1;
}

// Leading blanks, an optional sign, then decimal digits or a hex prefix ($, x, X, 0x, 0X)
// with hex digits, and nothing after them. Only 1 to MaxTckKhz is a frequency.
bool ParseTckKhz(std::string_view text, std::uint32_t &khz) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos)
        return false;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    std::string_view rest = text.substr(i);
    unsigned base = 10;
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            base = 16;
            break;
        }
    }
    if (rest.empty())
        return false;
    std::uint64_t value = 0;
    for (char c : rest) {
        const int digit = DigitValue(c, base);
        if (digit < 0)
            return false;
        // Past the limit the exact value no longer matters, only that it is too large.
        if (value <= MaxTckKhz)
            value = value * base + static_cast<unsigned>(digit);
    }
    if (negative || value == 0 || value > MaxTckKhz)
        return false;
    khz = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

bool ParseOptions(const std::vector<std::string> &arguments) {
    RunOptions = {};
    // all_of stops at the first argument refused: nothing after it is looked at.
    return std::all_of(arguments.begin(), arguments.end(), ParseArgument);
}

bool ValidateOptions() {
    const RunOptionsRecord &o = RunOptions;
    auto fail = [](const std::string &line) {
        WriteConsoleLine(line);
        return false;
    };
    if (!IsSupportedDevice(o.DeviceName))
        return fail("supported device: xmega128a1 only");
    if (o.HaveFlashFile && !HexFileExists(o.FlashFile))
        return fail("Flash hex file not found: " + o.FlashFile);
    if (o.HaveEepromFile && !HexFileExists(o.EepromFile))
        return fail("Flash hex file not found: " + o.EepromFile);
    if ((o.ProgramFlash || o.VerifyFlash) && !o.HaveFlashFile)
        return fail("Missing flash HEX file parameter >> iffilename");
    if ((o.ProgramEeprom || o.VerifyEeprom) && !o.HaveEepromFile)
        return fail("Missing eeprom HEX file parameter >> -iefilename");
    if (!o.HaveOutputFile)
        return fail("Missing output file name >> -ovfilename");
    if (o.VerifyLock && !o.SetLock)
        return fail("Missing Lock parameter >> -lxxxxxx");
    if (o.VerifyFuses && !o.SetFuses)
        return fail("Missing Fuse parameter >> -fxxxxxx");
    RunOptions.TckKhz = DefaultTckKhz;
    if (o.HaveTck && !ParseTckKhz(o.TckText, RunOptions.TckKhz))
        return fail("Invalid TCK frequency parameter >> " + o.TckText);
    return true;
}
