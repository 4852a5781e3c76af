// The IEEE 1149.1 TAP controller's states and how TMS moves between them, as a model of a part
// behind a JTAG port follows them on each rising TCK edge.
#pragma once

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

TapState NextTapState(TapState state, bool tms);

// The state's name in the standard's words: "Run-Test/Idle", "Shift-DR", …
const char *TapStateName(TapState state);

} // namespace model
