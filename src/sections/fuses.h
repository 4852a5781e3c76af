// The fuses and the lock bits: programming, and reading back to compare.
#pragma once

#include "base/device.h"
#include "jtag/operations.h"
#include "sections/pdi.h"

#include <cstddef>
#include <cstdint>

namespace sections {

namespace fuse_detail {

// Every fuse but the reserved one.
inline constexpr int FusesWritten[] = {0, 1, 2, 4, 5};

// The fuse and lock writes take their time from the device's own clock.
inline constexpr jtag::Wait FuseWriteWait = {200000};

inline std::uint8_t FuseValue(const FuseValues &fuses, int fuse) {
    const std::uint8_t value = fuses[static_cast<std::size_t>(fuse)];
    return fuse == JtagEnableFuse ? static_cast<std::uint8_t>(value & ~JtagEnableBit) : value;
}

inline std::uint32_t FuseAddress(const DeviceParams &device, int fuse) {
    return device.FuseBase + static_cast<std::uint32_t>(fuse);
}

// With a read command in force, the device answers a load from the address with its byte.
template <jtag::OperationSink Sink>
void SendReadBack(Sink &out, std::uint32_t address, std::uint8_t expected) {
    pdi::SendAddressed(out, pdi::Lds, address);
    out(jtag::Wait{150});
    out(pdi::Check(expected, pdi::WholeCharacter, {}, jtag::HexCase::Lower));
}

} // namespace fuse_detail

template <jtag::OperationSink Sink>
void SendFuseProgramming(Sink &out, const DeviceParams &device, const FuseValues &fuses) {
    using namespace fuse_detail;
    pdi::SendNvmCommand(out, device, nvm::WriteFuse);
    for (int fuse : FusesWritten) {
        pdi::SendStore(out, FuseAddress(device, fuse), FuseValue(fuses, fuse));
        out(FuseWriteWait);
    }
}

template <jtag::OperationSink Sink>
void SendFuseVerification(Sink &out, const DeviceParams &device, const FuseValues &fuses) {
    using namespace fuse_detail;
    pdi::SendNvmCommand(out, device, nvm::ReadFuses);
    for (int fuse : FusesWritten)
        SendReadBack(out, FuseAddress(device, fuse), FuseValue(fuses, fuse));
    out(jtag::BlankLine{});
}

// Lock bits only ever go from 1 to 0: a device locked harder than asked fails the check, and
// only a chip erase can mend it.
template <jtag::OperationSink Sink>
void SendLockProgramming(Sink &out, const DeviceParams &device, std::uint8_t lock) {
    pdi::SendNvmCommand(out, device, nvm::WriteLockBits);
    pdi::SendStore(out, device.FuseBase + LockBitsOffset, lock);
    out(fuse_detail::FuseWriteWait);
}

template <jtag::OperationSink Sink>
void SendLockVerification(Sink &out, const DeviceParams &device, std::uint8_t lock) {
    pdi::SendNvmCommand(out, device, nvm::ReadNvm);
    fuse_detail::SendReadBack(out, device.FuseBase + LockBitsOffset, lock);
    out(jtag::BlankLine{});
}

} // namespace sections
