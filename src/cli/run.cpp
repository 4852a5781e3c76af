#include "cli/run.h"

#include "base/device.h"
#include "cli/console.h"
#include "cli/options.h"
#include "ihex/ihex.h"
#include "svf/svf.h"

#include <cstdio>
#include <memory>
#include <ostream>
#include <system_error>

namespace {

constexpr const DeviceParams &Device = Xmega128A1;

// A partial image must never be programmed, so a bad record stops the run; so do bytes past
// the device's memory, which would never be written while the run still succeeded.
bool LoadImage(const std::string &name, std::uint32_t memorySize, std::string_view memory,
               std::unique_ptr<MemoryImage> &image, std::string &problem) {
    image = std::make_unique_for_overwrite<MemoryImage>();
    const HexLoadResult result = LoadHexFile(name, *image, memorySize);
    switch (result.Outcome) {
    case HexLoadOutcome::Loaded:
        return true;
    case HexLoadOutcome::NotFound:
        problem = "Flash hex file not found: " + name;
        break;
    case HexLoadOutcome::BadRecord:
        problem = "Bad HEX file: " + name + ", line " + std::to_string(result.Line) + ": " +
                  std::string(result.Reason);
        break;
    case HexLoadOutcome::BeyondMemory: {
        char address[16];
        std::snprintf(address, sizeof address, "0x%X", static_cast<unsigned>(result.Address));
        problem = "Bad HEX file: " + name + ": data at " + address + " is beyond the device's " +
                  std::string(memory);
        break;
    }
    }
    return false;
}

int Run(const std::vector<std::string> &arguments, std::ostream &console) {
    // The two conventions every command-line user tries first. Only as the one argument: in a
    // command line of options they are reported like any other unknown argument.
    const bool alone = arguments.size() == 1;
    if (alone && arguments[0] == "--version") {
        WriteConsoleLine(console, "tolvane " TOLVANE_VERSION);
        return ExitSuccess;
    }
    if (arguments.empty() || (alone && arguments[0] == "--help")) {
        ShowUsage(console);
        return ExitSuccess;
    }
    RunOptions o;
    std::string problem;
    if (!ParseOptions(arguments, o, problem) || !ValidateOptions(o, problem)) {
        WriteConsoleLine(console, problem);
        return ExitReported;
    }
    // The flash file is always loaded first, and both before the SVF file is created.
    std::unique_ptr<MemoryImage> flash, eeprom;
    if ((o.HaveFlashFile && !LoadImage(o.FlashFile, FlashSize(Device), "flash", flash, problem)) ||
        (o.HaveEepromFile &&
         !LoadImage(o.EepromFile, Device.EepromSize, "EEPROM", eeprom, problem))) {
        WriteConsoleLine(console, problem);
        return ExitReported;
    }
    const SvfSections sections = {
        .CheckJtagId = o.VerifySignature,
        .ProgramFlash = o.ProgramFlash ? flash.get() : nullptr,
        .VerifyFlash = o.VerifyFlash ? flash.get() : nullptr,
        .ProgramEeprom = o.ProgramEeprom ? eeprom.get() : nullptr,
        .VerifyEeprom = o.VerifyEeprom ? eeprom.get() : nullptr,
        .ProgramFuses = o.SetFuses ? &o.FuseBytes : nullptr,
        .VerifyFuses = o.VerifyFuses ? &o.FuseBytes : nullptr,
        .ProgramLock = o.SetLock ? &o.LockByte : nullptr,
        .VerifyLock = o.VerifyLock ? &o.LockByte : nullptr,
    };
    WriteSvfFile(o.OutputFile, Device, sections);
    return ExitSuccess;
}

} // namespace

int RunTolvane(const std::vector<std::string> &arguments, std::ostream &console,
               std::ostream &errors) {
    try {
        return Run(arguments, console);
    } catch (const std::system_error &failure) {
        console.flush();
        errors << "tolvane: " << failure.what() << '\n';
        return ExitIoFailure;
    }
}
