#include "cli/options.h"

#include "base/hex_digits.h"
#include "base/input_file.h"

#include <algorithm>
#include <span>
#include <string_view>

std::string InvalidParameterLine(const std::string &argument) {
    return "Invalid parameter: " + argument;
}

std::string NoUserSignatureRowLine(const DeviceParams &device) {
    return "The " + std::string(device.Name) + " has no user signature row";
}

std::string FlashNeedsChipEraseLine(const DeviceParams &device) {
    return "Flash programming needs -e on the " + std::string(device.Name) +
           ": its page writes can only clear bits";
}

namespace {

bool Refuse(std::string &problem, std::string line) {
    problem = std::move(line);
    return false;
}

bool ReportInvalid(const std::string &argument, std::string &problem) {
    return Refuse(problem, InvalidParameterLine(argument));
}

bool ReportDuplicated(const std::string &argument, std::string &problem) {
    return Refuse(problem, "Duplicated parameter: " + argument);
}

bool ReportMissing(const std::string &argument, std::string &problem) {
    return Refuse(problem, "Missing parameter: " + argument);
}

// The duplicate test, then the value: everything after the key.
bool TakeValue(const std::string &argument, std::size_t keyLength, bool &seen, std::string &value,
               std::string &problem) {
    if (seen)
        return ReportDuplicated(argument, problem);
    value = argument.substr(keyLength);
    seen = true;
    return true;
}

// The device the parse takes: -f's length is the device's, wherever -d stands.
const DeviceParams *NamedDevice(const std::vector<std::string> &arguments) {
    const auto named = std::ranges::find_if(arguments, [](const std::string &argument) {
        return argument.size() >= 3 && argument.starts_with("-d");
    });
    return named == arguments.end() ? nullptr : FindDevice(std::string_view(*named).substr(2));
}

// Short of the device's fuses, or with no device known of every part's, a fuse text is short.
bool ShortFuseText(std::size_t digits, const DeviceParams *device) {
    if (device)
        return digits < 2 * device->FuseBytes;
    return digits < 2 * FuseCount && std::ranges::none_of(Devices, [&](const DeviceParams &d) {
               return digits == 2 * d.FuseBytes;
           });
}

// The first pair of the text is the highest fuse (FUSE5, or a megaAVR's extended or high fuse),
// the last FUSE0 or the low fuse. A longer text is refused: a digit typed twice would shift
// every value after it into the wrong fuse.
bool ParseFuses(const std::string &fuseText, std::size_t fuseBytes, FuseValues &fuses,
                std::string &problem) {
    if (fuseText.size() > 2 * fuseBytes)
        return Refuse(problem, "Bad fuses parameter");
    if (!ParseHexBytesHighestFirst(fuseText, std::span(fuses).first(fuseText.size() / 2)))
        return Refuse(problem, "Bad fuses parameter");
    return true;
}

// A flag option of exactly two characters: -e, -F, -L, -s.
bool ParseSwitch(const std::string &argument, bool &flag, std::string &problem) {
    if (argument.size() != 2)
        return ReportMissing(argument, problem);
    if (flag)
        return ReportDuplicated(argument, problem);
    flag = true;
    return true;
}

// -p and -v: duplicate test first, then the length, then the memory letter. The user signature
// row goes with any memory, so -pu and -vu have a duplicate test of their own.
bool ParseMemorySelection(const std::string &argument, bool &seen, bool &flash, bool &eeprom,
                          bool &userSignature, std::string &problem) {
    if (argument.size() == 3 && argument[2] == 'u') {
        if (userSignature)
            return ReportDuplicated(argument, problem);
        userSignature = true;
        return true;
    }
    if (seen)
        return ReportDuplicated(argument, problem);
    if (argument.size() != 3)
        return ReportMissing(argument, problem);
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
        return ReportInvalid(argument, problem);
    }
}

