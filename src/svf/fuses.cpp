#include "base/xmega_pdi.h"
#include "svf/pdi.h"
#include "svf/sections.h"

namespace {

// Every fuse but the reserved one.
constexpr int FusesWritten[] = {0, 1, 2, 4, 5};

std::uint8_t FuseValue(const FuseValues &fuses, int fuse) {
    const std::uint8_t value = fuses[static_cast<std::size_t>(fuse)];
    return fuse == JtagEnableFuse ? static_cast<std::uint8_t>(value & ~JtagEnableBit) : value;
}

// With a read command in force, the device answers a load from the address with its byte.
void WriteReadBack(SvfFile &file, std::uint32_t address, std::uint8_t expected) {
    WritePdiAddress(file, pdi::Lds, address);
    file.WriteLine("RUNTEST 150 TCK;");
    file.WriteLine({"SDR 9 TDI(0ff) TDO(", PdiCharText(expected), ") MASK(1FF);"});
}

std::uint32_t FuseAddress(const DeviceParams &device, int fuse) {
    return device.FuseBase + static_cast<std::uint32_t>(fuse);
}

} // namespace

void WriteFuseProgramming(SvfFile &file, const DeviceParams &device, const FuseValues &fuses) {
    WriteNvmCommand(file, device, nvm::WriteFuse);
    for (int fuse : FusesWritten) {
        WritePdiStore(file, pdi::Sts, FuseAddress(device, fuse), FuseValue(fuses, fuse));
        file.WriteLine("RUNTEST 200000 TCK;");
    }
}

void WriteFuseVerification(SvfFile &file, const DeviceParams &device, const FuseValues &fuses) {
    WriteNvmCommand(file, device, nvm::ReadFuses);
    for (int fuse : FusesWritten)
        WriteReadBack(file, FuseAddress(device, fuse), FuseValue(fuses, fuse));
    file.WriteLine("");
}

// Lock bits only ever go from 1 to 0: a device locked harder than asked fails the check, and
// only a chip erase can mend it.
void WriteLockProgramming(SvfFile &file, const DeviceParams &device, std::uint8_t lock) {
    WriteNvmCommand(file, device, nvm::WriteLockBits);
    WritePdiStore(file, pdi::Sts, device.FuseBase + LockBitsOffset, lock);
    file.WriteLine("RUNTEST 200000 TCK;");
}

void WriteLockVerification(SvfFile &file, const DeviceParams &device, std::uint8_t lock) {
    WriteNvmCommand(file, device, nvm::ReadNvm);
    WriteReadBack(file, device.FuseBase + LockBitsOffset, lock);
    file.WriteLine("");
}
