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

} // namespace

void WriteFuseProgramming() {
    if (!RunOptions.SetFuses)
        return;
    WritePdiStore(pdi::Sts, DeviceParams.NvmBase + nvm::CommandRegister, nvm::WriteFuse);
    for (std::uint32_t fuse : FusesHandled) {
        WritePdiStore(pdi::Sts, DeviceParams.FuseBase + fuse, FuseValue(fuse));
        WriteSvfLine("RUNTEST 200000 TCK;");
    }
}

void WriteFuseVerification() {
    if (!RunOptions.VerifyFuses)
        return;
    WritePdiStore(pdi::Sts, DeviceParams.NvmBase + nvm::CommandRegister, nvm::ReadFuses);
    for (std::uint32_t fuse : FusesHandled) {
        WritePdiAddress(pdi::Lds, DeviceParams.FuseBase + fuse);
        WriteSvfLine("RUNTEST 150 TCK;");
        WriteSvfLine({"SDR 9 TDI(0ff) TDO(", PdiCharText(FuseValue(fuse)), ") MASK(1FF);"});
    }
    WriteSvfLine("");
}
