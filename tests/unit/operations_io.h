// The tests' own view of the operations: one variant for all, a sink that records them, and
// a reader of SVF text that turns each line back into the operation it spells, written from
// the SVF grammar rather than from the writer.
#pragma once

#include "base/device.h"
#include "base/memory_image.h"
#include "jtag/operations.h"
#include "write/write.h"

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

using Operation = std::variant<jtag::IrScan, jtag::DrScan, jtag::Wait, jtag::GoToState,
                               jtag::IrScansEndInIdle, jtag::DrScansEndInIdle, jtag::AloneOnChain,
                               jtag::TrstOff, jtag::ChecksSettled, jtag::Comment, jtag::BlankLine>;

// Keeps every operation it is given, remarks and comments copied, so that they outlive the
// run that made them.
class Recorder {
public:
    template <typename Record> void operator()(const Record &record) {
        Record kept = record;
        if constexpr (std::is_same_v<Record, jtag::Comment>)
            kept.Text = Keep(record.Text);
        if constexpr (requires { record.Remark; })
            kept.Remark.Text = Keep(record.Remark.Text);
        Operations.push_back(kept);
    }
    std::vector<Operation> Operations;

private:
    std::string_view Keep(std::string_view text);
    std::vector<std::unique_ptr<std::string>> texts_;
};

// The operations of an SVF text whose every line ends with CR LF, in order; remark and comment
// texts point into `text`. A line that spells no operation fails the test and is left out.
std::vector<Operation> ReadSvfText(std::string_view text);

// The operation as the hex digits of its scan show it: a value whose digits hold no letter
// reads the same in either case, and counts as upper case.
Operation AsSpelled(const Operation &operation);

// For messages: the operation in a line of text.
std::string Describe(const Operation &operation);

// The inputs of a job for the tests: data in application, boot and EEPROM pages, or on every
// flash page, so that a file runs over many blocks of a writer's buffer; the last byte of the
// user signature row; fuses and a lock byte.
class SampleJob {
public:
    SampleJob(const DeviceParams &device, bool everyPage);
    // Every section, or the frame alone.
    JobSections Sections(bool everything) const;

private:
    std::unique_ptr<MemoryImage> flash_ = std::make_unique<MemoryImage>();
    std::unique_ptr<MemoryImage> eeprom_ = std::make_unique<MemoryImage>();
    std::unique_ptr<MemoryImage> row_ = std::make_unique<MemoryImage>();
    FuseValues fuses_ = {0xA5, 0x00, 0xBF, 0x00, 0xFF, 0x1D};
    std::uint8_t lock_ = 0xFC;
};
