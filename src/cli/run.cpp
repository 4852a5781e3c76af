#include "cli/run.h"

#include "base/device.h"
#include "base/output_file.h"
#include "cli/console.h"
#include "cli/options.h"
#include "ihex/ihex.h"
#include "svf/svf.h"

#include <memory>
#include <ostream>
#include <system_error>

namespace {

// A partial image must never be programmed, so a bad record stops the run; so do bytes past
// the device's memory, which would never be written while the run still succeeded. An image
// that is to be programmed or verified must hold something: a file that does nothing would
// pass on a blank board.
bool LoadImage(const std::string &name, std::uint32_t memorySize, std::string_view memory,
               bool needsData, std::unique_ptr<MemoryImage> &image, std::string &problem) {
    image = std::make_unique_for_overwrite<MemoryImage>();
    const HexLoadResult result = LoadHexFile(name, *image, memorySize);
    switch (result.Outcome) {
    case HexLoadOutcome::Loaded:
        if (needsData && !ImageHasData(*image, 0, memorySize)) {
            problem = "Bad HEX file: " + name + ": no data";
            return false;
        }
        return true;
    case HexLoadOutcome::NotFound:
        problem = "Flash hex file not found: " + name;
        break;
    case HexLoadOutcome::BadRecord:
    case HexLoadOutcome::BeyondMemory:
        problem = DescribeHexFailure(name, result, memory);
        break;
    }
    return false;
}

// Same file means the same file after links, hard links included: writing the SVF text over
// a HEX file destroys it, and a FIFO or device that is both would wait for itself.
bool OutputIsNoInput(const RunOptions &o, std::string &problem) {
    for (const auto &[given, input] :
         {std::pair{o.HaveFlashFile, &o.FlashFile}, std::pair{o.HaveEepromFile, &o.EepromFile}}) {
        if (given && IsSameFile(o.OutputFile, *input)) {
            problem = "Output file is an input file: " + o.OutputFile;
            return false;
        }
    }
    return true;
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
    const DeviceParams &device = *o.Device;
    // The flash file is always loaded first, and both before the SVF file is created.
    std::unique_ptr<MemoryImage> flash, eeprom;
    if (!OutputIsNoInput(o, problem) ||
        (o.HaveFlashFile && !LoadImage(o.FlashFile, FlashSize(device), "flash",
                                       o.ProgramFlash || o.VerifyFlash, flash, problem)) ||
        (o.HaveEepromFile && !LoadImage(o.EepromFile, device.EepromSize, "EEPROM",
                                        o.ProgramEeprom || o.VerifyEeprom, eeprom, problem))) {
        WriteConsoleLine(console, problem);
        return ExitReported;
    }
    const SvfSections sections = {
        .CheckJtagId = o.VerifySignature,
        .ChipErase = o.ChipErase,
        .ProgramFlash = o.ProgramFlash ? flash.get() : nullptr,
        .VerifyFlash = o.VerifyFlash ? flash.get() : nullptr,
        .ProgramEeprom = o.ProgramEeprom ? eeprom.get() : nullptr,
        .VerifyEeprom = o.VerifyEeprom ? eeprom.get() : nullptr,
        .ProgramFuses = o.SetFuses ? &o.FuseBytes : nullptr,
        .VerifyFuses = o.VerifyFuses ? &o.FuseBytes : nullptr,
        .ProgramLock = o.SetLock ? &o.LockByte : nullptr,
        .VerifyLock = o.VerifyLock ? &o.LockByte : nullptr,
    };
    WriteSvfFile(o.OutputFile, device, sections);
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
