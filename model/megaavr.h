// A megaAVR or AT90 part behind its JTAG TAP: the data registers its instructions select
// (IDCODE, AVR_RESET, PROG_ENABLE, PROG_COMMANDS, PROG_PAGELOAD, PROG_PAGEREAD, BYPASS), and
// behind them the programming logic and the memories.
//
// The TAP drives it through the calls below, at the TCK count `now`: Select at Update-IR,
// Capture at Capture-DR, Stream after each byte shifted through a streaming register, Update at
// Update-DR, and Idle at each TCK in Run-Test/Idle.
#pragma once

#include "megaavr_nvm.h"

#include "base/device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace megaavr {

// The datasheets describe PROG_PAGELOAD and PROG_PAGEREAD two ways, and which parts follow
// which is not known. Scans of 8 bits, one a byte, load a page alike under both; no form of
// PROG_PAGEREAD scan reads alike under both.
enum class PageRegisters {
    // An 8-bit flash data byte register: Update-DR puts a loaded byte into the page buffer,
    // Capture-DR takes the next byte of the page for a read.
    DataByte,
    // A virtual register a page long: each 8 bits shifted in go into the page buffer as they
    // arrive; a read shifts out 8 bits to be ignored, then the page's bytes.
    PageLong,
};

struct Config {
    const DeviceParams *Device;          // a row whose Interface is Protocol::MegaAvrJtag
    std::optional<std::uint32_t> JtagId; // none: the device's
    BusyTimes Times = DefaultBusyTimes;
    PageRegisters PageForm = PageRegisters::DataByte;
};

// A data register as Capture-DR loads it: its length in bits and its value, first bit lowest.
// A register that streams is shifted on past its length: after each `Length` bits, Stream
// takes what came in and gives what goes out next.
struct Register {
    unsigned Length;
    std::uint64_t Value;
    bool Streams;
};

// PROG_COMMANDS takes a command at Update-DR and executes it at the next TCK in Run-Test/Idle;
// a command that gets no such TCK before the next capture or instruction is not executed, and
// noted. Programming needs the part held in reset through AVR_RESET before PROG_ENABLE takes
// its signature. Everything a correct programming file would not make the part do is noted in
// Events.
class Part {
public:
    // `initial` is sized for the config's device.
    Part(const Config &config, const Memories &initial);

    // The instruction that Test-Logic-Reset selects.
    static std::uint8_t ResetInstruction();
    void Select(std::uint8_t instruction, std::uint64_t now);
    Register Capture(std::uint8_t instruction, std::uint64_t now);
    std::uint64_t Stream(std::uint8_t instruction, std::uint64_t in, std::uint64_t now);
    // `value` is what the register holds after `bits` shifts.
    void Update(std::uint8_t instruction, std::uint64_t value, unsigned bits, std::uint64_t now);
    void Idle(std::uint64_t now);

    const Memories &Memory() const { return memories_; }
    const EventLines &Events() const { return events_; }
    const std::vector<std::string> &Writes() const { return nvm_.Writes(); }
    bool InReset() const { return reset_; }
    bool ProgrammingEnabled() const { return enabled_; }

private:
    // Page-long page registers take or give a byte at every 8 bits shifted.
    bool Streaming(std::uint8_t instruction) const;
    void DropUnexecutedCommand(std::uint64_t now);
    void CheckLength(const char *name, unsigned bits, unsigned length, std::uint64_t now);

    Memories memories_;
    EventLines events_;
    Nvm nvm_;
    std::uint32_t jtagId_;
    PageRegisters pageForm_;

    bool reset_ = false;
    bool enabled_ = false;
    std::optional<std::uint16_t> command_; // taken, not yet executed
};

} // namespace megaavr
