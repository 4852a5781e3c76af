// What a programmer says to an XMEGA through its PDI: the characters and instructions, the NVM
// key, and the NVM controller's registers, commands and status bits. The whole family shares
// them; where the memories lie is the device table's.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace pdi {
// The JTAG port's 4-bit instructions: IDCODE selects the 32-bit JTAG ID, PDICOM the 9-bit
// register that every PDI character passes through.
inline constexpr unsigned JtagInstructionBits = 4;
inline constexpr std::uint8_t IdcodeInstruction = 0x3;
inline constexpr std::uint8_t PdicomInstruction = 0x7;
inline constexpr unsigned CharacterBits = 9;

// A character is a byte with its even-parity bit as bit 8, set when the byte has an odd number
// of ones. Made at compile time, so that a page of data is a run of plain look-ups.
inline constexpr auto Characters = [] {
    std::array<std::uint16_t, 256> characters{};
    for (unsigned byte = 0; byte < 256; ++byte)
        characters[byte] = static_cast<std::uint16_t>(
            (std::popcount(static_cast<std::uint8_t>(byte)) & 1u) << 8 | byte);
    return characters;
}();

constexpr std::uint16_t Character(std::uint8_t byte) {
    return Characters[byte];
}

// These three carry the parity bit inverted, so that no byte is mistaken for them.
inline constexpr std::uint16_t Break = 0x1BB;
inline constexpr std::uint16_t Delay = 0x1DB; // sending, but the answer is not ready yet
inline constexpr std::uint16_t Empty = 0x1EB; // listening: nothing to send

// The instructions by their first byte, whose high nibble names the instruction.
inline constexpr std::uint8_t Lds = 0x0C;              // LDS: 4-byte address, 1 data byte
inline constexpr std::uint8_t Sts = 0x4C;              // STS: 4-byte address, 1 data byte
inline constexpr std::uint8_t LdThroughPointer = 0x24; // LD *(ptr++): 1 byte
inline constexpr std::uint8_t StThroughPointer = 0x64; // ST *(ptr++): 1 byte
inline constexpr std::uint8_t StPointer = 0x6B;        // ST ptr: the 4-byte pointer itself
inline constexpr std::uint8_t Repeat = 0xA1;           // REPEAT: a 2-byte count
inline constexpr std::uint8_t Ldcs = 0x80;             // LDCS: the low nibble names the register
inline constexpr std::uint8_t Stcs = 0xC0;             // STCS: likewise
inline constexpr std::uint8_t Key = 0xE0;              // KEY: the 8-byte NVM key follows

// The control and status registers that LDCS and STCS name.
inline constexpr std::uint8_t StatusRegister = 0;
inline constexpr std::uint8_t ResetRegister = 1;
inline constexpr std::uint8_t ControlRegister = 2;
// The register is named, though its number is 0.
// cppcheck-suppress badBitmaskCheck
inline constexpr std::uint8_t LdcsStatus = Ldcs | StatusRegister;
inline constexpr std::uint8_t LdcsReset = Ldcs | ResetRegister;
inline constexpr std::uint8_t StcsReset = Stcs | ResetRegister;

inline constexpr std::uint8_t NvmEnabled = 0x02;     // STATUS: the NVM key was taken
inline constexpr std::uint8_t ResetSignature = 0x59; // written to RESET, holds the device there
inline constexpr std::uint8_t ResetReleased = 0x00;  // written to RESET, lets the device run
inline constexpr std::uint8_t ResetHeld = 0x01;      // RESET reads it while the device is held

// The published NVM programming key, sent least significant byte first.
inline constexpr std::uint64_t NvmKey = 0x1289AB45CDD888FF;
} // namespace pdi

namespace nvm {
// The controller's registers, as offsets from NvmBase.
inline constexpr std::uint32_t AddressRegister = 0x1C0; // ADDR0 to ADDR2
inline constexpr std::uint32_t DataRegister = 0x1C4;    // DATA0 to DATA2
inline constexpr std::uint32_t CommandRegister = 0x1CA;
inline constexpr std::uint32_t ControlRegisterA = 0x1CB;
inline constexpr std::uint32_t ControlRegisterB = 0x1CC;
inline constexpr std::uint32_t StatusRegister = 0x1CF;
inline constexpr std::uint32_t LockBitsRegister = 0x1D0; // the last of them

inline constexpr std::uint8_t ExecuteCommand = 0x01; // CMDEX bit of control register A

// Bits of the status register.
inline constexpr std::uint8_t Busy = 0x80;      // NVMBUSY: a write or erase runs
inline constexpr std::uint8_t FlashBusy = 0x40; // FBUSY: and it is the flash's
inline constexpr std::uint8_t EepromBufferLoaded = 0x02;
inline constexpr std::uint8_t FlashBufferLoaded = 0x01;

// The commands. A page write erases the page and copies the whole buffer into it.
inline constexpr std::uint8_t NoOperation = 0x00;
inline constexpr std::uint8_t ReadUserSignature = 0x01;
inline constexpr std::uint8_t ReadEeprom = 0x06;
inline constexpr std::uint8_t ReadFuses = 0x07;
inline constexpr std::uint8_t WriteLockBits = 0x08;
// A store anywhere in the row starts either; the write takes the flash page buffer.
inline constexpr std::uint8_t EraseUserSignature = 0x18;
inline constexpr std::uint8_t WriteUserSignature = 0x1A;
inline constexpr std::uint8_t LoadFlashBuffer = 0x23;
inline constexpr std::uint8_t WriteApplicationPage = 0x25;
inline constexpr std::uint8_t EraseFlashBuffer = 0x26;
inline constexpr std::uint8_t WriteBootPage = 0x2D;
inline constexpr std::uint8_t WriteFlashPage = 0x2F; // a page of either section
inline constexpr std::uint8_t LoadEepromBuffer = 0x33;
inline constexpr std::uint8_t WriteEepromPage = 0x35;
inline constexpr std::uint8_t EraseEepromBuffer = 0x36;
inline constexpr std::uint8_t ChipErase = 0x40;
inline constexpr std::uint8_t ReadNvm = 0x43;
inline constexpr std::uint8_t WriteFuse = 0x4C;
} // namespace nvm
