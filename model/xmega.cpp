/*
 * Puts an XMEGA behind the TAP by choosing a data register for each instruction. A DR scan comes
 * in as Capture and ends as Update, and only PDICOM scans reach the PDI controller, which works on
 * the NVM and through it on the memories held here. The remaining methods report what the scans
 * did and left behind.
 */
#include "xmega.h"

namespace xmega {
namespace {

namespace protocol = model_protocol;

} // namespace

// Members are built in the order the class declares them: memories_ must exist before nvm_ is
// given it, and nvm_ before pdi_.
XmegaPart::XmegaPart(const XmegaConfig &config, Memories initial, EventLog &log)
    : memories_(std::move(initial)), nvm_(*config.Device, memories_, config.Timing, log),
      pdi_(nvm_, config.NvmKey, config.AnswerDelayTck, log),
      jtagId_(config.JtagId.value_or(config.Device->JtagId)) {}

model::DataRegister XmegaPart::Capture(std::uint8_t instruction, std::uint64_t now) {
    // CaptureSource takes no instruction, so the scan's source is remembered here until the TAP
    // logs it at Update-DR.
    captured_ = instruction;
    if (instruction == pdi::IdcodeInstruction)
        return {32, jtagId_};
    if (instruction == pdi::PdicomInstruction)
        return {pdi::CharacterBits, pdi_.Capture(now)};
    return {1, 0}; // BYPASS
}

void XmegaPart::Update(std::uint8_t instruction, std::uint64_t value, unsigned bits,
                       std::uint64_t now) {
    // Only the low nine bits go on, so 0x3A5 arrives as 0x1A5; the count of bits shifted is passed
    // unchanged. Other instructions ignore what was shifted in.
    if (instruction == pdi::PdicomInstruction)
        pdi_.Update(static_cast<std::uint16_t>(value & 0x1FF), bits, now);
}

std::string XmegaPart::CaptureSource() const {
    if (captured_ == pdi::IdcodeInstruction)
        return std::string(protocol::JtagIdSource);
    if (captured_ == pdi::PdicomInstruction)
        return pdi_.CaptureSource();
    return std::string(protocol::BypassSource);
}

std::vector<std::string> XmegaPart::UpdateEffects() {
    return told_.Since(nvm_.Writes(), pdi_.InReset());
}

std::vector<model::DumpFile> XmegaPart::Contents() const {
    return {
        {protocol::FlashDump, model::BytesOf(memories_.Flash)},
        {protocol::EepromDump, model::BytesOf(memories_.Eeprom)},
        {protocol::FusesDump, model::BytesOf(memories_.Fuses)},
        {protocol::LockDump, model::BytesOf({&memories_.Lock, 1})},
        {protocol::UserSignatureDump, model::BytesOf(memories_.UserSignature)},
        {protocol::WritesDump, model::TextOf(nvm_.Writes())},
    };
}

std::vector<std::string> XmegaPart::FinalState(std::uint8_t instruction) const {
    return {std::string(pdi_.InReset() ? protocol::ResetHeld : protocol::ResetReleased),
            std::string(instruction == pdi::PdicomInstruction ? protocol::PdiConnected
                                                              : protocol::PdiReleased)};
}

} // namespace xmega
