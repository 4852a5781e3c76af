// The JTAG TAP as OpenOCD's remote_bitbang adapter drives it: the IEEE 1149.1 state machine,
// the instruction register and the shifting of data registers. Which data register an
// instruction selects, and what it does with what is shifted in, is the part's.
#pragma once

#include "event_log.h"
#include "part.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace model {

enum class TapState {
    TestLogicReset,
    RunTestIdle,
    SelectDr,
    CaptureDr,
    ShiftDr,
    Exit1Dr,
    PauseDr,
    Exit2Dr,
    UpdateDr,
    SelectIr,
    CaptureIr,
    ShiftIr,
    Exit1Ir,
    PauseIr,
    Exit2Ir,
    UpdateIr,
};

const char *TapStateName(TapState state);

class Tap {
public:
    // Events that no part sees (a reset line, a request the adapter does not send) go to `log`.
    Tap(Part &part, EventLog &log);

    // From now on, a line for each DR scan at its Update-DR, in the words of
    // model_protocol: "BITS TDI TDO SOURCE [NUMBER]".
    void LogScans(std::ostream &out) { scanLog_ = &out; }

    // Handles a run of remote_bitbang requests and appends the answers to the 'R' requests.
    // Returns false once it has seen 'Q'.
    bool Serve(std::string_view requests, std::string &replies);

    std::uint8_t Instruction() const { return instruction_; }
    TapState State() const { return state_; }
    std::uint64_t TckCount() const { return tckCount_; }

private:
    // TCK, TMS and TDI levels; a rising TCK edge clocks the TAP.
    void SetPins(bool tck, bool tms, bool tdi);
    bool Tdo() const;
    void RisingEdge(bool tms, bool tdi);
    void Select(std::uint8_t instruction);
    void Shift(bool tdi);
    void CaptureDr();
    void LogScan();
    void LogWrites();
    void LogEffects();

    Part &part_;
    EventLog &log_;
    bool tck_ = false;
    std::uint64_t tckCount_ = 0;
    TapState state_ = TapState::TestLogicReset;
    bool idleTold_ = false; // the part has had the first TCK of this stay in Run-Test/Idle
    std::uint8_t instruction_;
    std::uint8_t instructionShift_ = 0;
    DataRegister dr_{1, 0};
    unsigned drShifted_ = 0;
    std::uint64_t drIn_ = 0; // the first 64 bits shifted in, for the scan log
    std::uint64_t drCaptured_ = 0;
    std::ostream *scanLog_ = nullptr;
    std::size_t eventsLogged_ = 0; // the events the scan log has counted
};

} // namespace model
