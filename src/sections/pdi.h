// The PDI as the sections speak it through the JTAG port: after the PDICOM instruction every
// character to or from the device is one 9-bit data-register scan.
#pragma once

#include "base/device.h"
#include "base/pdi_character.h"
#include "jtag/operations.h"
#include "sections/nvm.h"

#include <cstdint>

namespace pdi {

// The JTAG instruction that connects the PDI to the 9-bit data register.
inline constexpr jtag::IrScan Pdicom = {.Bits = 4, .Tdi = 0x7};
inline constexpr std::uint8_t CharacterBits = 9;

// The instructions, each by its first byte.
inline constexpr std::uint8_t Lds = 0x0C;              // LDS: 4-byte address, 1 data byte
inline constexpr std::uint8_t Sts = 0x4C;              // STS: 4-byte address, 1 data byte
inline constexpr std::uint8_t LdThroughPointer = 0x24; // LD *(ptr++): 1 byte
inline constexpr std::uint8_t StThroughPointer = 0x64; // ST *(ptr++): 1 byte
inline constexpr std::uint8_t StPointer = 0x6B;        // ST ptr: the 4-byte pointer itself
inline constexpr std::uint8_t Repeat = 0xA1;           // REPEAT: a 2-byte count
inline constexpr std::uint8_t LdcsStatus = 0x80;       // LDCS from the STATUS register
inline constexpr std::uint8_t LdcsReset = 0x81;        // LDCS from the RESET register
inline constexpr std::uint8_t StcsReset = 0xC1;        // STCS to the RESET register
inline constexpr std::uint8_t Key = 0xE0;              // KEY: the 8-byte NVM key follows
// BREAK is no byte but a character that breaks the parity rule, whatever the PDI was doing.
inline constexpr std::uint16_t Break = 0x1BB;

// What the RESET register takes and gives; NVMEN, the bit of STATUS that shows NVM access.
inline constexpr std::uint8_t ResetSignature = 0x59;
inline constexpr std::uint8_t ResetReleased = 0x00;
inline constexpr std::uint8_t ResetHeld = 0x01;
inline constexpr std::uint8_t NvmEnabled = 0x02;

// The XMEGA's published NVM programming key, least significant byte first.
inline constexpr std::uint8_t NvmKey[] = {0xFF, 0x88, 0xD8, 0xCD, 0x45, 0xAB, 0x89, 0x12};

// The byte shifted in while the device's answer is shifted out.
inline constexpr std::uint8_t Idle = 0xFF;

constexpr std::uint16_t Character(std::uint8_t byte) {
    return PdiCharacter(byte);
}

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
