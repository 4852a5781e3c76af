// A megaAVR's opening, chip erase and closing: the JTAG ID checked, the part held in reset
// through AVR_RESET and programming enabled through PROG_ENABLE; at the end programming
// disabled and the reset released.
#pragma once

#include "base/device.h"
#include "jtag/operations.h"
#include "sections/megaavr/commands.h"
#include "sections/setup.h"

namespace sections::megaavr {

// Returns whether it wrote a check.
template <jtag::OperationSink Sink>
bool SendOpening(Sink &out, const DeviceParams &device, bool checkJtagId) {
    SendJtagSetUp(out);
    if (checkJtagId) {
        out(jtag::BlankLine{});
        out(jtag::Comment{"Check Device ID"});
        out(Instruction(commands::Idcode));
        // The top four bits are the version field, which changes between silicon revisions.
        out(jtag::DrScan{
            .Bits = 32, .Tdi = 0xFFFFFFFF, .Tdo = device.JtagId, .Mask = ~JtagIdVersionMask});
    }
    out(jtag::BlankLine{});
    out(jtag::Comment{"Hold the part in reset and enable programming"});
    out(Instruction(commands::AvrReset));
    out(jtag::DrScan{.Bits = 1, .Tdi = 1});
    out(Instruction(commands::ProgEnable));
    out(jtag::DrScan{.Bits = commands::ProgEnableBits, .Tdi = commands::ProgEnableSignature});
    out(Instruction(commands::ProgCommands));
    out(jtag::BlankLine{});
    return checkJtagId;
}

// Flash, lock bits and, unless EESAVE is programmed, the EEPROM.
template <jtag::OperationSink Sink> void SendChipErase(Sink &out) {
    out(jtag::Comment{"Chip Erase"});
    SendCommands(out, commands::ChipErase);
    SendWaitAndPoll(out, ChipEraseWait, commands::PollChipErase);
    out(jtag::BlankLine{});
}

template <jtag::OperationSink Sink> void SendClosing(Sink &out) {
    out(jtag::BlankLine{});
    out(jtag::Comment{"Disable programming and release the reset"});
    SendCommands(out, commands::LoadNoOperation);
    out(Instruction(commands::ProgEnable));
    out(jtag::DrScan{.Bits = commands::ProgEnableBits, .Tdi = 0});
    out(Instruction(commands::AvrReset));
    out(jtag::DrScan{.Bits = 1, .Tdi = 0});
    out(jtag::GoToState{jtag::TapState::Reset});
}

} // namespace sections::megaavr
