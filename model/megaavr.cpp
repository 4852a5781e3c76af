/*
 * Answers a JTAG TAP's calls by turning instructions and data register scans into calls on the
 * programming logic, nvm_. A session scans 1 into AVR_RESET, the signature into PROG_ENABLE, then
 * uses PROG_COMMANDS or the page registers; reset_ and enabled_ carry that state, and enabled_ is
 * true only while reset_ is. A command passes through three calls: Update stores it in command_,
 * Idle executes it, and the following Capture returns its result. Select and Capture discard a
 * command that Idle has not reached. Unexpected steps go to the event log and the model carries
 * on.
 */
#include "megaavr.h"

#include "base/hex_digits.h"
#include "base/megaavr_jtag.h"
#include "model/protocol.h"

#include <algorithm>
#include <span>

namespace megaavr {
namespace {

namespace jtag = megaavr_jtag;
namespace protocol = model_protocol;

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

// nvm_ keeps references to device_, memories_ and log_, so those members must stay declared before
// it. The memories are the part's own copy of `initial`, while the device row and the log must
// outlive the part.
Part::Part(const Config &config, const Memories &initial, model::EventLog &log)
    : device_(*config.Device), memories_(initial), log_(log),
      nvm_(device_, memories_, config.Times, log_), jtagId_(config.JtagId.value_or(device_.JtagId)),
      pageForm_(config.PageForm), captureSource_(protocol::JtagIdSource) {}

std::uint8_t Part::ResetInstruction() const {
    return jtag::Idcode;
}

// A page register starts its walk here, from the address loaded by then, so the address commands
// must have been executed before the instruction is selected.
void Part::Select(std::uint8_t instruction, std::uint64_t now) {
    DropUnexecutedCommand(now);
    if (PageRegister(instruction) && !enabled_) {
        log_.Add(now,
                 std::string(PageRegisterName(instruction)) + " while programming is not enabled");
    } else if (instruction == jtag::ProgPageLoad) {
        nvm_.StartPageLoad(now);
    } else if (instruction == jtag::ProgPageRead) {
        nvm_.StartPageRead(now);
    } else if (!Modelled(instruction)) {
        log_.Add(now, "instruction " + HexNumber(instruction, 1) +
                          ", which the model does not have: taken as "
                          "BYPASS");
    }
}

// Dropping the waiting command first means that a capture straight after a command's update still
// shows the result of the command before it.
model::DataRegister Part::Capture(std::uint8_t instruction, std::uint64_t now) {
    DropUnexecutedCommand(now);
    switch (instruction) {
    case jtag::Idcode:
        captureSource_ = protocol::JtagIdSource;
        return {IdcodeBits, jtagId_};
    case jtag::AvrReset:
        captureSource_ = protocol::AvrResetSource;
        return {1, reset_};
    case jtag::ProgEnable:
        captureSource_ = protocol::ProgEnableSource;
        return {jtag::ProgEnableBits, 0};
    case jtag::ProgCommands:
        captureSource_ = nvm_.ResultSource();
        return {jtag::CommandBits, nvm_.Result(now)};
    case jtag::ProgPageLoad:
        captureSource_ = protocol::PageRegisterSource;
        return {DataByteBits, 0, Streaming(instruction)};
    case jtag::ProgPageRead:
        if (!enabled_) {
            captureSource_ = protocol::PageRegisterSource;
            return {DataByteBits, 0};
        }
        // A page-long register's first byte is to be ignored: it is one that a file taking it
        // for the page's first byte finds wrong.
        if (Streaming(instruction)) {
            captureSource_ = protocol::IgnoredSource;
            return {DataByteBits, nvm_.NotNextPageByte(), true};
        }
        // The address is taken before ReadPageByte moves the walk on; the other order would name
        // the byte after the one captured.
        captureSource_ =
            std::string(protocol::FlashSource) + " " + HexNumber(nvm_.NextPageAddress(), 5);
        return {DataByteBits, nvm_.ReadPageByte(now)};
    default:
        captureSource_ = protocol::BypassSource;
        return {1, 0};
    }
}

// Bytes of a page-long scan take effect here as they arrive, so Update must not load them a second
// time.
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
        // Clearing enabled_ together with reset_ keeps programming from ever being enabled on a
        // running part.
        if (!reset_ && enabled_) {
            log_.Add(now, "reset released while programming is enabled: programming ends");
            enabled_ = false;
            nvm_.Leave();
        }
        break;
    case jtag::ProgEnable:
        CheckLength("PROG_ENABLE", bits, jtag::ProgEnableBits, now);
        // The signature counts only in reset. Any other value ends programming if it was on, which
        // is how a file leaves it.
        if (value == jtag::ProgEnableSignature && !reset_) {
            log_.Add(now,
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
        // The command only waits here; Idle executes it.
        if (enabled_)
            command_ = static_cast<std::uint16_t>(value);
        else
            log_.Add(now, "PROG_COMMANDS scan while programming is not enabled: ignored");
        break;
    case jtag::ProgPageLoad:
        if (!enabled_)
            break;
        if (!Streaming(instruction)) {
            CheckLength("PROG_PAGELOAD", bits, DataByteBits, now);
            nvm_.LoadPageByte(static_cast<std::uint8_t>(value), now);
        } else if (bits % DataByteBits != 0) {
            log_.Add(now, "PROG_PAGELOAD scan of " + std::to_string(bits) + " bits: the last " +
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

void Part::Idle(std::uint64_t now) {
    if (!command_)
        return;
    nvm_.Execute(*command_, now);
    // Emptying command_ makes a later stay in Run-Test/Idle do nothing, so one scan executes once.
    command_.reset();
}

std::vector<model::DumpFile> Part::Contents() const {
    // Only the fuse bytes the device has are dumped, so a part with two leaves out the third array
    // element.
    return {
        {protocol::FlashDump, model::BytesOf(memories_.Flash)},
        {protocol::EepromDump, model::BytesOf(memories_.Eeprom)},
        {protocol::FusesDump, model::BytesOf(std::span(memories_.Fuses).first(device_.FuseBytes))},
        {protocol::LockDump, model::BytesOf({&memories_.Lock, 1})},
        {protocol::UserSignatureDump, ""}, // the part has no user signature row
        {protocol::WritesDump, model::TextOf(nvm_.Writes())},
    };
}

std::vector<std::string> Part::FinalState(std::uint8_t /*instruction*/) const {
    return {std::string(reset_ ? protocol::ResetHeld : protocol::ResetReleased),
            std::string(enabled_ ? protocol::ProgrammingEnabled : protocol::ProgrammingDisabled)};
}

bool Part::Streaming(std::uint8_t instruction) const {
    return pageForm_ == PageRegisters::PageLong && PageRegister(instruction);
}

void Part::DropUnexecutedCommand(std::uint64_t now) {
    if (!command_)
        return;
    log_.Add(now, "command " + HexNumber(*command_, 4) +
                      " not executed: no TCK in Run-Test/Idle after its scan");
    command_.reset();
}

// A wrong length is only noted; the caller goes on to use the value as scanned.
void Part::CheckLength(const char *name, unsigned bits, unsigned length, std::uint64_t now) {
    if (bits != length) {
        log_.Add(now, std::string(name) + " scan of " + std::to_string(bits) +
                          " bits; the register has " + std::to_string(length));
    }
}

} // namespace megaavr
