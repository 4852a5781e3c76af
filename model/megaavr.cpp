#include "megaavr.h"

#include "base/megaavr_jtag.h"

#include <algorithm>

namespace megaavr {
namespace {

namespace jtag = megaavr_jtag;
using model::Hex;
using model::TapState;

constexpr std::uint8_t IrCapture = 0b0001;
constexpr unsigned DataByteBits = 8;

bool Modelled(std::uint8_t instruction) {
    static constexpr std::uint8_t known[] = {
        jtag::Idcode,       jtag::ProgEnable, jtag::ProgCommands, jtag::ProgPageLoad,
        jtag::ProgPageRead, jtag::AvrReset,   jtag::Bypass};
    return std::ranges::find(known, instruction) != std::end(known);
}

const char *PageRegisterName(std::uint8_t instruction) {
    return instruction == jtag::ProgPageLoad ? "PROG_PAGELOAD" : "PROG_PAGEREAD";
}

} // namespace

Part::Part(const Config &config, const Memories &initial)
    : memories_(initial), nvm_(*config.Device, memories_, config.Times, log_),
      jtagId_(config.JtagId.value_or(config.Device->JtagId)), pageForm_(config.PageForm),
      ir_(jtag::Idcode) {}

bool Part::Tdo() const {
    if (state_ == TapState::ShiftDr)
        return dr_ & 1;
    if (state_ == TapState::ShiftIr)
        return irShift_ & 1;
    return false;
}

void Part::RisingEdge(bool tms, bool tdi) {
    ++tckCount_;
    if (state_ == TapState::RunTestIdle && command_) {
        nvm_.Execute(*command_, tckCount_);
        command_.reset();
    }
    switch (state_) {
    case TapState::CaptureDr:
        CaptureDr();
        break;
    case TapState::ShiftDr:
        ShiftDr(tdi);
        break;
    case TapState::CaptureIr:
        DropUnexecutedCommand();
        irShift_ = IrCapture;
        break;
    case TapState::ShiftIr:
        irShift_ = static_cast<std::uint8_t>(irShift_ >> 1 | tdi << (jtag::InstructionBits - 1));
        break;
    default:
        break;
    }
    state_ = model::NextTapState(state_, tms);
    // The update belongs to the falling edge in Update-xR; nothing can happen in between.
    if (state_ == TapState::UpdateDr)
        UpdateDr();
    else if (state_ == TapState::UpdateIr)
        UpdateIr();
    else if (state_ == TapState::TestLogicReset)
        ir_ = jtag::Idcode;
}

void Part::CaptureDr() {
    DropUnexecutedCommand();
    drShifted_ = 0;
    dr_ = 0;
    switch (ir_) {
    case jtag::Idcode:
        drLength_ = 32;
        dr_ = jtagId_;
        break;
    case jtag::AvrReset:
        drLength_ = 1;
        dr_ = reset_;
        break;
    case jtag::ProgEnable:
        drLength_ = jtag::ProgEnableBits;
        break;
    case jtag::ProgCommands:
        drLength_ = jtag::CommandBits;
        if (enabled_)
            dr_ = nvm_.Result(tckCount_);
        break;
    case jtag::ProgPageLoad:
        drLength_ = DataByteBits;
        break;
    case jtag::ProgPageRead:
        drLength_ = DataByteBits;
        // A page-long register's first byte is to be ignored: it is one that a file taking it
        // for the page's first byte finds wrong.
        if (enabled_) {
            dr_ = pageForm_ == PageRegisters::DataByte ? nvm_.ReadPageByte(tckCount_)
                                                       : nvm_.NotNextPageByte();
        }
        break;
    default:
        drLength_ = 1;
        break;
    }
}

void Part::ShiftDr(bool tdi) {
    dr_ = dr_ >> 1 | std::uint64_t{tdi} << (drLength_ - 1);
    ++drShifted_;
    if (!Streaming() || !enabled_ || drShifted_ % DataByteBits != 0)
        return;
    if (ir_ == jtag::ProgPageLoad)
        nvm_.LoadPageByte(static_cast<std::uint8_t>(dr_), tckCount_);
    else
        dr_ = nvm_.ReadPageByte(tckCount_);
}

void Part::UpdateDr() {
    switch (ir_) {
    case jtag::AvrReset:
        CheckLength("AVR_RESET", 1);
        reset_ = dr_ & 1;
        if (!reset_ && enabled_) {
            Unexpected("reset released while programming is enabled: programming ends");
            enabled_ = false;
            nvm_.Leave();
        }
        break;
    case jtag::ProgEnable:
        CheckLength("PROG_ENABLE", jtag::ProgEnableBits);
        if (dr_ == jtag::ProgEnableSignature && !reset_) {
            Unexpected("PROG_ENABLE's signature while the part is not held in reset: "
                       "programming stays off");
        } else if (dr_ == jtag::ProgEnableSignature) {
            enabled_ = true;
        } else if (enabled_) {
            enabled_ = false;
            nvm_.Leave();
        }
        break;
    case jtag::ProgCommands:
        CheckLength("PROG_COMMANDS", jtag::CommandBits);
        if (enabled_)
            command_ = static_cast<std::uint16_t>(dr_);
        else
            Unexpected("PROG_COMMANDS scan while programming is not enabled: ignored");
        break;
    case jtag::ProgPageLoad:
        if (!enabled_)
            break;
        if (!Streaming()) {
            CheckLength("PROG_PAGELOAD", DataByteBits);
            nvm_.LoadPageByte(static_cast<std::uint8_t>(dr_), tckCount_);
        } else if (drShifted_ % DataByteBits != 0) {
            Unexpected("PROG_PAGELOAD scan of " + std::to_string(drShifted_) + " bits: the last " +
                       std::to_string(drShifted_ % DataByteBits) + " make no byte");
        }
        break;
    case jtag::ProgPageRead:
        if (enabled_ && !Streaming())
            CheckLength("PROG_PAGEREAD", DataByteBits);
        break;
    default:
        break;
    }
}

void Part::UpdateIr() {
    ir_ = irShift_;
    if (ir_ == jtag::ProgPageLoad || ir_ == jtag::ProgPageRead) {
        if (!enabled_)
            Unexpected(std::string(PageRegisterName(ir_)) + " while programming is not enabled");
        else if (ir_ == jtag::ProgPageLoad)
            nvm_.StartPageLoad(tckCount_);
        else
            nvm_.StartPageRead(tckCount_);
    } else if (!Modelled(ir_)) {
        Unexpected("instruction " + Hex(ir_, 1) +
                   ", which the model does not have: taken as "
                   "BYPASS");
    }
}

bool Part::Streaming() const {
    return pageForm_ == PageRegisters::PageLong &&
           (ir_ == jtag::ProgPageLoad || ir_ == jtag::ProgPageRead);
}

void Part::DropUnexecutedCommand() {
    if (!command_)
        return;
    Unexpected("command " + Hex(*command_, 4) +
               " not executed: no TCK in Run-Test/Idle after its scan");
    command_.reset();
}

void Part::CheckLength(const char *name, unsigned bits) {
    if (drShifted_ != bits) {
        Unexpected(std::string(name) + " scan of " + std::to_string(drShifted_) +
                   " bits; the register has " + std::to_string(bits));
    }
}

void Part::Unexpected(const std::string &what) {
    model::AddEvent(log_, tckCount_, what);
}

} // namespace megaavr
