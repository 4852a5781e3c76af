// The memories of the XMEGA model and its NVM controller, as the PDI bus reaches them. The
// device of the table says how big they are, where the boot section starts and where PDI
// finds each one.
#pragma once

#include "event_log.h"

#include "base/device.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xmega {

using model::EventLog;

struct Memories {
    std::vector<std::uint8_t> Flash;         // FlashSize(device) bytes
    std::vector<std::uint8_t> Eeprom;        // device.EepromSize bytes
    std::vector<std::uint8_t> UserSignature; // UserSignatureSize(device) bytes
    FuseValues Fuses;                        // FUSE0 first
    std::uint8_t Lock;
};

// The device as the model starts it: flash, EEPROM and the user signature row hold a pattern
// that never holds 0xFF, so an erased and written page stands out from one the file never
// touched; fuses and lock bits 0xFF.
Memories DefaultMemories(const DeviceParams &device);

struct NvmTiming {
    std::uint64_t PageWriteTck; // flash or EEPROM page erase & write
    std::uint64_t FuseWriteTck; // a fuse or the lock bits
    std::uint64_t ChipEraseTck;
};

// A memory written a page at a time through a page buffer, and the commands that do it: the
// flash and the EEPROM differ only in these.
struct PagedMemory;

// The page buffer of one paged memory, and the memory it writes.
struct PageBuffer {
    const PagedMemory &Kind;
    std::vector<std::uint8_t> &Memory;
    std::uint32_t PageSize;
    std::uint32_t BootStart; // the first byte of the boot section; the size where none
    std::vector<std::uint8_t> Bytes;
    bool Loaded = false;
};

// The NVM controller and every address of PDI space that the model knows. `access` tells
// whether the PDI holds NVM access (right key received, device held in reset); `now` is the
// TCK count, the clock of the busy times.
//
// The lock bits for the programming interface (LB, bits 1:0 of the lock byte) are obeyed: with
// a write lock (10) page writes, and fuse and lock writes that would change something, are
// refused; with a read and write lock (00) also reads of flash and EEPROM, which answer 0x00.
// The user signature row is flash to them. Loading and erasing the page buffers is not
// refused, so a refused page write leaves its buffer loaded (FLOAD or EELOAD set). Chip erase
// always runs, clears the lock and leaves the user signature row.
class Nvm {
public:
    // `memories` are sized for `device`.
    Nvm(const DeviceParams &device, Memories &memories, NvmTiming timing, EventLog &log);
    Nvm(const Nvm &) = delete;
    Nvm &operator=(const Nvm &) = delete;

    std::uint8_t Read(std::uint32_t address, bool access, std::uint64_t now);
    void Write(std::uint32_t address, std::uint8_t value, bool access, std::uint64_t now);

    // Where a read of `address` takes its byte from, in the words of the model's scan log:
    // "flash 0x20005", "eeprom 0x01F", "fuse 2", "lock", "usersig 0x1FF", "nvm-register 0x1CF"
    // or "unmapped 0x…".
    std::string ReadSource(std::uint32_t address) const;

    // While a chip erase runs, the PDI's access to the NVM is cut off.
    bool ChipEraseRunning(std::uint64_t now) const { return chipErase_ && Busy(now); }

    // What reached the memories, in order: "flash-page N", "eeprom-page N", "fuse N 0xVV",
    // "lock 0xVV" (the value written), "usersig-erase", "usersig-write" and "chip-erase".
    const std::vector<std::string> &Writes() const { return writes_; }

private:
    struct Place;

    Place Locate(std::uint32_t address) const;
    std::optional<std::uint8_t> ReadMemory(const Place &place, std::uint32_t address,
                                           std::uint64_t now);
    bool WriteMemory(const Place &place, std::uint8_t value, std::uint64_t now,
                     const std::string &what);
    bool WritePaged(PageBuffer &buffer, std::uint32_t offset, std::uint8_t value,
                    std::uint64_t now);
    void WritePage(PageBuffer &buffer, std::uint32_t page, std::uint64_t now);
    bool WriteUserSignature(std::uint32_t offset, std::uint8_t value, std::uint64_t now);
    std::uint8_t ReadRegister(std::uint32_t offset, std::uint64_t now);
    void WriteRegister(std::uint32_t offset, std::uint8_t value, std::uint64_t now);
    void Execute(std::uint64_t now);
    void EraseChip(std::uint64_t now);
    void WriteFuse(std::uint32_t fuse, std::uint8_t value, std::uint64_t now,
                   const std::string &what);
    void WriteLock(std::uint8_t value, std::uint64_t now, const std::string &what);
    void StartBusy(std::uint64_t now, std::uint64_t duration, bool flash);
    bool Busy(std::uint64_t now) const { return now < busyUntil_; }
    PageBuffer *BufferOf(const Place &place);
    PageBuffer *BufferErasedBy(std::uint8_t command);
    // False, with the refusal logged, when the lock bits forbid a write that `changes` what
    // the memory holds.
    bool WriteAllowed(std::uint64_t now, const std::string &what, bool changes);
    bool ReadAllowed(std::uint64_t now, std::uint32_t address);
    std::string Describe(std::uint32_t address) const;

    const DeviceParams &device_;
    Memories &memories_;
    NvmTiming timing_;
    EventLog &log_;
    PageBuffer flash_;
    PageBuffer eeprom_;
    std::uint64_t busyUntil_ = 0;
    bool flashBusy_ = false;
    bool chipErase_ = false; // the busy time is a chip erase's
    std::uint8_t command_ = 0;
    std::array<std::uint8_t, 3> address_{};
    std::array<std::uint8_t, 3> data_{};
    std::uint8_t controlB_ = 0;
    std::vector<std::string> writes_;
};

} // namespace xmega
