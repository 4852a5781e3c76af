// What stands behind the model's TAP: a part answers each instruction with a data register and
// says at the end what the device holds. The TAP and the serving of OpenOCD know a part only
// through this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// A data register as Capture-DR loads it: its length in bits (1 to 64) and its value.
struct DataRegister {
    unsigned Length;
    std::uint64_t Value;
};

// A file of the dump folder: its name, as model_protocol gives it, and its bytes.
struct DumpFile {
    std::string_view Name;
    std::string Bytes;
};

// `now` is the TCK count, the clock of everything that takes time in a part.
class Part {
public:
    virtual ~Part() = default;

    // The instruction that Test-Logic-Reset selects: IDCODE.
    virtual std::uint8_t ResetInstruction() const = 0;
    virtual DataRegister Capture(std::uint8_t instruction, std::uint64_t now) = 0;
    // Update-DR: `value` is what the register holds after `bits` shifts (its first bit lowest;
    // with fewer shifts than its length, the rest of what it captured).
    virtual void Update(std::uint8_t instruction, std::uint64_t value, unsigned bits,
                        std::uint64_t now) = 0;
    // Where the last capture took its value from, as the scan log says it: "SOURCE [NUMBER]".
    virtual std::string CaptureSource() const = 0;
    // What reached the device since the last call, for the scan log to put after the scan whose
    // update did it: lines of model_protocol's WritesDump, and its ResetReleased when the device
    // was let out of reset. A part that keeps no such record tells nothing.
    virtual std::vector<std::string> UpdateEffects() { return {}; }

    // What the device holds, as the files of the dump folder: its memories and the lines of
    // what reached them.
    virtual std::vector<DumpFile> Contents() const = 0;
    // The lines of the final state that are the part's, with `instruction` in the TAP.
    virtual std::vector<std::string> FinalState(std::uint8_t instruction) const = 0;
};

} // namespace model
