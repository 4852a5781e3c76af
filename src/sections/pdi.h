// The PDI as the sections speak it through the JTAG port: after the PDICOM instruction every
// character to or from the device is one 9-bit data-register scan.
#pragma once

#include "base/device.h"
#include "base/xmega_pdi.h"
#include "jtag/operations.h"

#include <cstdint>

namespace pdi {

inline constexpr jtag::IrScan Pdicom = {.Bits = JtagInstructionBits, .Tdi = PdicomInstruction};

// The byte shifted in while the device's answer is shifted out.
inline constexpr std::uint8_t Idle = 0xFF;

// Every bit of a character compared, the parity bit included.
inline constexpr std::uint32_t WholeCharacter = 0x1FF;

// The scan that sends the byte.
constexpr jtag::DrScan Scan(std::uint8_t byte, const jtag::Note &remark = {},
                            jtag::HexCase tdiCase = jtag::HexCase::Upper) {
    return {.Bits = CharacterBits, .Tdi = Character(byte), .Remark = remark, .TdiCase = tdiCase};
}

// A scan that sends `sent` while it reads the device's answer to the instruction before it,
// and compares the answer with `byte` under `mask`.
constexpr jtag::DrScan Check(std::uint8_t byte, std::uint32_t mask = WholeCharacter,
                             const jtag::Note &remark = {},
                             jtag::HexCase tdiCase = jtag::HexCase::Upper,
                             std::uint8_t sent = Idle) {
    return {.Bits = CharacterBits,
            .Tdi = Character(sent),
            .Tdo = Character(byte),
            .Mask = mask,
            .Remark = remark,
            .TdiCase = tdiCase};
}

// Addresses always go out as four bytes, least significant first.
template <jtag::OperationSink Sink>
void SendAddressed(Sink &out, std::uint8_t opcode, std::uint32_t address) {
    out(Scan(opcode));
    for (int shift = 0; shift < 32; shift += 8)
        out(Scan(static_cast<std::uint8_t>(address >> shift)));
}

template <jtag::OperationSink Sink>
void SendStore(Sink &out, std::uint32_t address, std::uint8_t data) {
    SendAddressed(out, Sts, address);
    out(Scan(data));
}

// A store of the command into the NVM controller's command register.
template <jtag::OperationSink Sink>
void SendNvmCommand(Sink &out, const DeviceParams &device, std::uint8_t command) {
    SendStore(out, device.NvmBase + nvm::CommandRegister, command);
}

} // namespace pdi
