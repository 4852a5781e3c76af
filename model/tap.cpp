#include "tap.h"

#include "base/hex_digits.h"
#include "model/protocol.h"

#include <cstdio>

namespace model {
namespace {

// Both kinds of AVR part have a 4-bit instruction register that captures 0001, as IEEE 1149.1
// asks of the two lowest bits.
constexpr unsigned InstructionLength = 4;
constexpr std::uint8_t InstructionCapture = 0b0001;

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

// remote_bitbang's requests: '0' to '7' set TCK, TMS and TDI (bits 2, 1, 0), 'R' reads TDO,
// 'r' to 'u' set TRST and SRST (bits 1, 0), 'B' and 'b' switch the LED, 'Q' quits.
constexpr bool IsPins(char c) {
    return c >= '0' && c <= '7';
}
constexpr bool IsResets(char c) {
    return c >= 'r' && c <= 'u';
}
constexpr bool IsLed(char c) {
    return c == 'B' || c == 'b';
}

} // namespace

const char *TapStateName(TapState state) {
    static constexpr const char *names[16] = {
        "Test-Logic-Reset", "Run-Test/Idle",  "Select-DR-Scan", "Capture-DR",
        "Shift-DR",         "Exit1-DR",       "Pause-DR",       "Exit2-DR",
        "Update-DR",        "Select-IR-Scan", "Capture-IR",     "Shift-IR",
        "Exit1-IR",         "Pause-IR",       "Exit2-IR",       "Update-IR"};
    return names[static_cast<int>(state)];
}

Tap::Tap(Part &part, EventLog &log)
    : part_(part), log_(log), instruction_(part.ResetInstruction()) {}

bool Tap::Serve(std::string_view requests, std::string &replies) {
    for (const char c : requests) {
        if (IsPins(c)) {
            const int pins = c - '0';
            SetPins(pins & 4, pins & 2, pins & 1);
        } else if (c == 'R') {
            replies += Tdo() ? '1' : '0';
        } else if (IsResets(c)) {
            const int resets = c - 'r';
            if (resets & 2 && state_ != TapState::TestLogicReset) { // TRST
                state_ = TapState::TestLogicReset;
                Select(part_.ResetInstruction());
            }
            if (resets & 1)
                log_.Add(tckCount_, "SRST asserted, which the model does not handle");
        } else if (c == 'Q') {
            return false;
        } else if (!IsLed(c)) {
            log_.Add(tckCount_, "unknown remote_bitbang request " +
                                    HexNumber(static_cast<unsigned char>(c), 2));
        }
    }
    return true;
}

void Tap::SetPins(bool tck, bool tms, bool tdi) {
    if (tck && !tck_)
        RisingEdge(tms, tdi);
    tck_ = tck;
}

bool Tap::Tdo() const {
    if (state_ == TapState::ShiftDr)
        return dr_.Value & 1;
    if (state_ == TapState::ShiftIr)
        return instructionShift_ & 1;
    return false;
}

void Tap::RisingEdge(bool tms, bool tdi) {
    ++tckCount_;
    if (state_ != TapState::RunTestIdle)
        idleTold_ = false;
    switch (state_) {
    case TapState::RunTestIdle:
        // Waits are long runs of these clocks: only the first of a run can run a command.
        if (!idleTold_) {
            part_.Idle(tckCount_);
            LogWrites();
            idleTold_ = true;
        }
        break;
    case TapState::CaptureDr:
        CaptureDr();
        break;
    case TapState::ShiftDr:
        Shift(tdi);
        break;
    case TapState::CaptureIr:
        instructionShift_ = InstructionCapture;
        break;
    case TapState::ShiftIr:
        instructionShift_ =
            static_cast<std::uint8_t>((instructionShift_ >> 1) | tdi << (InstructionLength - 1));
        break;
    default:
        break;
    }
    const TapState before = state_;
    state_ = Next[static_cast<int>(state_)][tms];
    // The update belongs to the falling edge in Update-xR; nothing can happen in between.
    if (state_ == TapState::UpdateDr) {
        LogScan();
        part_.Update(instruction_, dr_.Value, drShifted_, tckCount_);
        LogEffects();
    } else if (state_ == TapState::UpdateIr) {
        Select(instructionShift_);
    } else if (state_ == TapState::TestLogicReset && before != TapState::TestLogicReset) {
        Select(part_.ResetInstruction());
    }
}

void Tap::Select(std::uint8_t instruction) {
    instruction_ = instruction;
    part_.Select(instruction, tckCount_);
}

void Tap::Shift(bool tdi) {
    dr_.Value = (dr_.Value >> 1) | std::uint64_t{tdi} << (dr_.Length - 1);
    if (drShifted_ < 64)
        drIn_ |= std::uint64_t{tdi} << drShifted_;
    ++drShifted_;
    if (dr_.Streams && drShifted_ % dr_.Length == 0)
        dr_.Value = part_.Stream(instruction_, dr_.Value, tckCount_);
}

void Tap::CaptureDr() {
    drShifted_ = 0;
    drIn_ = 0;
    dr_ = part_.Capture(instruction_, tckCount_);
    drCaptured_ = dr_.Value;
}

void Tap::LogScan() {
    if (!scanLog_)
        return;
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%u %llX %llX ", drShifted_,
                  static_cast<unsigned long long>(drIn_),
                  static_cast<unsigned long long>(drCaptured_));
    *scanLog_ << numbers << part_.CaptureSource() << '\n';
}

// A part whose commands run in Run-Test/Idle writes there: its writes count for the scan that
// gave the command, the last one logged.
void Tap::LogWrites() {
    if (!scanLog_)
        return;
    for (const std::string &effect : part_.UpdateEffects())
        *scanLog_ << model_protocol::ScanWrite << ' ' << effect << '\n';
}

// Events noted while the TAP was elsewhere (a refused read at Capture-DR) count for this scan
// too: the dry run puts them at the line of the scan that follows them.
void Tap::LogEffects() {
    if (!scanLog_)
        return;
    LogWrites();
    if (log_.Lines().size() != eventsLogged_) {
        eventsLogged_ = log_.Lines().size();
        *scanLog_ << model_protocol::ScanEvents << ' ' << eventsLogged_ << '\n';
    }
}

} // namespace model
