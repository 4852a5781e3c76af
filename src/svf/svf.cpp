#include "svf/svf.h"

#include "svf/sections.h"
#include "svf/svf_file.h"

void WriteSvfFile(const std::string &name, const DeviceParams &device,
                  const SvfSections &sections) {
    SvfFile file(name);
    WriteSvfOpening(file, device, sections.CheckJtagId);
    if (sections.ChipErase)
        WriteChipErase(file, device);
    if (sections.ProgramFlash)
        WriteFlashProgramming(file, device, *sections.ProgramFlash);
    if (sections.VerifyFlash)
        WriteFlashVerification(file, device, *sections.VerifyFlash);
    if (sections.ProgramEeprom)
        WriteEepromProgramming(file, device, *sections.ProgramEeprom);
    if (sections.VerifyEeprom)
        WriteEepromVerification(file, device, *sections.VerifyEeprom);
    if (sections.ProgramFuses)
        WriteFuseProgramming(file, device, *sections.ProgramFuses);
    if (sections.VerifyFuses)
        WriteFuseVerification(file, device, *sections.VerifyFuses);
    // Last, because a device with its lock bits set may refuse to be read.
    if (sections.ProgramLock)
        WriteLockProgramming(file, device, *sections.ProgramLock);
    if (sections.VerifyLock)
        WriteLockVerification(file, device, *sections.VerifyLock);
    WriteSvfClosing(file);
    file.Close();
}
