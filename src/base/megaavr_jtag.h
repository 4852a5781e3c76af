// What a programmer says to a megaAVR or AT90 through its JTAG port: the instructions, the
// registers they select, the programming commands, and the fuse and lock bits that programming
// must mind. The family shares them; the sizes are the device table's.
#pragma once

#include <cstdint>
#include <string_view>

namespace megaavr_jtag {

// Instructions; the instruction register has 4 bits and captures 0001.
inline constexpr unsigned InstructionBits = 4;
inline constexpr std::uint8_t Idcode = 0x1; // selected after Test-Logic-Reset
inline constexpr std::uint8_t ProgEnable = 0x4;
inline constexpr std::uint8_t ProgCommands = 0x5;
inline constexpr std::uint8_t ProgPageLoad = 0x6;
inline constexpr std::uint8_t ProgPageRead = 0x7;
inline constexpr std::uint8_t AvrReset = 0xC; // a 1-bit register: 1 holds the part in reset
inline constexpr std::uint8_t Bypass = 0xF;

// PROG_ENABLE: 16 bits; this value enables programming of a part held in reset, any other
// ends it.
inline constexpr unsigned ProgEnableBits = 16;
inline constexpr std::uint16_t ProgEnableSignature = 0xA370;

// PROG_COMMANDS: 15 bits. Update-DR applies a command and the next TCK in Run-Test/Idle
// executes it; the Capture-DR of the next scan holds its result: a byte read in bits 7..0, and
// the poll bit, 1 once a write or an erase is done.
inline constexpr unsigned CommandBits = 15;
inline constexpr std::uint16_t PollBit = 0x0200;
inline constexpr std::uint16_t ReadByteMask = 0x00FF;

// What the commands after them do.
inline constexpr std::uint16_t EnterChipErase = 0x2380;
inline constexpr std::uint16_t EnterFlashWrite = 0x2310;
inline constexpr std::uint16_t EnterFlashRead = 0x2302;
inline constexpr std::uint16_t EnterEepromWrite = 0x2311;
inline constexpr std::uint16_t EnterEepromRead = 0x2303;
inline constexpr std::uint16_t EnterFuseWrite = 0x2340;
inline constexpr std::uint16_t EnterLockWrite = 0x2320;
inline constexpr std::uint16_t EnterFuseLockRead = 0x2304;
inline constexpr std::uint16_t EnterSignatureRead = 0x2308;
inline constexpr std::uint16_t EnterNoOperation = 0x2300;

// Each with a byte in bits 7..0. Flash addresses count words, EEPROM addresses bytes; the
// extended byte is needed only above 128 KiB of flash.
inline constexpr std::uint16_t LoadExtendedAddress = 0x0B00;
inline constexpr std::uint16_t LoadAddressHigh = 0x0700;
inline constexpr std::uint16_t LoadAddressLow = 0x0300;
inline constexpr std::uint16_t LoadDataLow = 0x1300;
inline constexpr std::uint16_t LoadDataHigh = 0x1700;
inline constexpr std::uint16_t LoadLockBits = 0x13C0; // with the six lock bits

// The page buffer takes the loaded data word (flash) or byte (EEPROM) at the loaded address.
inline constexpr std::uint16_t LatchData[] = {0x3700, 0x7700, 0x3700};

// A write pulses WR with the select lines naming what is written; a poll after it repeats a
// command that does nothing, whose result carries the poll bit.
inline constexpr std::uint16_t ChipErase[] = {EnterChipErase, 0x3180, 0x3380, 0x3380};
inline constexpr std::uint16_t WriteFlashPage[] = {0x3700, 0x3500, 0x3700, 0x3700};
inline constexpr std::uint16_t WriteEepromPage[] = {0x3300, 0x3100, 0x3300, 0x3300};
inline constexpr std::uint16_t WriteLowFuse[] = {0x3300, 0x3100, 0x3300, 0x3300};
inline constexpr std::uint16_t WriteHighFuse[] = {0x3700, 0x3500, 0x3700, 0x3700};
inline constexpr std::uint16_t WriteExtendedFuse[] = {0x3B00, 0x3900, 0x3B00, 0x3B00};
inline constexpr std::uint16_t WriteLockBits[] = {0x3300, 0x3100, 0x3300, 0x3300};
inline constexpr std::uint16_t PollChipErase = 0x3380;
inline constexpr std::uint16_t PollFlashWrite = 0x3700;  // also after a high or extended fuse
inline constexpr std::uint16_t PollEepromWrite = 0x3300; // also after a low fuse or the lock

// A read puts its byte out with the first command; the scan of the second captures it. The
// flash gives a word: its low byte with the second scan, its high byte with the third. An
// EEPROM read starts with the address's low byte in the first command.
inline constexpr std::uint16_t ReadFlashWord[] = {0x3200, 0x3600, 0x3700};
inline constexpr std::uint16_t ReadEepromByte[] = {0x3300, 0x3200, 0x3300};
inline constexpr std::uint16_t ReadLowFuse[] = {0x3200, 0x3300};
inline constexpr std::uint16_t ReadHighFuse[] = {0x3E00, 0x3F00};
inline constexpr std::uint16_t ReadExtendedFuse[] = {0x3A00, 0x3B00};
inline constexpr std::uint16_t ReadLockBits[] = {0x3600, 0x3700};
inline constexpr std::uint16_t ReadSignatureByte[] = {0x3200, 0x3300}; // after the address

// Ends the programming commands, before PROG_ENABLE is cleared.
inline constexpr std::uint16_t LoadNoOperation[] = {EnterNoOperation, 0x3300};

// The fuse bytes in avr-gcc's FUSES order, and what the datasheets call them.
inline constexpr int LowFuse = 0;
inline constexpr int HighFuse = 1;
inline constexpr int ExtendedFuse = 2; // on the parts with three
inline constexpr std::string_view FuseNames[] = {"low", "high", "extended"};
// Bits of the high fuse, programmed when 0. JTAGEN written as 1 shuts the JTAG port once
// programming ends; EESAVE keeps the EEPROM through a chip erase.
inline constexpr std::uint8_t JtagEnableBit = 0x40;
inline constexpr std::uint8_t EesaveBit = 0x08;

// The lock byte holds six bits (BLB12, BLB11, BLB02, BLB01, LB2, LB1); the upper two read 1.
// LB2:LB1 guard the programming interface: 11 no lock; 10 flash, EEPROM and fuses can no longer
// be written; 00 they can be neither written nor read.
inline constexpr std::uint8_t LockBits = 0x3F;
inline constexpr std::uint8_t WriteLock = 0x01; // LB1
inline constexpr std::uint8_t ReadLock = 0x02;  // LB2

} // namespace megaavr_jtag
