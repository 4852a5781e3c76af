#include "tap.h"

namespace model {

TapState NextTapState(TapState state, bool tms) {
    // The next state for TMS = 0 and TMS = 1.
    static constexpr TapState next[16][2] = {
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
    return next[static_cast<int>(state)][tms];
}

const char *TapStateName(TapState state) {
    static constexpr const char *names[16] = {
        "Test-Logic-Reset", "Run-Test/Idle",  "Select-DR-Scan", "Capture-DR",
        "Shift-DR",         "Exit1-DR",       "Pause-DR",       "Exit2-DR",
        "Update-DR",        "Select-IR-Scan", "Capture-IR",     "Shift-IR",
        "Exit1-IR",         "Pause-IR",       "Exit2-IR",       "Update-IR"};
    return names[static_cast<int>(state)];
}

} // namespace model
