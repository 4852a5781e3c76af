#include "cli/run.h"

#include "cli/console.h"
#include "cli/device.h"
#include "cli/options.h"
#include "ihex/ihex.h"
#include "svf/svf.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

namespace {

// A partial image must never be programmed, so a bad record stops the run; so do bytes past
// the device's memory, which would never be written while the run still succeeded.
bool LoadImage(const std::string &name, MemoryImage &image, std::uint32_t deviceSize,
               std::string_view memory) {
    LoadHexFile(name, image);
    if (image.Status != ImageLoaded) {
        if (image.FailedLine == 0)
            WriteConsoleLine("Flash hex file not found: " + name);
        else
            WriteConsoleLine("Bad HEX file: " + name + ", line " +
                             std::to_string(image.FailedLine) + ": " +
                             std::string(image.FailReason));
        return false;
    }
    const void *beyond = std::memchr(image.Used + deviceSize, 1, ImageSize - deviceSize);
    if (!beyond)
        return true;
    char address[16];
    std::snprintf(address, sizeof address, "0x%X",
                  static_cast<unsigned>(static_cast<const std::uint8_t *>(beyond) - image.Used));
    WriteConsoleLine("Bad HEX file: " + name + ": data at " + address + " is beyond the device's " +
                     std::string(memory));
    return false;
}

int Run(const std::vector<std::string> &arguments) {
    // The two conventions every command-line user tries first. Only as the one argument: in a
    // command line of options they are reported like any other unknown argument.
    const bool alone = arguments.size() == 1;
    if (alone && arguments[0] == "--version") {
        WriteConsoleLine("tolvane " TOLVANE_VERSION);
        return ExitSuccess;
    }
    if (arguments.empty() || (alone && arguments[0] == "--help")) {
        ShowUsage();
        return ExitSuccess;
    }
    if (!ParseOptions(arguments) || !ValidateOptions())
        return ExitReported;
    InitDeviceParams();
    const DeviceParamsRecord &d = DeviceParams;
    if (RunOptions.HaveFlashFile &&
        !LoadImage(RunOptions.FlashFile, FlashImage, d.AppSize + d.BootSize, "flash"))
        return ExitReported;
    if (RunOptions.HaveEepromFile &&
        !LoadImage(RunOptions.EepromFile, EepromImage, d.EepromSize, "EEPROM"))
        return ExitReported;

    CreateSvfFile(RunOptions.OutputFile);
    WriteSvfOpening();
    WriteFlashProgramming();
    WriteFlashVerification();
    WriteEepromProgramming();
    WriteEepromVerification();
    WriteFuseProgramming();
    WriteFuseVerification();
    // Last, because a device with its lock bits set may refuse to be read.
    WriteLockProgramming();
    WriteLockVerification();
    WriteSvfClosing();
    CloseSvfFile();
    return ExitSuccess;
}

} // namespace

int RunTolvane(const std::vector<std::string> &arguments) {
    try {
        return Run(arguments);
    } catch (const std::system_error &failure) {
        ConsoleStream->flush();
        std::cerr << "tolvane: " << failure.what() << '\n';
        return ExitIoFailure;
    }
}
