// The PDI controller of the XMEGA model: characters, the half-duplex link and the
// instruction set, seen through the 9-bit PDICOM register of the JTAG port.
#pragma once

#include "nvm.h"

#include "base/xmega_pdi.h"

#include <cstdint>
#include <string>

namespace xmega {

class Pdi {
public:
    // `answerDelayTck`: how long the PDI takes to have an answer byte ready; a scan that
    // comes earlier reads DELAY.
    Pdi(Nvm &nvm, std::uint64_t key, std::uint64_t answerDelayTck, EventLog &log);

    // Capture-DR of PDICOM: the character that the host is about to shift out.
    std::uint16_t Capture(std::uint64_t now);
    // Update-DR of PDICOM: `character` is what the host shifted in, in a scan of `bits` bits.
    void Update(std::uint16_t character, unsigned bits, std::uint64_t now);

    // Where the last capture took its character from: "empty", "delay", "pdi-register N",
    // "pdi-pointer" or the ReadSource of the address read.
    const std::string &CaptureSource() const { return captureSource_; }

    bool InReset() const { return inReset_; }
    bool NvmEnabled() const { return nvmEnabled_; }

private:
    enum class Step { Opcode, Address, Data, Count, Key, Control, Ignore };
    enum class Answer { None, Direct, Pointer, PointerRegister, Control };

    void Receive(std::uint8_t byte, std::uint64_t now);
    void Decode(std::uint8_t opcode, std::uint64_t now);
    void StoreData(std::uint8_t byte, std::uint64_t now);
    void StartAnswer(Answer kind, std::uint64_t now);
    std::uint8_t NextAnswerByte(std::uint64_t now);
    std::uint8_t ReadMemory(std::uint32_t address, std::uint64_t now);
    std::uint8_t ReadControl(std::uint8_t reg, std::uint64_t now);
    void WriteControl(std::uint8_t reg, std::uint8_t value, std::uint64_t now);
    void Resynchronise();
    bool Access() const { return nvmEnabled_ && inReset_; }

    Nvm &nvm_;
    std::uint64_t key_;
    std::uint64_t answerDelayTck_;
    EventLog &log_;

    bool inReset_ = false;
    bool nvmEnabled_ = false;
    std::uint8_t ctrl_ = 0;
    std::uint32_t pointer_ = 0;
    std::uint64_t repeats_ = 0; // items for the next LD or ST, 0 when no REPEAT is pending

    // The instruction being received.
    Step step_ = Step::Opcode;
    std::uint8_t opcode_ = 0;
    unsigned operandSize_ = 0; // bytes of the address, count or key field
    unsigned dataSize_ = 0;    // bytes of one data item
    unsigned received_ = 0;    // bytes of the current field so far
    std::uint64_t field_ = 0;
    std::uint32_t address_ = 0;
    std::uint64_t items_ = 0; // data items still to come (ST) or to send (LD)

    // The answer being sent: while `answer_` is not None, scans shift in nothing.
    Answer answer_ = Answer::None;
    unsigned answerIndex_ = 0;
    std::uint64_t readyAt_ = 0;
    bool scanWhileSending_ = false;
    std::string captureSource_;
};

} // namespace xmega
