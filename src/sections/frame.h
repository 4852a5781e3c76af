// The opening and the closing that every file has: the JTAG set-up, the optional ID check, PDI
// entry, the device held in reset, the NVM key and status check; at the end the reset released.
//
// The remarks and comments ("awailable", "lehet, hogy nem kell majd", "12ms @5MHz", "Erase &
// Write Application Page" over boot pages too) are part of the file format: stored files,
// diffs of them and players' logs carry them. They stay byte for byte as they are.
#pragma once

#include "base/device.h"
#include "jtag/operations.h"
#include "sections/pdi.h"

namespace sections {

using jtag::Gap;
using jtag::HexCase;

inline constexpr jtag::IrScan IdCode = {.Bits = pdi::JtagInstructionBits,
                                        .Tdi = pdi::IdcodeInstruction};

template <jtag::OperationSink Sink> void SendDeviceIdCheck(Sink &out, std::uint32_t jtagId) {
    out(jtag::BlankLine{});
    out(jtag::Comment{"Check Device ID"});
    out(IdCode);
    // The top four bits are the version field, which changes between silicon revisions.
    out(jtag::DrScan{.Bits = 32,
                     .Tdi = 0xFFFFFFFF,
                     .Tdo = jtagId,
                     .Mask = ~JtagIdVersionMask,
                     .TdiCase = HexCase::Lower,
                     .MaskCase = HexCase::Lower});
    out(jtag::BlankLine{});
}

template <jtag::OperationSink Sink>
void SendOpening(Sink &out, const DeviceParams &device, bool checkJtagId) {
    out(jtag::TrstOff{});
    out(jtag::IrScansEndInIdle{});
    out(jtag::DrScansEndInIdle{});
    out(jtag::AloneOnChain{});
    out(jtag::GoToState{jtag::TapState::Reset});
    out(jtag::GoToState{jtag::TapState::Idle});
    if (checkJtagId)
        SendDeviceIdCheck(out, device.JtagId);

    // PDICOM, then BREAKs to bring the PDI controller to a known state.
    out(jtag::Comment{"Enter PDI"});
    out(jtag::BlankLine{});
    out(pdi::Pdicom);
    out(jtag::BlankLine{});
    out(jtag::BlankLine{});
    out(jtag::Comment{"Send Break to clear PDI line"});
    constexpr jtag::DrScan Break = {
        .Bits = pdi::CharacterBits, .Tdi = pdi::Break, .TdiCase = HexCase::Lower};
    jtag::DrScan sendBreak = Break;
    sendBreak.Remark = {"Send Break to PDI, reset PDI controller"};
    out(sendBreak);
    sendBreak.Remark = {"Resend Break to PDI"};
    out(sendBreak);
    out(jtag::Wait{1000});
    out(Break);
    out(jtag::BlankLine{});

    // Hold the device in reset and check that it is.
    out(jtag::Comment{"Keep Reset Device"});
    out(pdi::Scan(pdi::StcsReset, {"Reset register"}, HexCase::Lower));
    out(pdi::Scan(pdi::ResetSignature, {"force Reset"}));
    out(jtag::Wait{100});
    out(jtag::BlankLine{});
    out(jtag::Comment{"check Reset State"});
    out(pdi::Scan(pdi::LdcsReset, {"read back reset status"}));
    out(pdi::Check(pdi::ResetHeld, pdi::WholeCharacter, {"if not reset >> error", Gap::Tab},
                   HexCase::Upper, pdi::LdcsReset));
    out(jtag::BlankLine{});

    out(jtag::Comment{"Set NVM Key to access NVM address"});
    out(pdi::Scan(pdi::Key, {"Set NVM key"}));
    for (int shift = 0; shift < 64; shift += 8)
        out(pdi::Scan(static_cast<std::uint8_t>(pdi::NvmKey >> shift)));
    out(jtag::Wait{150});
    out(jtag::BlankLine{});

    out(jtag::Comment{"Check NVM status"});
    out(pdi::Scan(pdi::LdcsStatus, {"read NVM status"}));
    out(jtag::Wait{150});
    out(pdi::Check(pdi::NvmEnabled, pdi::WholeCharacter, {"NVM non awailable >> error", Gap::Tab},
                   HexCase::Upper, pdi::LdcsStatus));
    out(jtag::BlankLine{});
}

template <jtag::OperationSink Sink> void SendClosing(Sink &out) {
    out(jtag::BlankLine{});
    out(pdi::Scan(pdi::StcsReset, {"Reset register", Gap::FourBlanks}, HexCase::Lower));
    out(pdi::Scan(pdi::ResetReleased, {"Release Reset, lets run", Gap::FourBlanks}));
    out(jtag::GoToState{jtag::TapState::Reset});
}

} // namespace sections
