// The SVF writer read back: each line of its tables, and each line it writes for the
// operations of whole jobs, reads back as the operation it stands for.
#include "formats/svf_lines.h"
#include "formats/svf_writer.h"
#include "operations_io.h"
#include "write/job.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace {

// That `line` (without its CR LF) reads as the one operation `expected`.
void ExpectReadsAs(std::string_view line, const Operation &expected) {
    const std::vector<Operation> read = ReadSvfText(std::string(line) + "\r\n");
    ASSERT_EQ(read.size(), 1u) << line;
    EXPECT_TRUE(read.front() == expected)
        << line << " reads as " << Describe(read.front()) << ", not " << Describe(expected);
}

TEST(SvfWriterTables, EveryValueLineReadsAsItsScan) {
    for (std::uint32_t value = 0; value < 512; ++value) {
        ExpectReadsAs(svf_lines::LineOf(svf_lines::ScanLines, value),
                      jtag::DrScan{.Bits = 9, .Tdi = value});
        ExpectReadsAs(svf_lines::LineOf(svf_lines::CompareLines, value),
                      jtag::DrScan{.Bits = 9,
                                   .Tdi = svf_lines::CompareTdi,
                                   .Tdo = value,
                                   .Mask = svf_lines::CompareMask});
    }
}

std::string ReadWhole(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes an SVF file of whatever `send` gives the sink and reads every line back.
template <typename Send> void ExpectReadsBack(const std::string &what, const Send &send) {
    const std::string name =
        testing::TempDir() + "tolvane-" + std::to_string(getpid()) + "-read-back-" + what + ".svf";
    Recorder recorder;
    {
        SvfWriter svf(name);
        jtag::Both both{recorder, svf};
        send(both);
        svf.Close();
    }
    const std::string text = ReadWhole(name);
    std::remove(name.c_str());
    const std::vector<Operation> read = ReadSvfText(text);
    ASSERT_EQ(read.size(), recorder.Operations.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        const Operation given = AsSpelled(recorder.Operations[i]);
        ASSERT_TRUE(read[i] == given) << "operation " << i << ": written " << Describe(given)
                                      << ", read back " << Describe(read[i]);
    }
}

struct Job {
    const char *Name;
    const DeviceParams &Device;
    bool Everything; // every section, with data in application, boot and EEPROM pages
    bool EveryPage = false;
};

class SvfWriterReadBack : public testing::TestWithParam<Job> {};

TEST_P(SvfWriterReadBack, EveryLineReadsAsTheOperationItWasGiven) {
    const Job &job = GetParam();
    const SampleJob sample(job.Device, job.EveryPage);
    ExpectReadsBack(
        job.Name, [&](auto &sink) { SendJob(sink, job.Device, sample.Sections(job.Everything)); });
}

INSTANTIATE_TEST_SUITE_P(Jobs, SvfWriterReadBack,
                         testing::Values(Job{"frame", Xmega128A1, false},
                                         Job{"everything", Xmega128A1, true},
                                         Job{"everything_64b3", *FindDevice("xmega64b3"), true},
                                         Job{"every_page", Xmega128A1, true, true}),
                         [](const auto &info) { return std::string(info.param.Name); });

// Scans that no table's line spells: another TDI, mask or length.
TEST(SvfWriterReadBack, ScansBesideTheTables) {
    ExpectReadsBack("beside", [](auto &sink) {
        sink(jtag::DrScan{.Bits = 9, .Tdi = 0x1BB});
        sink(jtag::DrScan{.Bits = 9, .Tdi = 0x000});
        sink(jtag::DrScan{.Bits = 9, .Tdi = 0x0FF, .Tdo = 0x0FE, .Mask = 0x1FF});
        sink(jtag::DrScan{.Bits = 9, .Tdi = 0x0FF, .Tdo = 0x1FE, .Mask = 0x0FF});
        sink(jtag::DrScan{.Bits = 9, .Tdi = 0x1FF, .Tdo = 0x1FE, .Mask = 0x1FF});
        sink(jtag::DrScan{.Bits = 9,
                          .Tdi = 0x1FF,
                          .Tdo = 0x1FE,
                          .Mask = 0x1FF,
                          .MaskCase = jtag::HexCase::Lower});
        sink(jtag::DrScan{.Bits = 8, .Tdi = 0xAB});
        sink(jtag::Wait{0});
        sink(jtag::Wait{4294967295});
    });
}

} // namespace
