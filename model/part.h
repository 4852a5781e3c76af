// What stands behind the model's TAP: a part answers each instruction with a data register and
// says at the end what the device holds. The TAP and the serving of OpenOCD know a part only
// through this.
#pragma once

#include "model/protocol.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// A data register as Capture-DR loads it: its length in bits (1 to 64) and its value, first bit
// lowest. A register that streams is shifted on past its length: after each `Length` bits, the
// part's Stream takes what came in and gives what goes out next.
struct DataRegister {
    unsigned Length;
    std::uint64_t Value;
    bool Streams = false;
};

// A file of the dump folder: its name, as model_protocol gives it, and its bytes.
struct DumpFile {
    std::string_view Name;
    std::string Bytes;
};

// What a part's UpdateEffects has told so far, so that each write and each release from reset
// is told once.
class EffectsTold {
public:
    // The writes since the last call, and ResetReleased when the part has left reset since.
    std::vector<std::string> Since(const std::vector<std::string> &writes, bool inReset) {
        std::vector<std::string> effects(writes.begin() + static_cast<long>(writes_), writes.end());
        writes_ = writes.size();
        if (inReset_ && !inReset)
            effects.emplace_back(model_protocol::ResetReleased);
        inReset_ = inReset;
        return effects;
    }

private:
    std::size_t writes_ = 0;
    bool inReset_ = false;
};

// What a memory holds before a play that gives it no start: a pattern no page repeats
// (251 is prime), so that a byte written to the wrong place shows.
inline void FillStartPattern(std::span<std::uint8_t> memory) {
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<std::uint8_t>(i % 251);
}

// A memory as the bytes of its dump file.
inline std::string BytesOf(std::span<const std::uint8_t> memory) {
    return std::string(memory.begin(), memory.end());
}

// `now` is the TCK count, the clock of everything that takes time in a part.
class Part {
public:
    virtual ~Part() = default;

    // The instruction that Test-Logic-Reset selects: IDCODE.
    virtual std::uint8_t ResetInstruction() const = 0;
    // Update-IR, or Test-Logic-Reset: `instruction` is the TAP's from now on.
    virtual void Select(std::uint8_t /*instruction*/, std::uint64_t /*now*/) {}
    virtual DataRegister Capture(std::uint8_t instruction, std::uint64_t now) = 0;
    // After each `Length` bits shifted through a register that streams: `in` is what they
    // brought; the result goes out next.
    virtual std::uint64_t Stream(std::uint8_t /*instruction*/, std::uint64_t /*in*/,
                                 std::uint64_t /*now*/) {
        return 0;
    }
    // Update-DR: `value` is what the register holds after `bits` shifts (its first bit lowest;
    // with fewer shifts than its length, the rest of what it captured).
    virtual void Update(std::uint8_t instruction, std::uint64_t value, unsigned bits,
                        std::uint64_t now) = 0;
    // The first TCK of each stay in Run-Test/Idle; the later ones only let time pass, as the
    // next call's `now` tells.
    virtual void Idle(std::uint64_t /*now*/) {}
    // Where the last capture took its value from, as the scan log says it: "SOURCE [NUMBER]".
    virtual std::string CaptureSource() const = 0;
    // What reached the device since the last call, for the scan log to put after the scan whose
    // update did it (or whose command ran at a TCK in Run-Test/Idle after it): lines of
    // model_protocol's WritesDump, and its ResetReleased when the device was let out of reset.
    // A part that keeps no such record tells nothing.
    virtual std::vector<std::string> UpdateEffects() { return {}; }

    // What the device holds, as the files of the dump folder: its memories and the lines of
    // what reached them.
    virtual std::vector<DumpFile> Contents() const = 0;
    // The lines of the final state that are the part's, with `instruction` in the TAP.
    virtual std::vector<std::string> FinalState(std::uint8_t instruction) const = 0;
};

} // namespace model
