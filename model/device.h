// The XMEGA model as OpenOCD's remote_bitbang adapter sees it: the JTAG TAP with its
// registers, and behind PDICOM the PDI controller and the NVM.
#pragma once

#include "nvm.h"
#include "pdi.h"

#include "model/protocol.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace xmega {

struct ModelConfig {
    const DeviceParams *device = &Xmega128A1;
    std::optional<std::uint32_t> jtagId; // none: the device's
    std::uint64_t nvmKey = pdi::NvmKey;
    NvmTiming timing{model_protocol::PageWriteTck, model_protocol::FuseWriteTck,
                     model_protocol::ChipEraseTck};
    std::uint64_t answerDelayTck = model_protocol::AnswerDelayTck;
};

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

inline constexpr std::uint8_t IdcodeInstruction = 0x3;
inline constexpr std::uint8_t PdicomInstruction = 0x7;

class Device {
public:
    // `initial` is sized for the config's device.
    Device(const ModelConfig &config, const Memories &initial);

    // From now on, one line per DR scan at its Update-DR: "BITS TDI TDO SOURCE": BITS in
    // decimal, TDI (its first 64 bits, first bit lowest) and TDO (what Capture-DR loaded) in
    // hex, and
    // SOURCE where the device took TDO from ("id", "bypass", or the PDI's capture source).
    void LogScans(std::ostream &out) { scanLog_ = &out; }

    // Handles a run of remote_bitbang requests and appends the answers to the 'R' requests.
    // Returns false once it has seen 'Q'.
    bool Serve(std::string_view requests, std::string &replies);

    // TCK, TMS and TDI levels; a rising TCK edge clocks the TAP.
    void SetPins(bool tck, bool tms, bool tdi) {
        if (tck && !tck_) {
            RisingEdge(tms, tdi);
        }
        tck_ = tck;
    }
    bool Tdo() const;

    const Memories &memories() const { return memories_; }
    const EventLog &events() const { return log_; }
    const std::vector<std::string> &Writes() const { return nvm_.Writes(); }
    bool InReset() const { return pdi_.InReset(); }
    std::uint8_t Instruction() const { return ir_; }
    TapState State() const { return state_; }
    std::uint64_t TckCount() const { return tckCount_; }

private:
    void RisingEdge(bool tms, bool tdi);
    void CaptureDr();
    void LogScan();

    Memories memories_;
    EventLog log_;
    Nvm nvm_;
    Pdi pdi_;
    std::uint32_t jtagId_;

    bool tck_ = false;
    std::uint64_t tckCount_ = 0;
    TapState state_ = TapState::TestLogicReset;
    std::uint8_t ir_ = IdcodeInstruction;
    std::uint8_t irShift_ = 0;
    std::uint64_t dr_ = 0;
    unsigned drLength_ = 1;
    unsigned drShifted_ = 0;
    std::uint64_t drIn_ = 0;
    std::uint64_t drCaptured_ = 0;
    std::ostream *scanLog_ = nullptr;
};

} // namespace xmega
