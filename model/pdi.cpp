/*
 * Turns the stream of PDICOM characters into memory and register accesses, and their results back
 * into characters. Each scan is a Capture followed by an Update: Capture notes whether an answer
 * is pending, and Update relies on that note to drop the byte that came in meanwhile. Accepted
 * bytes go to Receive, where `step_` says what the next byte means; Decode sets it from the
 * opcode. Load instructions end in StartAnswer, and later captures fetch the bytes one by one
 * through NextAnswerByte. Memory accesses carry Access(), which needs both the right key and the
 * held reset.
 */
#include "pdi.h"

#include "base/hex_digits.h"
#include "model/protocol.h"

namespace xmega {
namespace {

// Pointer modes of LD and ST.
constexpr unsigned PointerTarget = 0;
constexpr unsigned PointerTargetIncrement = 1;
constexpr unsigned PointerItself = 2;

// The two lowest bits hold the size less one: opcode 0x05 has 01 there, so 2 bytes. REPEAT uses
// the same bits for the width of its count.
unsigned SizeField(std::uint8_t opcode) {
    return (opcode & 3u) + 1;
}
unsigned ModeField(std::uint8_t opcode) {
    return (opcode >> 2) & 3u;
}
unsigned AddressSize(std::uint8_t opcode) {
    return ModeField(opcode) + 1;
}

bool IsLds(std::uint8_t op) {
    return (op & 0xF0) == 0x00;
}
// Mode 3 is refused here, so 0x2C to 0x2F end up as unknown instructions in Decode.
bool IsLd(std::uint8_t op) {
    return (op & 0xF0) == 0x20 && ModeField(op) != 3;
}
bool IsSts(std::uint8_t op) {
    return (op & 0xF0) == 0x40;
}
bool IsSt(std::uint8_t op) {
    return (op & 0xF0) == 0x60 && ModeField(op) != 3;
}
bool IsLdcs(std::uint8_t op) {
    return (op & 0xF0) == pdi::Ldcs;
}
bool IsRepeat(std::uint8_t op) {
    return (op & 0xFC) == 0xA0;
}
bool IsStcs(std::uint8_t op) {
    return (op & 0xF0) == pdi::Stcs;
}
bool IsKey(std::uint8_t op) {
    return op == pdi::Key;
}

} // namespace

Pdi::Pdi(Nvm &nvm, std::uint64_t key, std::uint64_t answerDelayTck, EventLog &log)
    : nvm_(nvm), key_(key), answerDelayTck_(answerDelayTck), log_(log) {}

std::uint16_t Pdi::Capture(std::uint64_t now) {
    // Noted before NextAnswerByte can clear `answer_`: the scan that carries the last answer byte
    // still counts as sending, or Update would take the host's filler for an opcode.
    scanWhileSending_ = answer_ != Answer::None;
    if (!scanWhileSending_) {
        captureSource_ = model_protocol::PdiEmptySource;
        return pdi::Empty;
    }
    // A delayed scan consumes nothing; the same answer byte stays due for a later capture.
    if (now < readyAt_) {
        captureSource_ = model_protocol::PdiDelaySource;
        return pdi::Delay;
    }
    return pdi::Character(NextAnswerByte(now));
}

void Pdi::Update(std::uint16_t character, unsigned bits, std::uint64_t now) {
    if (bits != pdi::CharacterBits) {
        log_.Add(now, "PDICOM scan of " + std::to_string(bits) + " bits");
        return;
    }
    const auto byte = static_cast<std::uint8_t>(character);
    const bool parityOk = pdi::Character(byte) == character;
    // BREAK is 0xBB with wrong parity. It is tested before the half-duplex check so that it can
    // also cut off a running answer and end the Ignore step.
    if (!parityOk && byte == 0xBB) {
        Resynchronise();
        return;
    }
    // Half duplex: what the host shifts in while the PDI sends is lost.
    if (scanWhileSending_ || step_ == Step::Ignore)
        return;
    if (!parityOk) {
        log_.Add(now,
                 "parity error: character " + HexNumber(character, 3) + ", ignoring until BREAK");
        step_ = Step::Ignore;
        return;
    }
    Receive(byte, now);
}

// Drops the instruction, answer or REPEAT under way, but keeps the pointer, the key state, the
// reset and the control register. Decode clears `received_` and `field_` itself.
void Pdi::Resynchronise() {
    step_ = Step::Opcode;
    answer_ = Answer::None;
    repeats_ = 0;
}

void Pdi::Receive(std::uint8_t byte, std::uint64_t now) {
    if (step_ == Step::Opcode) {
        Decode(byte, now);
        return;
    }
    if (step_ == Step::Data) {
        StoreData(byte, now);
        return;
    }
    if (step_ == Step::Control) {
        WriteControl(opcode_ & 0x0F, byte, now);
        step_ = Step::Opcode;
        return;
    }
    // Address, count and key fields arrive least significant byte first.
    field_ |= std::uint64_t{byte} << (8 * received_);
    if (++received_ < operandSize_)
        return;
    received_ = 0;
    if (step_ == Step::Count) {
        // A count of 3 gives 4 items. The result is at least 1, so 0 remains free to mean that no
        // REPEAT is pending.
        repeats_ = field_ + 1; // the count is one less than the number of items
        step_ = Step::Opcode;
    } else if (step_ == Step::Key) {
        if (field_ == key_) {
            nvmEnabled_ = true;
        } else {
            // Logged as two 32-bit halves; the second loses its first two characters, the prefix,
            // so that both read as one number.
            log_.Add(now, "wrong NVM key " +
                              HexNumber(static_cast<std::uint32_t>(field_ >> 32), 8) +
                              HexNumber(static_cast<std::uint32_t>(field_), 8).substr(2));
        }
        step_ = Step::Opcode;
    } else {
        address_ = static_cast<std::uint32_t>(field_);
        if (IsLds(opcode_))
            StartAnswer(Answer::Direct, now);
        else
            step_ = Step::Data;
    }
}

void Pdi::Decode(std::uint8_t opcode, std::uint64_t now) {
    opcode_ = opcode;
    dataSize_ = SizeField(opcode);
    received_ = 0;
    field_ = 0;
    // Taken and cleared before the opcode is examined, so a REPEAT reaches no further than the
    // next instruction, whatever that is.
    const std::uint64_t repeats = repeats_;
    repeats_ = 0;
    items_ = repeats ? repeats : 1;
    if (repeats && !IsLd(opcode) && !IsSt(opcode))
        log_.Add(now, "REPEAT followed by instruction " + HexNumber(opcode, 2) + ", not LD or ST");
    if (IsLds(opcode) || IsSts(opcode)) {
        operandSize_ = AddressSize(opcode);
        step_ = Step::Address;
    } else if (IsLd(opcode)) {
        StartAnswer(ModeField(opcode) == PointerItself ? Answer::PointerRegister : Answer::Pointer,
                    now);
    } else if (IsSt(opcode)) {
        step_ = Step::Data;
    } else if (IsLdcs(opcode)) {
        StartAnswer(Answer::Control, now);
    } else if (IsRepeat(opcode)) {
        operandSize_ = dataSize_;
        step_ = Step::Count;
    } else if (IsStcs(opcode)) {
        step_ = Step::Control;
    } else if (IsKey(opcode)) {
        operandSize_ = 8;
        step_ = Step::Key;
    } else {
        log_.Add(now, "unknown PDI instruction " + HexNumber(opcode, 2) + ", ignoring until BREAK");
        step_ = Step::Ignore;
    }
}

void Pdi::StoreData(std::uint8_t byte, std::uint64_t now) {
    if (IsSts(opcode_)) {
        nvm_.Write(address_ + received_, byte, Access(), now);
    } else if (ModeField(opcode_) == PointerItself) {
        // With `received_` 1 the shift is 8, so byte 0x20 replaces bits 15:8 only. A store of
        // fewer than 4 bytes leaves the upper pointer bytes as they were.
        const unsigned shift = 8 * received_;
        pointer_ = (pointer_ & ~(0xFFu << shift)) | std::uint32_t{byte} << shift;
    } else if (ModeField(opcode_) == PointerTarget) {
        nvm_.Write(pointer_ + received_, byte, Access(), now);
    } else {
        // The pointer advances per byte, not per item: two items of 2 bytes move it by 4.
        nvm_.Write(pointer_++, byte, Access(), now);
    }
    if (++received_ < dataSize_)
        return;
    received_ = 0;
    if (--items_ == 0)
        step_ = Step::Opcode;
}

// The step returns to Opcode at once, since Update discards incoming bytes until the answer has
// been sent.
void Pdi::StartAnswer(Answer kind, std::uint64_t now) {
    answer_ = kind;
    answerIndex_ = 0;
    readyAt_ = now + answerDelayTck_;
    step_ = Step::Opcode;
}

std::uint8_t Pdi::NextAnswerByte(std::uint64_t now) {
    std::uint8_t byte = 0;
    switch (answer_) {
    case Answer::Direct:
        byte = ReadMemory(address_ + answerIndex_, now);
        break;
    case Answer::Pointer:
        if (ModeField(opcode_) == PointerTargetIncrement)
            byte = ReadMemory(pointer_++, now);
        else
            byte = ReadMemory(pointer_ + answerIndex_, now);
        break;
    case Answer::PointerRegister:
        captureSource_ = model_protocol::PdiPointerSource;
        byte = static_cast<std::uint8_t>(pointer_ >> (8 * answerIndex_));
        break;
    default:
        captureSource_ =
            std::string(model_protocol::PdiRegisterSource) + " " + std::to_string(opcode_ & 0x0F);
        byte = ReadControl(opcode_ & 0x0F, now);
        break;
    }
    // The delay runs anew for each byte of an answer, not once per instruction.
    readyAt_ = now + answerDelayTck_;
    // The low bits of LDCS name a register, not a size, so a control answer is done after one
    // byte. An LD of 2-byte items after a REPEAT for 3 items takes 6 answer bytes.
    const bool itemDone = answer_ == Answer::Control || ++answerIndex_ == dataSize_;
    if (itemDone) {
        answerIndex_ = 0;
        // LDS and LDCS send one item; LD sends as many as REPEAT asked for.
        if (answer_ == Answer::Direct || answer_ == Answer::Control || --items_ == 0)
            answer_ = Answer::None;
    }
    return byte;
}

std::uint8_t Pdi::ReadMemory(std::uint32_t address, std::uint64_t now) {
    captureSource_ = nvm_.ReadSource(address);
    return nvm_.Read(address, Access(), now);
}

std::uint8_t Pdi::ReadControl(std::uint8_t reg, std::uint64_t now) {
    switch (reg) {
    case pdi::StatusRegister:
        // During a chip erase the bit reads as clear while `nvmEnabled_` stays set, so it comes
        // back without a new key when the erase ends.
        return nvmEnabled_ && !nvm_.ChipEraseRunning(now) ? pdi::NvmEnabled : 0;
    case pdi::ResetRegister:
        return inReset_ ? pdi::ResetHeld : 0;
    case pdi::ControlRegister:
        return ctrl_;
    default:
        log_.Add(now, "LDCS of unknown register " + std::to_string(reg));
        return 0;
    }
}

void Pdi::WriteControl(std::uint8_t reg, std::uint8_t value, std::uint64_t now) {
    switch (reg) {
    case pdi::ResetRegister:
        // Any value other than the signature releases the reset, and with it Access() turns false.
        inReset_ = value == pdi::ResetSignature;
        return;
    case pdi::ControlRegister:
        ctrl_ = value;
        return;
    default:
        log_.Add(now, "STCS of " + HexNumber(value, 2) + " to register " + std::to_string(reg) +
                          ", which the model does not write");
        return;
    }
}

} // namespace xmega
