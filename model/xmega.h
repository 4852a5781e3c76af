// The XMEGA part behind the TAP: IDCODE with the device's JTAG ID, PDICOM with the PDI
// controller and the NVM behind it, BYPASS for every other instruction.
#pragma once

#include "nvm.h"
#include "part.h"
#include "pdi.h"

#include "model/protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xmega {

struct XmegaConfig {
    const DeviceParams *Device = &Xmega128A1;
    std::optional<std::uint32_t> JtagId; // none: the device's
    std::uint64_t NvmKey = pdi::NvmKey;
    NvmTiming Timing{model_protocol::PageWriteTck, model_protocol::FuseWriteTck,
                     model_protocol::ChipEraseTck};
    std::uint64_t AnswerDelayTck = model_protocol::AnswerDelayTck;
};

class XmegaPart : public model::Part {
public:
    // `initial` is sized for the config's device; events go to `log`.
    XmegaPart(const XmegaConfig &config, Memories initial, EventLog &log);
    XmegaPart(const XmegaPart &) = delete;
    XmegaPart &operator=(const XmegaPart &) = delete;

    std::uint8_t ResetInstruction() const override { return pdi::IdcodeInstruction; }
    model::DataRegister Capture(std::uint8_t instruction, std::uint64_t now) override;
    void Update(std::uint8_t instruction, std::uint64_t value, unsigned bits,
                std::uint64_t now) override;
    std::string CaptureSource() const override;
    std::vector<std::string> UpdateEffects() override;
    std::vector<model::DumpFile> Contents() const override;
    std::vector<std::string> FinalState(std::uint8_t instruction) const override;

private:
    Memories memories_;
    Nvm nvm_;
    Pdi pdi_;
    std::uint32_t jtagId_;
    std::uint8_t captured_ = pdi::IdcodeInstruction; // the instruction of the last capture
    // What UpdateEffects has told of: the writes, and whether the device was held in reset.
    std::size_t writesTold_ = 0;
    bool resetTold_ = false;
};

} // namespace xmega
