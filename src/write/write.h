// Writing the output files of one run.
#pragma once

#include "base/device.h"
#include "base/memory_image.h"

#include <cstdint>
#include <string>

// What the files do besides their opening and closing: each section is written where its
// image or value is given.
struct JobSections {
    bool CheckJtagId;
    bool ChipErase;
    const MemoryImage *ProgramFlash;
    const MemoryImage *VerifyFlash;
    const MemoryImage *ProgramEeprom;
    const MemoryImage *VerifyEeprom;
    const FuseValues *ProgramFuses;
    const FuseValues *VerifyFuses;
    const std::uint8_t *ProgramLock;
    const std::uint8_t *VerifyLock;
};

// Creates the named file, or empties an existing one, and writes the whole SVF text into it.
// Operating-system failures throw std::system_error.
void WriteSvfFile(const std::string &name, const DeviceParams &device, const JobSections &sections);
