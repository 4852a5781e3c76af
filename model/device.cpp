/*
 * Models the chip's JTAG side: it turns remote_bitbang characters into pin levels, and pin levels
 * into steps of the TAP state machine. Serve sets the pins, and a rising TCK edge does the work of
 * the current state before moving to the next. Capture-DR loads a register chosen by the current
 * instruction, Shift-DR moves it one bit per edge, and Update-DR hands a PDICOM frame to the PDI
 * controller. The TCK count goes along to the PDI and the log as their clock.
 */
#include "device.h"

#include "model/protocol.h"

#include <cstdio>

namespace xmega {
namespace {

constexpr unsigned IrLength = 4;
constexpr std::uint8_t IrCapture = 0b0001;

// The IEEE 1149.1 state diagram: the next state for TMS = 0 and TMS = 1.
constexpr TapState Next[16][2] = {
    {TapState::RunTestIdle, TapState::TestLogicReset}, // TestLogicReset
    {TapState::RunTestIdle, TapState::SelectDr},       // RunTestIdle
    {TapState::CaptureDr, TapState::SelectIr},         // SelectDr
    {TapState::ShiftDr, TapState::Exit1Dr},            // CaptureDr
    {TapState::ShiftDr, TapState::Exit1Dr},            // ShiftDr
    {TapState::PauseDr, TapState::UpdateDr},           // Exit1Dr
    {TapState::PauseDr, TapState::Exit2Dr},            // PauseDr
    {TapState::ShiftDr, TapState::UpdateDr},           // Exit2Dr
    {TapState::RunTestIdle, TapState::SelectDr},       // UpdateDr
    {TapState::CaptureIr, TapState::TestLogicReset},   // SelectIr
    {TapState::ShiftIr, TapState::Exit1Ir},            // CaptureIr
    {TapState::ShiftIr, TapState::Exit1Ir},            // ShiftIr
    {TapState::PauseIr, TapState::UpdateIr},           // Exit1Ir
    {TapState::PauseIr, TapState::Exit2Ir},            // PauseIr
    {TapState::ShiftIr, TapState::UpdateIr},           // Exit2Ir
    {TapState::RunTestIdle, TapState::SelectDr},       // UpdateIr
};

} // namespace

const char *TapStateName(TapState state) {
    // Indexed by the enum value, so the order must match TapState, as must the rows of Next.
    static constexpr const char *names[16] = {
        "Test-Logic-Reset", "Run-Test/Idle",  "Select-DR-Scan", "Capture-DR",
        "Shift-DR",         "Exit1-DR",       "Pause-DR",       "Exit2-DR",
        "Update-DR",        "Select-IR-Scan", "Capture-IR",     "Shift-IR",
        "Exit1-IR",         "Pause-IR",       "Exit2-IR",       "Update-IR"};
    return names[static_cast<int>(state)];
}

// Members are initialised in the order the header declares them: nvm_ needs memories_ and log_
// first, and pdi_ needs nvm_.
Device::Device(const ModelConfig &config, const Memories &initial)
    : memories_(initial), nvm_(*config.device, memories_, config.timing, log_),
      pdi_(nvm_, config.nvmKey, config.answerDelayTck, log_),
      jtagId_(config.jtagId.value_or(config.device->JtagId)) {}

bool Device::Serve(std::string_view requests, std::string &replies) {
    for (const char c : requests) {
        if (c >= '0' && c <= '7') {
            // Bit 2 is TCK, bit 1 TMS, bit 0 TDI: '6' is 110, so TCK and TMS high, TDI low.
            const int pins = c - '0';
            SetPins(pins & 4, pins & 2, pins & 1);
        } else if (c == 'R') {
            replies += Tdo() ? '1' : '0';
        } else if (c >= 'r' && c <= 'u') {
            // Bit 1 is TRST, bit 0 SRST: 't' gives 2, TRST alone.
            const int resets = c - 'r';
            if (resets & 2) { // TRST
                state_ = TapState::TestLogicReset;
                ir_ = IdcodeInstruction;
            }
            if (resets & 1) {
                log_.Add(tckCount_, "SRST asserted, which the model does not handle");
            }
        } else if (c == 'Q') {
            // Requests after 'Q' in the same run are dropped; replies already appended stay.
            return false;
        } else if (c != 'B' && c != 'b') {
            log_.Add(tckCount_,
                     "unknown remote_bitbang request " + Hex(static_cast<unsigned char>(c), 2));
        }
    }
    return true;
}

bool Device::Tdo() const {
    if (state_ == TapState::ShiftDr) {
        return dr_ & 1;
    }
    if (state_ == TapState::ShiftIr) {
        return irShift_ & 1;
    }
    return false;
}

void Device::RisingEdge(bool tms, bool tdi) {
    ++tckCount_;
    // The action belongs to the state before the edge, so the edge that leaves Shift-DR with TMS
    // high still shifts the last bit.
    switch (state_) {
    case TapState::CaptureDr:
        CaptureDr();
        break;
    case TapState::ShiftDr:
        // TDI enters at the top of the register: with length 9 it lands in bit 8, and after nine
        // edges the first bit is in bit 0.
        dr_ = (dr_ >> 1) | std::uint64_t{tdi} << (drLength_ - 1);
        // Shifting a 64-bit value by 64 or more is undefined, so later bits are only counted.
        if (drShifted_ < 64) {
            drIn_ |= std::uint64_t{tdi} << drShifted_;
        }
        ++drShifted_;
        break;
    case TapState::CaptureIr:
        irShift_ = IrCapture;
        break;
    case TapState::ShiftIr:
        irShift_ = static_cast<std::uint8_t>((irShift_ >> 1) | tdi << (IrLength - 1));
        break;
    default:
        break;
    }
    state_ = Next[static_cast<int>(state_)][tms];
    // The update belongs to the falling edge in Update-xR; nothing can happen in between.
    if (state_ == TapState::UpdateDr) {
        // Logged before pdi_.Update runs, so the capture source is read before the new frame
        // reaches the controller.
        LogScan();
        if (ir_ == PdicomInstruction) {
            pdi_.Update(static_cast<std::uint16_t>(dr_ & 0x1FF), drShifted_, tckCount_);
        }
    } else if (state_ == TapState::UpdateIr) {
        // Shifted bits take effect only here; until then the old instruction still selects the
        // data register.
        ir_ = irShift_;
    } else if (state_ == TapState::TestLogicReset) {
        ir_ = IdcodeInstruction;
    }
}

void Device::CaptureDr() {
    drShifted_ = 0;
    drIn_ = 0;
    if (ir_ == IdcodeInstruction) {
        drLength_ = 32;
        dr_ = jtagId_;
    } else if (ir_ == PdicomInstruction) {
        drLength_ = 9;
        dr_ = pdi_.Capture(tckCount_);
    } else { // BYPASS
        drLength_ = 1;
        dr_ = 0;
    }
    // Shifting overwrites dr_, so the log needs its own copy.
    drCaptured_ = dr_;
}

void Device::LogScan() {
    if (!scanLog_) {
        return;
    }
    const std::string_view source = ir_ == IdcodeInstruction   ? model_protocol::JtagIdSource
                                    : ir_ == PdicomInstruction ? pdi_.CaptureSource()
                                                               : model_protocol::BypassSource;
    // The longest text is 10 decimal digits, two 16-digit hex numbers, three spaces and the
    // terminator: 46 bytes.
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%u %llX %llX ", drShifted_,
                  static_cast<unsigned long long>(drIn_),
                  static_cast<unsigned long long>(drCaptured_));
    *scanLog_ << numbers << source << '\n';
}

} // namespace xmega
