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
    const MemoryImage *ProgramUserSignature;
    const MemoryImage *VerifyUserSignature;
    const FuseValues *ProgramFuses;
    const FuseValues *VerifyFuses;
    const std::uint8_t *ProgramLock;
    const std::uint8_t *VerifyLock;
};

// The files of a run, each written where its name is given: the SVF file, the XSVF file, or
// both in one pass. The XSVF file's waits last what the SVF file's do at `TckKhz`.
struct OutputFiles {
    std::string Svf;
    std::string Xsvf;
    std::uint32_t TckKhz;
};

// Creates each named file, or replaces an existing one, and writes the whole job into it; see
// OutputFile. Operating-system failures throw std::system_error.
void WriteOutputFiles(const OutputFiles &files, const DeviceParams &device, const JobSections &job);
