// What a programmer says to an XMEGA through its PDI: the characters and instructions, the NVM
// key, and the NVM controller's registers, commands and status bits. The whole family shares
// them; where the memories lie is the device table's.
#pragma once

#include <cstdint>

namespace pdi {
// A character is a byte with its even-parity bit as bit 8; these three carry it inverted, so
// that no byte is mistaken for them.
inline constexpr std::uint16_t Break = 0x1BB;
inline constexpr std::uint16_t Delay = 0x1DB; // sending, but the answer is not ready yet
inline constexpr std::uint16_t Empty = 0x1EB; // listening: nothing to send

inline constexpr std::uint8_t Lds = 0x0C;       // LDS, 4-byte address, 1 byte
inline constexpr std::uint8_t Sts = 0x4C;       // STS, 4-byte address, 1 byte
inline constexpr std::uint8_t StPointer = 0x6B; // ST to the pointer register, 4 bytes

// The control and status registers that LDCS and STCS name.
inline constexpr std::uint8_t StatusRegister = 0;
inline constexpr std::uint8_t ResetRegister = 1;
inline constexpr std::uint8_t ControlRegister = 2;
inline constexpr std::uint8_t NvmEnabled = 0x02;     // STATUS: the NVM key was taken
inline constexpr std::uint8_t ResetSignature = 0x59; // written to RESET, holds the device there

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
