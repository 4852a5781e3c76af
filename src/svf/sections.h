// The sections of an SVF file, in the order the file holds them.
//
// The comments inside SVF lines ("awailable", "lehet, hogy nem kell majd", "12ms @5MHz",
// "Erase & Write Application Page" over boot pages too) are part of the file format: stored
// files, diffs of them and players' logs carry them. They stay byte for byte as they are.
#pragma once

#include "base/device.h"
#include "base/memory_image.h"
#include "svf/svf_file.h"

#include <cstdint>

void WriteSvfOpening(SvfFile &file, const DeviceParams &device, bool checkJtagId);
void WriteChipErase(SvfFile &file, const DeviceParams &device);
void WriteFlashProgramming(SvfFile &file, const DeviceParams &device, const MemoryImage &image);
void WriteFlashVerification(SvfFile &file, const DeviceParams &device, const MemoryImage &image);
void WriteEepromProgramming(SvfFile &file, const DeviceParams &device, const MemoryImage &image);
void WriteEepromVerification(SvfFile &file, const DeviceParams &device, const MemoryImage &image);
void WriteFuseProgramming(SvfFile &file, const DeviceParams &device, const FuseValues &fuses);
void WriteFuseVerification(SvfFile &file, const DeviceParams &device, const FuseValues &fuses);
void WriteLockProgramming(SvfFile &file, const DeviceParams &device, std::uint8_t lock);
void WriteLockVerification(SvfFile &file, const DeviceParams &device, std::uint8_t lock);
// Before a step that changes the device: every check written so far is decided first.
void WriteChecksSettled(SvfFile &file);
void WriteSvfClosing(SvfFile &file);
