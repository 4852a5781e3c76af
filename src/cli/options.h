// The command line of one run: parsing each argument, then checking them against each other.
#pragma once

#include "base/device.h"

#include <cstdint>
#include <string>
#include <vector>

struct RunOptions {
    FuseValues FuseBytes; // FuseBytes[n] is FUSEn, or a megaAVR's low (0), high and extended fuse
    std::string DeviceName;
    bool HaveDevice;
    const DeviceParams *Device; // the row DeviceName names, once validated
    std::string FlashFile;
    bool HaveFlashFile;
    std::string EepromFile;
    bool HaveEepromFile;
    std::string UserSignatureFile;
    bool HaveUserSignatureFile;
    bool ProgramFlash;
    bool ProgramEeprom;
    bool ProgramUserSignature; // -pu
    bool VerifyFlash;
    bool VerifyEeprom;
    bool VerifyUserSignature; // -vu
    bool HaveProgram;
    bool HaveVerify;
    std::string OutputFile; // the SVF file, -ov
    bool HaveOutputFile;
    std::string XsvfFile;
    bool HaveXsvfFile;
    std::string LockText;
    std::uint8_t LockByte;
    bool SetLock;
    std::string FuseText;
    bool SetFuses;
    bool FusesFromFile; // -f alone: the fuses of the flash file
    bool LockFromFile;  // -l alone: the flash file's lock byte
    bool VerifyFuses;
    bool VerifyLock;
    bool VerifySignature;
    bool ChipErase;
    bool HaveTck;
    std::string TckText;
    std::uint32_t TckKhz;
};

inline constexpr std::uint32_t DefaultTckKhz = 5000;

// Neither a -iu file nor a flash file that holds the row, for -pu or -vu.
inline constexpr const char *MissingUserSignatureFile =
    "Missing user signature HEX file parameter >> -iufilename";
inline constexpr std::uint32_t MaxTckKhz = 50000;

// The line that refuses an argument as no option of the command line.
std::string InvalidParameterLine(const std::string &argument);

// The lines that refuse what the device cannot do.
std::string NoUserSignatureRowLine(const DeviceParams &device);
std::string FlashNeedsChipEraseLine(const DeviceParams &device);

// Each returns false with `problem` set to the one console line that says what is wrong.
// The parse looks at each argument by itself, in order, and stops at the first it refuses.
bool ParseOptions(const std::vector<std::string> &arguments, RunOptions &options,
                  std::string &problem);
// The checks between options, in a fixed order: the first that fails is the one reported.
// Sets Device and TckKhz. Looking for the HEX files can fail with std::system_error.
bool ValidateOptions(RunOptions &options, std::string &problem);
