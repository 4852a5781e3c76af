// The memories of the XMEGA model and its NVM controller, as the PDI bus reaches them. The
// device of the table says how big they are, where the boot section starts and where PDI
// finds each one.
#pragma once

#include "base/device.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace xmega {

struct Memories {
    std::vector<std::uint8_t> flash;  // FlashSize(device) bytes
    std::vector<std::uint8_t> eeprom; // device.EepromSize bytes
    FuseValues fuses;                 // FUSE0 first
    std::uint8_t lock;
};

// The device as the model starts it: flash and EEPROM hold a pattern that never holds 0xFF,
// so an erased and written page stands out from one the file never touched; fuses and lock
// bits 0xFF.
Memories DefaultMemories(const DeviceParams &device);

// Everything a correct programming file would not make the device do.
class EventLog {
public:
    void Add(std::uint64_t tck, const std::string &what);
    const std::vector<std::string> &Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

std::string Hex(std::uint32_t value, int digits);

struct NvmTiming {
    std::uint64_t pageWriteTck; // flash or EEPROM page erase & write
    std::uint64_t fuseWriteTck; // a fuse or the lock bits
    std::uint64_t chipEraseTck;
};

// The NVM controller and every address of PDI space that the model knows. `access` tells
// whether the PDI holds NVM access (right key received, device held in reset); `now` is the
// TCK count, the clock of the busy times.
//
// The lock bits for the programming interface (LB, bits 1:0 of the lock byte) are obeyed: with
// a write lock (10) page writes, and fuse and lock writes that would change something, are
// refused; with a read and write lock (00) also reads of flash and EEPROM, which answer 0x00.
// Loading and erasing the page buffers is not refused, so a refused page write leaves its
// buffer loaded (FLOAD or EELOAD set). Chip erase always runs, and clears the lock.
class Nvm {
public:
    // `memories` are sized for `device`.
    Nvm(const DeviceParams &device, Memories &memories, NvmTiming timing, EventLog &log);

    std::uint8_t Read(std::uint32_t address, bool access, std::uint64_t now);
    void Write(std::uint32_t address, std::uint8_t value, bool access, std::uint64_t now);

    // Where a read of `address` takes its byte from, in the words of the model's scan log:
    // "flash 0x20005", "eeprom 0x01F", "fuse 2", "lock", "nvm-register 0x1CF" or "unmapped 0x…".
    std::string ReadSource(std::uint32_t address) const;

    // While a chip erase runs, the PDI's access to the NVM is cut off.
    bool ChipEraseRunning(std::uint64_t now) const { return chipErase_ && Busy(now); }

    // What reached the memories, in order: "flash-page N", "eeprom-page N", "fuse N 0xVV",
    // "lock 0xVV" (the value written) and "chip-erase".
    const std::vector<std::string> &Writes() const { return writes_; }

private:
    std::uint8_t ReadRegister(std::uint32_t offset, std::uint64_t now);
    void WriteRegister(std::uint32_t offset, std::uint8_t value, std::uint64_t now);
    void Execute(std::uint64_t now);
    void WriteFlashPage(std::uint32_t offset, std::uint64_t now);
    void WriteEepromPage(std::uint32_t offset, std::uint64_t now);
    void StartBusy(std::uint64_t now, std::uint64_t duration, bool flash);
    bool Busy(std::uint64_t now) const { return now < busyUntil_; }
    void Unexpected(std::uint64_t now, const std::string &what);
    void WriteLock(std::uint8_t value, std::uint64_t now, const std::string &what);
    // False, with the refusal logged, when the lock bits forbid a write that `changes` what
    // the memory holds.
    bool WriteAllowed(std::uint64_t now, const std::string &what, bool changes);
    bool ReadAllowed(std::uint64_t now, std::uint32_t address);

    const DeviceParams &device_;
    Memories &memories_;
    NvmTiming timing_;
    EventLog &log_;
    std::vector<std::uint8_t> flashBuffer_;  // a page of the device's
    std::vector<std::uint8_t> eepromBuffer_; // an EEPROM page of the device's
    bool flashLoaded_ = false;
    bool eepromLoaded_ = false;
    std::uint64_t busyUntil_ = 0;
    bool flashBusy_ = false;
    bool chipErase_ = false; // the busy time is a chip erase's
    std::uint8_t command_ = 0;
    std::array<std::uint8_t, 3> addr_{};
    std::array<std::uint8_t, 3> data_{};
    std::uint8_t ctrlb_ = 0;
    std::vector<std::string> writes_;
};

} // namespace xmega
