// A megaAVR or AT90 part behind its JTAG TAP: the data registers its instructions select
// (IDCODE, AVR_RESET, PROG_ENABLE, PROG_COMMANDS, PROG_PAGELOAD, PROG_PAGEREAD, BYPASS), and
// behind them the programming logic and the memories.
//
// The TAP drives it through the calls below, at the TCK count `now`: Select at Update-IR,
// Capture at Capture-DR, Stream after each byte shifted through a streaming register, Update at
// Update-DR, and Idle at the first TCK of each stay in Run-Test/Idle.
#pragma once

#include "event_log.h"
#include "megaavr_nvm.h"
#include "part.h"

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

// PROG_COMMANDS takes a command at Update-DR and executes it at the next TCK in Run-Test/Idle;
// a command that gets no such TCK before the next capture or instruction is not executed, and
// noted. Programming needs the part held in reset through AVR_RESET before PROG_ENABLE takes
// its signature. Everything a correct programming file would not make the part do goes to the
// event log.
class Part : public model::Part {
public:
    // `initial` is sized for the config's device.
    Part(const Config &config, const Memories &initial, model::EventLog &log);

    std::uint8_t ResetInstruction() const override;
    void Select(std::uint8_t instruction, std::uint64_t now) override;
    model::DataRegister Capture(std::uint8_t instruction, std::uint64_t now) override;
    std::uint64_t Stream(std::uint8_t instruction, std::uint64_t in, std::uint64_t now) override;
    void Update(std::uint8_t instruction, std::uint64_t value, unsigned bits,
                std::uint64_t now) override;
    void Idle(std::uint64_t now) override;
    std::string CaptureSource() const override { return captureSource_; }
    // A write is told after the TCK in Run-Test/Idle that executed its command, a release from
    // reset after its update.
    std::vector<std::string> UpdateEffects() override { return told_.Since(nvm_.Writes(), reset_); }
    // The memories (fuses low first, as many as the part has), and the lines of Writes.
    std::vector<model::DumpFile> Contents() const override;
    std::vector<std::string> FinalState(std::uint8_t instruction) const override;

    const Memories &Memory() const { return memories_; }
    const std::vector<std::string> &Writes() const { return nvm_.Writes(); }
    bool InReset() const { return reset_; }
    bool ProgrammingEnabled() const { return enabled_; }

private:
    // Page-long page registers take or give a byte at every 8 bits shifted.
    bool Streaming(std::uint8_t instruction) const;
    void DropUnexecutedCommand(std::uint64_t now);
    void CheckLength(const char *name, unsigned bits, unsigned length, std::uint64_t now);

    const DeviceParams &device_;
    Memories memories_;
    model::EventLog &log_;
    Nvm nvm_;
    std::uint32_t jtagId_;
    PageRegisters pageForm_;

    bool reset_ = false;
    bool enabled_ = false;
    std::optional<std::uint16_t> command_; // taken, not yet executed
    std::string captureSource_;            // of the last capture, as the scan log names it
    model::EffectsTold told_;
};

} // namespace megaavr
