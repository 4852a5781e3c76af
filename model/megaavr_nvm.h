// The memories of a megaAVR or AT90 model and the programming logic behind its JTAG
// programming registers: the command state machine of PROG_COMMANDS, the page buffers, the
// lock bits and the busy times.
#pragma once

#include "event_log.h"

#include "base/device.h"
#include "model/protocol.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace megaavr {

struct Memories {
    std::vector<std::uint8_t> Flash;   // FlashSize(device) bytes
    std::vector<std::uint8_t> Eeprom;  // device.EepromSize bytes
    std::array<std::uint8_t, 3> Fuses; // low, high, extended (on a part with three)
    std::uint8_t Lock;                 // the upper two bits read 1
};

// The part as the model starts it: flash and EEPROM hold a pattern that never holds 0xFF, so
// a page the file never touched stands out; the lock bits and the fuses are unprogrammed but
// for JTAGEN, without which the part would not answer on its JTAG port.
Memories DefaultMemories(const DeviceParams &device);

// How long the part is busy after a command starts a write or an erase, in TCK cycles; until
// then the poll bit reads 0 and only commands that do nothing are taken.
struct BusyTimes {
    std::uint64_t FlashPageTck;
    std::uint64_t EepromPageTck;
    std::uint64_t FuseTck; // a fuse byte or the lock bits
    std::uint64_t ChipEraseTck;
};

inline constexpr BusyTimes DefaultBusyTimes{
    model_protocol::MegaAvrFlashPageTck, model_protocol::MegaAvrEepromPageTck,
    model_protocol::MegaAvrFuseTck, model_protocol::MegaAvrChipEraseTck};

// The programming logic. `now` is the TCK count, the clock of the busy times.
//
// Flash is written by the page command as an AND of the page buffer into the page: only a chip
// erase sets its bits again. An EEPROM page write erases and writes the bytes loaded since the
// last one. Fuses take the value written; lock bits can only be programmed.
//
// The lock bits LB2:LB1 are obeyed: with 10 (write lock) page writes and fuse writes are
// refused; with 00 (and the undefined 01, taken as the stronger lock) also reads of flash and
// EEPROM, which answer the complement of the byte held, so that any check of it fails. Lock
// writes and the chip erase always run; the chip erase clears the lock bits, and the EEPROM
// unless EESAVE is programmed. Each refusal is noted in the event log.
class Nvm {
public:
    // `memories` are sized for `device`.
    Nvm(const DeviceParams &device, Memories &memories, BusyTimes times, model::EventLog &log);

    // A PROG_COMMANDS command, as its TCK in Run-Test/Idle executes it.
    void Execute(std::uint16_t command, std::uint64_t now);

    // What the Capture-DR of PROG_COMMANDS loads: the byte the last read put out in bits 7..0,
    // the poll bit, and in the bits that carry nothing those of the last command.
    std::uint16_t Result(std::uint64_t now) const;
    // Where those bits 7..0 come from, as the scan log names it: the byte the last command
    // read, or the poll bit alone after any other.
    const std::string &ResultSource() const { return resultSource_; }

    // Programming ends: the commands start over from no operation.
    void Leave();

    // PROG_PAGELOAD and PROG_PAGEREAD. Selecting one starts at the page of the loaded address,
    // which must be its first word; each byte moves on by one, low byte first.
    void StartPageLoad(std::uint64_t now);
    void LoadPageByte(std::uint8_t byte, std::uint64_t now);
    void StartPageRead(std::uint64_t now);
    std::uint8_t ReadPageByte(std::uint64_t now);
    // What the next ReadPageByte would not give: the complement of the byte it would give.
    std::uint8_t NotNextPageByte() const;
    // The flash byte address the next ReadPageByte reads.
    std::uint32_t NextPageAddress() const { return pageStart_ + pageOffset_; }

    // What reached the memories, in order: "flash-page N", "eeprom-page N", "fuse N 0xVV" (0
    // the low fuse), "lock 0xVV" (the value written) and "chip-erase".
    const std::vector<std::string> &Writes() const { return writes_; }

private:
    enum class Mode {
        None,
        ChipErase,
        FlashWrite,
        FlashRead,
        EepromWrite,
        EepromRead,
        FuseWrite,
        LockWrite,
        FuseLockRead,
        SignatureRead,
    };

    void Enter(std::uint16_t command, std::uint64_t now);
    void Latch(std::uint64_t now);
    void Write(unsigned select, std::uint64_t now);
    void Read(unsigned select, std::uint64_t now);
    // The fuse that a read with these select lines gives, or -1.
    int ReadFuseSelected(unsigned select) const;
    void WriteFlashPage(std::uint64_t now);
    void WriteEepromPage(std::uint64_t now);
    void WriteFuse(int fuse, std::uint64_t now);
    void WriteLock(std::uint64_t now);
    void EraseChip(std::uint64_t now);
    // At the page of the loaded address, which must be its first word, in the mode `wanted`.
    void StartPageWalk(Mode wanted, std::string_view instruction, std::string_view wantedName,
                       std::uint64_t now);
    void StartBusy(std::uint64_t duration, std::uint64_t now);
    bool Busy(std::uint64_t now) const { return now < busyUntil_; }
    // False, with the refusal noted, under a write lock.
    bool WriteAllowed(const std::string &what, std::uint64_t now);
    // The byte as a read gives it: under a read lock its complement, noted.
    std::uint8_t AsRead(std::uint8_t byte, const std::string &what, std::uint64_t now);
    // The flash byte address of the loaded word address, or none past the flash, noted.
    bool FlashAddress(std::uint32_t &address, std::uint64_t now);
    bool EepromAddress(std::uint32_t &address, std::uint64_t now);
    void Unexpected(const std::string &what, std::uint64_t now);

    const DeviceParams &device_;
    Memories &memories_;
    BusyTimes times_;
    model::EventLog &log_;
    std::vector<std::string> writes_;

    Mode mode_ = Mode::None;
    std::uint32_t address_ = 0; // extended, high and low byte
    std::uint8_t dataLow_ = 0xFF;
    std::uint8_t dataHigh_ = 0xFF;
    std::uint8_t dataOut_ = 0;
    std::string resultSource_ = std::string(model_protocol::PollSource);
    std::uint16_t lastCommand_ = 0;
    std::uint64_t busyUntil_ = 0;

    std::vector<std::uint8_t> flashBuffer_; // a page, 0xFF where nothing was loaded
    std::vector<std::uint8_t> eepromBuffer_;
    std::vector<bool> eepromLoaded_;

    // The PROG_PAGELOAD or PROG_PAGEREAD walk through one page.
    std::uint32_t pageStart_ = 0;
    std::uint32_t pageOffset_ = 0;
    std::uint32_t pageBytes_ = 0; // loaded since the walk started
};

} // namespace megaavr
