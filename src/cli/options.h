// The command line of one run: parsing each argument, then checking them against each other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RunOptionsRecord {
    std::uint8_t FuseBytes[6]; // FuseBytes[n] is FUSEn
    std::string DeviceName;
    bool HaveDevice;
    std::string FlashFile;
    bool HaveFlashFile;
    std::string EepromFile;
    bool HaveEepromFile;
    bool ProgramFlash;
    bool ProgramEeprom;
    bool VerifyFlash;
    bool VerifyEeprom;
    bool HaveProgram;
    bool HaveVerify;
    std::string OutputFile;
    bool HaveOutputFile;
    std::string LockText;
    std::uint8_t LockByte;
    bool SetLock;
    std::string FuseText;
    bool SetFuses;
    bool VerifyFuses;
    bool VerifyLock;
    bool VerifySignature;
    bool HaveTck;
    std::string TckText;
    std::uint32_t TckKhz;
};

extern RunOptionsRecord RunOptions;

inline constexpr std::uint32_t DefaultTckKhz = 5000;
inline constexpr std::uint32_t MaxTckKhz = 50000;

// Each returns false after writing the one console line that says what is wrong.
bool ParseOptions(const std::vector<std::string> &arguments);
bool ValidateOptions();
