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

// A partial image must never be programmed: a bad record stops the run.
bool LoadImage(const std::string &name, MemoryImage &image) {
    LoadHexFile(name, image);
    if (image.Status == ImageLoaded)
        return true;
    if (image.FailedLine == 0)
        WriteConsoleLine("Flash hex file not found: " + name);
    else
        WriteConsoleLine("Bad HEX file: " + name + ", line " + std::to_string(image.FailedLine) +
                         ": " + std::string(image.FailReason));
    return false;
}

// Bytes past the device's memory would never be written, and the run would still succeed.
bool FitsDevice(const std::string &name, const MemoryImage &image, std::uint32_t size,
                std::string_view memory) {
    const void *beyond = std::memchr(image.Used + size, 1, ImageSize - size);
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
    if (RunOptions.HaveFlashFile &&
        (!LoadImage(RunOptions.FlashFile, FlashImage) ||
         !FitsDevice(RunOptions.FlashFile, FlashImage, DeviceParams.AppSize + DeviceParams.BootSize,
                     "flash")))
        return ExitReported;
    if (RunOptions.HaveEepromFile &&
        (!LoadImage(RunOptions.EepromFile, EepromImage) ||
         !FitsDevice(RunOptions.EepromFile, EepromImage, DeviceParams.EepromSize, "EEPROM")))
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