// -ov, -ox and -wc: the length test, then the letter the key allows, then the duplicate test.
bool ParseLetteredValue(const std::string &argument, char letter, bool &seen, std::string &value,
                        std::string &problem) {
    if (argument.size() < 5)
        return ReportMissing(argument, problem);
    if (argument[2] != letter)
        return ReportInvalid(argument, problem);
    return TakeValue(argument, 3, seen, value, problem);
}

// Whether the argument is one the parse takes as the flash file.
bool GivesFlashFile(const std::string &argument) {
    return argument.size() >= 5 && argument.starts_with("-if");
}

// What the parse of one argument knows of the others.
struct ParseContext {
    bool FlashFileGiven;
    const DeviceParams *Device; // none when no -d names a part
};

// Each key's tests run in a fixed order, and the first that fails is the one reported: a
// duplicated "-pe" is reported as duplicated even when it is also malformed. -f and -l alone
// take their values from the flash file, so without one on the command line they are short
// where they stand.
bool ParseArgument(const std::string &argument, const ParseContext &context, RunOptions &o,
                   std::string &problem) {
    if (argument.size() < 2 || argument[0] != '-')
        return ReportInvalid(argument, problem);
    const std::size_t length = argument.size();
    switch (argument[1]) {
    case 'd':
        if (length < 3)
            return ReportMissing(argument, problem);
        return TakeValue(argument, 2, o.HaveDevice, o.DeviceName, problem);
    case 'i':
        if (length < 5)
            return ReportMissing(argument, problem);
        if (argument[2] == 'f')
            return TakeValue(argument, 3, o.HaveFlashFile, o.FlashFile, problem);
        if (argument[2] == 'e')
            return TakeValue(argument, 3, o.HaveEepromFile, o.EepromFile, problem);
        if (argument[2] == 'u')
            return TakeValue(argument, 3, o.HaveUserSignatureFile, o.UserSignatureFile, problem);
        return ReportInvalid(argument, problem);
    case 'p':
        return ParseMemorySelection(argument, o.HaveProgram, o.ProgramFlash, o.ProgramEeprom,
                                    o.ProgramUserSignature, problem);
    case 'v':
        return ParseMemorySelection(argument, o.HaveVerify, o.VerifyFlash, o.VerifyEeprom,
                                    o.VerifyUserSignature, problem);
    case 'o':
        if (length >= 5 && argument[2] == 'x')
            return TakeValue(argument, 3, o.HaveXsvfFile, o.XsvfFile, problem);
        return ParseLetteredValue(argument, 'v', o.HaveOutputFile, o.OutputFile, problem);
    case 'l':
        if (length == 2 && !context.FlashFileGiven)
            return ReportMissing(argument, problem);
        if (!TakeValue(argument, 2, o.SetLock, o.LockText, problem))
            return false;
        o.LockFromFile = length == 2;
        return o.LockFromFile || !ParseHexPair(o.LockText, o.LockByte) ||
               Refuse(problem, "Bad lock parameter");
    case 'f':
        if (length == 2 ? !context.FlashFileGiven : ShortFuseText(length - 2, context.Device))
            return ReportMissing(argument, problem);
        if (!TakeValue(argument, 2, o.SetFuses, o.FuseText, problem))
            return false;
        o.FusesFromFile = length == 2;
        return o.FusesFromFile ||
               ParseFuses(o.FuseText, context.Device ? context.Device->FuseBytes : FuseCount,
                          o.FuseBytes, problem);
    case 'F':
        return ParseSwitch(argument, o.VerifyFuses, problem);
    case 'L':
        return ParseSwitch(argument, o.VerifyLock, problem);
    case 's':
        return ParseSwitch(argument, o.VerifySignature, problem);
    case 'e':
        return ParseSwitch(argument, o.ChipErase, problem);
    case 'w':
        return ParseLetteredValue(argument, 'c', o.HaveTck, o.TckText, problem);
    default:
        return ReportInvalid(argument, problem);
    }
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
    int base = 10;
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
        const int digit = HexDigitValue(c);
        if (digit < 0 || digit >= base)
            return false;
        // Past the limit the exact value no longer matters, only that it is too large.
        if (value <= MaxTckKhz)
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    if (negative || value == 0 || value > MaxTckKhz)
        return false;
    khz = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

bool ParseOptions(const std::vector<std::string> &arguments, RunOptions &options,
                  std::string &problem) {
    options = {};
    const ParseContext context{std::ranges::any_of(arguments, GivesFlashFile),
                               NamedDevice(arguments)};
    // all_of stops at the first argument refused: nothing after it is looked at.
    return std::ranges::all_of(arguments, [&](const std::string &argument) {
        return ParseArgument(argument, context, options, problem);
    });
}

// The order is part of the interface: a command line with several faults always gets the same
// one line, that of the first check here that fails.
bool ValidateOptions(RunOptions &options, std::string &problem) {
    const RunOptions &o = options;
    options.Device = FindDevice(o.DeviceName);
    if (!o.Device)
        return Refuse(problem, "supported devices: " + DeviceNameList());
    if ((o.ProgramUserSignature || o.VerifyUserSignature || o.HaveUserSignatureFile) &&
        UserSignatureSize(*o.Device) == 0)
        return Refuse(problem, NoUserSignatureRowLine(*o.Device));
    if (o.HaveFlashFile && !InputFileExists(o.FlashFile))
        return Refuse(problem, "Flash hex file not found: " + o.FlashFile);
    if (o.HaveEepromFile && !InputFileExists(o.EepromFile))
        return Refuse(problem, "Flash hex file not found: " + o.EepromFile);
    if (o.HaveUserSignatureFile && !InputFileExists(o.UserSignatureFile))
        return Refuse(problem, "Flash hex file not found: " + o.UserSignatureFile);
    if ((o.ProgramFlash || o.VerifyFlash) && !o.HaveFlashFile)
        return Refuse(problem, "Missing flash HEX file parameter >> iffilename");
    // A flash file may hold the EEPROM too; run control looks once it is loaded.
    if ((o.ProgramEeprom || o.VerifyEeprom) && !o.HaveEepromFile && !o.HaveFlashFile)
        return Refuse(problem, "Missing eeprom HEX file parameter >> -iefilename");
    // So may the user signature row.
    if ((o.ProgramUserSignature || o.VerifyUserSignature) && !o.HaveUserSignatureFile &&
        !o.HaveFlashFile)
        return Refuse(problem, MissingUserSignatureFile);
    // Either file may stand alone.
    if (!o.HaveOutputFile && !o.HaveXsvfFile)
        return Refuse(problem, "Missing output file name >> -ovfilename");
    if (o.VerifyLock && !o.SetLock)
        return Refuse(problem, "Missing Lock parameter >> -lxxxxxx");
    if (o.VerifyFuses && !o.SetFuses)
        return Refuse(problem, "Missing Fuse parameter >> -fxxxxxx");
    // The erase runs just before the check, so only a flash programmed in between can pass it.
    // It leaves the user signature row, which -vu may check after it alone.
    if (o.ChipErase && o.VerifyFlash && !o.ProgramFlash)
        return Refuse(problem, "Flash verification after chip erase needs -pf or -pb");
    // A megaAVR's page write ANDs the page buffer into the flash: without an erase first the
    // flash would end up holding neither image.
    if (o.Device->Interface == Protocol::MegaAvrJtag && o.ProgramFlash && !o.ChipErase)
        return Refuse(problem, FlashNeedsChipEraseLine(*o.Device));
    options.TckKhz = DefaultTckKhz;
    if (o.HaveTck && !ParseTckKhz(o.TckText, options.TckKhz))
        return Refuse(problem, "Invalid TCK frequency parameter >> " + o.TckText);
    return true;
}
