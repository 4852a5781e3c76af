// The NVM controller's registers and the commands that the sections send.
#pragma once

#include <cstdint>

namespace nvm {
// Offsets from NvmBase.
inline constexpr std::uint32_t CommandRegister = 0x1CA;
inline constexpr std::uint32_t ControlRegisterA = 0x1CB;
inline constexpr std::uint32_t StatusRegister = 0x1CF;

inline constexpr std::uint8_t ExecuteCommand = 0x01; // CMDEX bit of control register A

inline constexpr std::uint8_t EraseFlashBuffer = 0x26;
inline constexpr std::uint8_t LoadFlashBuffer = 0x23;
inline constexpr std::uint8_t WriteApplicationPage = 0x25;
inline constexpr std::uint8_t WriteBootPage = 0x2D;
inline constexpr std::uint8_t ReadNvm = 0x43;
inline constexpr std::uint8_t WriteFuse = 0x4C;
inline constexpr std::uint8_t ReadFuses = 0x07;
inline constexpr std::uint8_t WriteLockBits = 0x08;
inline constexpr std::uint8_t EraseEepromBuffer = 0x36;
inline constexpr std::uint8_t LoadEepromBuffer = 0x33;
inline constexpr std::uint8_t WriteEepromPage = 0x35;
inline constexpr std::uint8_t ChipErase = 0x40;
} // namespace nvm
