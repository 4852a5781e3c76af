// A megaAVR's JTAG programming interface as the sections speak it: its instructions, one
// 15-bit PROG_COMMANDS scan a command, the checks of what a command put out, and the waits for
// what the part times itself.
#pragma once

#include "base/megaavr_jtag.h"
#include "jtag/operations.h"

#include <cstdint>
#include <span>

namespace sections::megaavr {

namespace commands = megaavr_jtag;

constexpr jtag::IrScan Instruction(std::uint8_t instruction) {
    return {.Bits = commands::InstructionBits, .Tdi = instruction};
}

constexpr jtag::DrScan Command(std::uint16_t command, const jtag::Note &remark = {}) {
    return {.Bits = commands::CommandBits, .Tdi = command, .Remark = remark};
}

// A command with a byte in its low bits: an address, or data.
constexpr jtag::DrScan Command(std::uint16_t command, std::uint8_t byte) {
    return Command(static_cast<std::uint16_t>(command | byte));
}

// A scan whose capture holds what the command before it read: `byte` in bits 7..0, compared
// under `mask`.
constexpr jtag::DrScan ReadCheck(std::uint16_t command, std::uint8_t byte,
                                 std::uint8_t mask = 0xFF) {
    return {.Bits = commands::CommandBits, .Tdi = command, .Tdo = byte, .Mask = mask};
}

template <jtag::OperationSink Sink>
void SendCommands(Sink &out, std::span<const std::uint16_t> sequence) {
    for (const std::uint16_t command : sequence)
        out(Command(command));
}

// The part times its writes and its chip erase with its own oscillator, whatever the TCK: a
// wait is counted at the fastest TCK accepted, 50 MHz, so that it lasts at least as long at
// any other. The datasheets give at most 4.5 ms for a flash or EEPROM page, a fuse or the lock
// bits (tWLRH) and 9 to 12 ms for the chip erase (tWLRH_CE); a peer programmer waits 55 ms for
// the chip erase of the ATmega164 to 1284, after 9 ms proved too short there. The waits are
// about twice and four times those.
inline constexpr std::uint32_t FastestTckKhz = 50000;
inline constexpr jtag::Wait WriteWait = {10 * FastestTckKhz, {"write, 10ms @50MHz"}};
inline constexpr jtag::Wait ChipEraseWait = {200 * FastestTckKhz, {"chip erase, 200ms @50MHz"}};

// After a wait, the poll bit of a command that does nothing must show the part ready again: a
// wait too short for the part fails here rather than at the next command it would ignore.
template <jtag::OperationSink Sink>
void SendWaitAndPoll(Sink &out, const jtag::Wait &wait, std::uint16_t poll) {
    out(wait);
    out(jtag::DrScan{.Bits = commands::CommandBits,
                     .Tdi = poll,
                     .Tdo = commands::PollBit,
                     .Mask = commands::PollBit,
                     .Remark = {"still busy >> error"}});
}

// The address loaded for the commands that follow; the extended byte only on a part with more
// than 128 KiB of flash, the others having no such command.
template <jtag::OperationSink Sink>
void SendAddressHigh(Sink &out, std::uint32_t address, bool extended) {
    if (extended)
        out(Command(commands::LoadExtendedAddress, static_cast<std::uint8_t>(address >> 16)));
    out(Command(commands::LoadAddressHigh, static_cast<std::uint8_t>(address >> 8)));
}

} // namespace sections::megaavr
