// What a file makes happen on the JTAG wires, one record per kind of step: the sections say it
// and each output format spells it. Records compare equal when every field does, so that a
// test can read a file back into them. A sink is anything that takes every record as a call;
// the sections are templates over it, so that the SVF file's hundreds of thousands of scans
// each cost what copying their line costs.
#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>

namespace jtag {

// The TAP controller states the files name.
enum class TapState : std::uint8_t { Reset, Idle };

// A remark that a text format writes after its statement, and how it stands apart there.
// The SVF files have always set remarks apart in these four ways, line by line, and stored
// files, diffs and players' logs carry them: so each remark keeps its own.
enum class Gap : std::uint8_t { Tab, TwoTabs, ThreeBlanks, FourBlanks };
struct Note {
    std::string_view Text; // empty: none
    Gap Before = Gap::TwoTabs;
    bool operator==(const Note &) const = default;
};

// Some literal values of the files are spelled in lower-case hex digits and the rest in upper
// case, as they always were; computed values are upper case.
enum class HexCase : std::uint8_t { Upper, Lower };

// The files end every scan in Run-Test/Idle, and say so once at the start.
struct IrScan {
    std::uint8_t Bits; // 1 to 32, Tdi no wider
    std::uint32_t Tdi;
    bool operator==(const IrScan &) const = default;
};

// A data-register scan of 1 to 32 bits, its values no wider. TDO is compared where Mask has
// ones; a scan with Mask 0 compares nothing.
struct DrScan {
    std::uint8_t Bits;
    std::uint32_t Tdi;
    std::uint32_t Tdo = 0;
    std::uint32_t Mask = 0;
    Note Remark = {};
    HexCase TdiCase = HexCase::Upper;
    HexCase MaskCase = HexCase::Upper;
    bool operator==(const DrScan &) const = default;
};

// Clocks in Run-Test/Idle: what the device counts, and at the TCK frequency the time it has.
struct Wait {
    std::uint32_t Tck;
    Note Remark = {};
    bool operator==(const Wait &) const = default;
};

struct GoToState {
    TapState State;
    bool operator==(const GoToState &) const = default;
};

// Every instruction scan, and every data scan, ends in Run-Test/Idle from here on.
struct IrScansEndInIdle {
    bool operator==(const IrScansEndInIdle &) const = default;
};
struct DrScansEndInIdle {
    bool operator==(const DrScansEndInIdle &) const = default;
};

// No other device on the chain: no bits before or after this one's in any scan.
struct AloneOnChain {
    bool operator==(const AloneOnChain &) const = default;
};

// The test-reset line is not driven.
struct TrstOff {
    bool operator==(const TrstOff &) const = default;
};

// The point before a step that changes the device: every check written so far must be decided
// here, so that a failed one stops the file before the change it guards.
struct ChecksSettled {
    bool operator==(const ChecksSettled &) const = default;
};

// A line of text for the reader of a text format; a blank line, where one sets parts apart.
struct Comment {
    std::string_view Text;
    bool operator==(const Comment &) const = default;
};
struct BlankLine {
    bool operator==(const BlankLine &) const = default;
};

template <typename Sink>
concept OperationSink = requires(Sink &sink) {
    sink(IrScan{});
    sink(DrScan{});
    sink(Wait{});
    sink(GoToState{});
    sink(IrScansEndInIdle{});
    sink(DrScansEndInIdle{});
    sink(AloneOnChain{});
    sink(TrstOff{});
    sink(ChecksSettled{});
    sink(Comment{});
    sink(BlankLine{});
};

// Gives every operation to two sinks in turn: one pass writes two files.
template <OperationSink First, OperationSink Second> struct Both {
    First &first;
    Second &second;
    template <typename Record> void operator()(const Record &record) {
        first(record);
        second(record);
    }
};
// Said outright: clang 14 does not deduce an aggregate's arguments from its members.
template <OperationSink First, OperationSink Second> Both(First &, Second &) -> Both<First, Second>;

} // namespace jtag
