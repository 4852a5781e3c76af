#include "svf/svf.h"

#include "svf/sections.h"
#include "svf/svf_file.h"

void WriteSvfFile(const std::string &name, const DeviceParams &device,
                  const SvfSections &sections) {
    SvfFile file(name);
    WriteSvfOpening(file, device, sections.CheckJtagId);
    // Every step that changes the device, or releases it, has the checks written before it
    // decided first, so that a file that fails a check leaves the device as the check found it.
    bool checksPending = true; // the opening's: reset state, NVM status, the JTAG ID with -s
    const auto settleChecks = [&] {
        if (checksPending)
            WriteChecksSettled(file);
        checksPending = false;
    };
    if (sections.ChipErase) {
        settleChecks();
        WriteChipErase(file, device);
        checksPending = true;
    }
    if (sections.ProgramFlash) {
        settleChecks();
        WriteFlashProgramming(file, device, *sections.ProgramFlash);
        checksPending = true;
    }
    if (sections.VerifyFlash) {
        WriteFlashVerification(file, device, *sections.VerifyFlash);
        checksPending = true;
    }
    if (sections.ProgramEeprom) {
        settleChecks();
        WriteEepromProgramming(file, device, *sections.ProgramEeprom);
        checksPending = true;
    }
    if (sections.VerifyEeprom) {
        WriteEepromVerification(file, device, *sections.VerifyEeprom);
        checksPending = true;
    }
    // Fuse and lock writes check nothing themselves: their verifications do.
    if (sections.ProgramFuses) {
        settleChecks();
        WriteFuseProgramming(file, device, *sections.ProgramFuses);
    }
    if (sections.VerifyFuses) {
        WriteFuseVerification(file, device, *sections.VerifyFuses);
        checksPending = true;
    }
    // Last, because a device with its lock bits set may refuse to be read.
    if (sections.ProgramLock) {
        settleChecks();
        WriteLockProgramming(file, device, *sections.ProgramLock);
    }
    if (sections.VerifyLock) {
        WriteLockVerification(file, device, *sections.VerifyLock);
        checksPending = true;
    }
    // A failed file leaves the device held in reset.
    settleChecks();
    WriteSvfClosing(file);
    file.Close();
}
