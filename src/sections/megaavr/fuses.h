// A megaAVR's fuses and lock bits: each written and polled, or read back and compared.
#pragma once

#include "base/device.h"
#include "jtag/operations.h"
#include "sections/megaavr/commands.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace sections::megaavr {

namespace fuse_detail {

// The commands of one fuse byte, highest first as -f gives them; a part with two has no
// extended fuse.
struct FuseCommands {
    int Fuse;
    std::span<const std::uint16_t> Write;
    std::uint16_t Poll;
    std::span<const std::uint16_t> Read;
};

inline constexpr FuseCommands FuseBytes[] = {
    {commands::ExtendedFuse, commands::WriteExtendedFuse, commands::PollFlashWrite,
     commands::ReadExtendedFuse},
    {commands::HighFuse, commands::WriteHighFuse, commands::PollFlashWrite, commands::ReadHighFuse},
    {commands::LowFuse, commands::WriteLowFuse, commands::PollEepromWrite, commands::ReadLowFuse},
};

inline std::span<const FuseCommands> FusesOf(const DeviceParams &device) {
    return std::span(FuseBytes).last(device.FuseBytes);
}

// JTAGEN written unprogrammed would shut the port the file is played through once the reset
// is released.
inline std::uint8_t FuseValue(const FuseValues &fuses, int fuse) {
    const std::uint8_t value = fuses[static_cast<std::size_t>(fuse)];
    return fuse == commands::HighFuse ? static_cast<std::uint8_t>(value & ~commands::JtagEnableBit)
                                      : value;
}

} // namespace fuse_detail

template <jtag::OperationSink Sink>
void SendFuseProgramming(Sink &out, const DeviceParams &device, const FuseValues &fuses) {
    using namespace fuse_detail;
    out(jtag::Comment{"Program fuses"});
    out(Command(commands::EnterFuseWrite));
    for (const FuseCommands &fuse : FusesOf(device)) {
        out(Command(commands::LoadDataLow, FuseValue(fuses, fuse.Fuse)));
        SendCommands(out, fuse.Write);
        SendWaitAndPoll(out, WriteWait, fuse.Poll);
    }
    out(jtag::BlankLine{});
}

// Every bit of each byte is compared: bits a part does not use are to be given as 1.
template <jtag::OperationSink Sink>
void SendFuseVerification(Sink &out, const DeviceParams &device, const FuseValues &fuses) {
    using namespace fuse_detail;
    out(jtag::Comment{"Verify fuses"});
    out(Command(commands::EnterFuseLockRead));
    for (const FuseCommands &fuse : FusesOf(device)) {
        out(Command(fuse.Read[0]));
        out(ReadCheck(fuse.Read[1], FuseValue(fuses, fuse.Fuse)));
    }
    out(jtag::BlankLine{});
}

// Only the six lock bits are written and compared; the two above them read 1. Lock bits only
// ever go from 1 to 0: a part locked harder than asked fails the check, and only a chip erase
// can mend it.
template <jtag::OperationSink Sink> void SendLockProgramming(Sink &out, std::uint8_t lock) {
    out(jtag::Comment{"Program lock bits"});
    out(Command(commands::EnterLockWrite));
    out(Command(commands::LoadLockBits, static_cast<std::uint8_t>(lock & commands::LockBits)));
    SendCommands(out, commands::WriteLockBits);
    SendWaitAndPoll(out, WriteWait, commands::PollEepromWrite);
    out(jtag::BlankLine{});
}

template <jtag::OperationSink Sink> void SendLockVerification(Sink &out, std::uint8_t lock) {
    out(jtag::Comment{"Verify lock bits"});
    out(Command(commands::EnterFuseLockRead));
    out(Command(commands::ReadLockBits[0]));
    out(ReadCheck(commands::ReadLockBits[1], static_cast<std::uint8_t>(lock & commands::LockBits),
                  commands::LockBits));
    out(jtag::BlankLine{});
}

} // namespace sections::megaavr
