#include "megaavr.h"

#include "base/megaavr_jtag.h"

#include <algorithm>

namespace megaavr {
namespace {

namespace jtag = megaavr_jtag;

constexpr unsigned IdcodeBits = 32;
constexpr unsigned DataByteBits = 8;

bool Modelled(std::uint8_t instruction) {
    static constexpr std::uint8_t known[] = {
        jtag::Idcode,       jtag::ProgEnable, jtag::ProgCommands, jtag::ProgPageLoad,
        jtag::ProgPageRead, jtag::AvrReset,   jtag::Bypass};
    return std::ranges::find(known, instruction) != std::end(known);
}

bool PageRegister(std::uint8_t instruction) {
    return instruction == jtag::ProgPageLoad || instruction == jtag::ProgPageRead;
}

const char *PageRegisterName(std::uint8_t instruction) {
    return instruction == jtag::ProgPageLoad ? "PROG_PAGELOAD" : "PROG_PAGEREAD";
}

} // namespace

Part::Part(const Config &config, const Memories &initial)
    : memories_(initial), nvm_(*config.Device, memories_, config.Times, events_),
      jtagId_(config.JtagId.value_or(config.Device->JtagId)), pageForm_(config.PageForm) {}

std::uint8_t Part::ResetInstruction() {
    return jtag::Idcode;
}

// The TAP calls it once the model's program serves the megaAVR; until then only the tests do.
// cppcheck-suppress unusedFunction
void Part::Select(std::uint8_t instruction, std::uint64_t now) {
    DropUnexecutedCommand(now);
    if (PageRegister(instruction) && !enabled_) {
        Note(events_, now,
             std::string(PageRegisterName(instruction)) + " while programming is not enabled");
    } else if (instruction == jtag::ProgPageLoad) {
        nvm_.StartPageLoad(now);
    } else if (instruction == jtag::ProgPageRead) {
        nvm_.StartPageRead(now);
    } else if (!Modelled(instruction)) {
        Note(events_, now,
             "instruction " + Hex(instruction, 1) +
                 ", which the model does not have: taken as "
                 "BYPASS");
    }
}

Register Part::Capture(std::uint8_t instruction, std::uint64_t now) {
    DropUnexecutedCommand(now);
    switch (instruction) {
    case jtag::Idcode:
        return {IdcodeBits, jtagId_, false};
    case jtag::AvrReset:
        return {1, reset_, false};
    case jtag::ProgEnable:
        return {jtag::ProgEnableBits, 0, false};
    case jtag::ProgCommands:
        return {jtag::CommandBits, nvm_.Result(now), false};
    case jtag::ProgPageLoad:
        return {DataByteBits, 0, Streaming(instruction)};
    case jtag::ProgPageRead:
        if (!enabled_)
            return {DataByteBits, 0, false};
        // A page-long register's first byte is to be ignored: it is one that a file taking it
        // for the page's first byte finds wrong.
        if (Streaming(instruction))
            return {DataByteBits, nvm_.NotNextPageByte(), true};
        return {DataByteBits, nvm_.ReadPageByte(now), false};
    default:
        return {1, 0, false};
    }
}

// The TAP calls it once the model's program serves the megaAVR; until then only the tests do.
// cppcheck-suppress unusedFunction
std::uint64_t Part::Stream(std::uint8_t instruction, std::uint64_t in, std::uint64_t now) {
    if (!enabled_)
        return 0;
    if (instruction == jtag::ProgPageLoad) {
        nvm_.LoadPageByte(static_cast<std::uint8_t>(in), now);
        return 0;
    }
    return nvm_.ReadPageByte(now);
}

void Part::Update(std::uint8_t instruction, std::uint64_t value, unsigned bits, std::uint64_t now) {
    switch (instruction) {
    case jtag::AvrReset:
        CheckLength("AVR_RESET", bits, 1, now);
        reset_ = value & 1;
        if (!reset_ && enabled_) {
            Note(events_, now, "reset released while programming is enabled: programming ends");
            enabled_ = false;
            nvm_.Leave();
        }
        break;
    case jtag::ProgEnable:
        CheckLength("PROG_ENABLE", bits, jtag::ProgEnableBits, now);
        if (value == jtag::ProgEnableSignature && !reset_) {
            Note(events_, now,
                 "PROG_ENABLE's signature while the part is not held in reset: programming "
                 "stays off");
        } else if (value == jtag::ProgEnableSignature) {
            enabled_ = true;
        } else if (enabled_) {
            enabled_ = false;
            nvm_.Leave();
        }
        break;
    case jtag::ProgCommands:
        CheckLength("PROG_COMMANDS", bits, jtag::CommandBits, now);
        if (enabled_)
            command_ = static_cast<std::uint16_t>(value);
        else
            Note(events_, now, "PROG_COMMANDS scan while programming is not enabled: ignored");
        break;
    case jtag::ProgPageLoad:
        if (!enabled_)
            break;
        if (!Streaming(instruction)) {
            CheckLength("PROG_PAGELOAD", bits, DataByteBits, now);
            nvm_.LoadPageByte(static_cast<std::uint8_t>(value), now);
        } else if (bits % DataByteBits != 0) {
            Note(events_, now,
                 "PROG_PAGELOAD scan of " + std::to_string(bits) + " bits: the last " +
                     std::to_string(bits % DataByteBits) + " make no byte");
        }
        break;
    case jtag::ProgPageRead:
        if (enabled_ && !Streaming(instruction))
            CheckLength("PROG_PAGEREAD", bits, DataByteBits, now);
        break;
    default:
        break;
    }
}

// The TAP calls it once the model's program serves the megaAVR; until then only the tests do.
void Part::Idle(std::uint64_t now) {
    if (!command_)
        return;
    nvm_.Execute(*command_, now);
    command_.reset();
}

bool Part::Streaming(std::uint8_t instruction) const {
    return pageForm_ == PageRegisters::PageLong && PageRegister(instruction);
}

void Part::DropUnexecutedCommand(std::uint64_t now) {
    if (!command_)
        return;
    Note(events_, now,
         "command " + Hex(*command_, 4) + " not executed: no TCK in Run-Test/Idle after its scan");
    command_.reset();
}

void Part::CheckLength(const char *name, unsigned bits, unsigned length, std::uint64_t now) {
    if (bits != length) {
        Note(events_, now,
             std::string(name) + " scan of " + std::to_string(bits) + " bits; the register has " +
                 std::to_string(length));
    }
}

} // namespace megaavr
