#include "cli/device.h"
#include "cli/options.h"
#include "svf/nvm.h"
#include "svf/svf.h"

namespace {

// FUSE3 is reserved and never touched.
constexpr std::uint32_t FusesHandled[] = {0, 1, 2, 4, 5};

// Bit 0 of FUSE4 is JTAGEN: writing it as 1 would shut the port this file is played through.
std::uint8_t FuseValue(std::uint32_t fuse) {
    const std::uint8_t value = RunOptions.FuseBytes[fuse];
    return fuse == 4 ? value & 0xFE : value;
}

// With a read command in force, the device answers a load from the address with its byte.
void WriteReadBack(std::uint32_t address, std::uint8_t expected) {
    WritePdiAddress(pdi::Lds, address);
    WriteSvfLine("RUNTEST 150 TCK;");
    WriteSvfLine({"SDR 9 TDI(0ff) TDO(", PdiCharText(expected), ") MASK(1FF);"});
}

std::uint32_t LockBitsAddress() {
    return DeviceParams.FuseBase + 7;
}

} // namespace

void WriteFuseProgramming() {
    if (!RunOptions.SetFuses)
        return;
    WriteNvmCommand(nvm::WriteFuse);
    for (std::uint32_t fuse : FusesHandled) {
        WritePdiStore(pdi::Sts, DeviceParams.FuseBase + fuse, FuseValue(fuse));
        WriteSvfLine("RUNTEST 200000 TCK;");
    }
}

void WriteFuseVerification() {
    if (!RunOptions.VerifyFuses)
        return;
    WriteNvmCommand(nvm::ReadFuses);
    for (std::uint32_t fuse : FusesHandled)
        WriteReadBack(DeviceParams.FuseBase + fuse, FuseValue(fuse));
    WriteSvfLine("");
}

// Lock bits only ever go from 1 to 0: a device locked harder than asked fails the check, and
// only a chip erase can mend it.
void WriteLockProgramming() {
    if (!RunOptions.SetLock)
        return;
    WriteNvmCommand(nvm::WriteLockBits);
    WritePdiStore(pdi::Sts, LockBitsAddress(), RunOptions.LockByte);
    WriteSvfLine("RUNTEST 200000 TCK;");
}

void WriteLockVerification() {
    if (!RunOptions.VerifyLock)
        return;
    WriteNvmCommand(nvm::ReadNvm);
    WriteReadBack(LockBitsAddress(), RunOptions.LockByte);
    WriteSvfLine("");
}
