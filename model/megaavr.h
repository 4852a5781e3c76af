// A megaAVR or AT90 part as a JTAG adapter sees it: the TAP with its instructions and data
// registers (IDCODE, AVR_RESET, PROG_ENABLE, PROG_COMMANDS, PROG_PAGELOAD, PROG_PAGEREAD,
// BYPASS), and behind them the programming logic and the memories.
#pragma once

#include "event_log.h"
#include "megaavr_nvm.h"
#include "tap.h"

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

// Driven through its pins: SetPins for each change of TCK, TMS and TDI (a rising TCK edge
// clocks the TAP), Tdo for what the part drives. Everything a correct programming file would
// not make the part do is noted in Events.
//
// PROG_COMMANDS takes a command at Update-DR and executes it at the next TCK in Run-Test/Idle;
// a command that gets no such TCK before the next capture is not executed, and noted. Programming
// needs the part held in reset through AVR_RESET before PROG_ENABLE takes its signature.
class Part {
public:
    // `initial` is sized for the config's device.
    Part(const Config &config, const Memories &initial);

    void SetPins(bool tck, bool tms, bool tdi) {
        if (tck && !tck_)
            RisingEdge(tms, tdi);
        tck_ = tck;
    }
    bool Tdo() const;

    const Memories &Memory() const { return memories_; }
    const std::vector<std::string> &Events() const { return log_.Lines; }
    const std::vector<std::string> &Writes() const { return nvm_.Writes(); }
    bool InReset() const { return reset_; }
    bool ProgrammingEnabled() const { return enabled_; }
    std::uint8_t Instruction() const { return ir_; }
    model::TapState State() const { return state_; }
    std::uint64_t TckCount() const { return tckCount_; }

private:
    void RisingEdge(bool tms, bool tdi);
    void CaptureDr();
    void ShiftDr(bool tdi);
    void UpdateDr();
    void UpdateIr();
    // Page-long page registers take or give a byte at every 8 bits shifted.
    bool Streaming() const;
    void DropUnexecutedCommand();
    void CheckLength(const char *name, unsigned bits);
    void Unexpected(const std::string &what);

    Memories memories_;
    model::EventLog log_;
    Nvm nvm_;
    std::uint32_t jtagId_;
    PageRegisters pageForm_;

    bool tck_ = false;
    std::uint64_t tckCount_ = 0;
    model::TapState state_ = model::TapState::TestLogicReset;
    std::uint8_t ir_;
    std::uint8_t irShift_ = 0;
    std::uint64_t dr_ = 0;
    unsigned drLength_ = 1;
    unsigned drShifted_ = 0;

    bool reset_ = false;
    bool enabled_ = false;
    std::optional<std::uint16_t> command_; // applied, not yet executed
};

} // namespace megaavr
