// The XSVF writer checked by what a player would do: each file is decoded from the XSVF
// rules (XAPP503 and the players' parsers) into the scans and waits it makes, and compared with
// what the operations it was given make, waits in microseconds at the file's TCK frequency.
#include "cli/run.h"
#include "formats/xsvf_writer.h"
#include "operations_io.h"
#include "write/job.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What a player does: scans (TDO only under the mask matters), waits in microseconds (those in
// a row as one), TAP states and the scans' end states.
struct Step {
    enum Kind { IrScan, DrScan, Wait, State, IrEndsInIdle, DrEndsInIdle } What;
    std::uint64_t Bits = 0, Tdi = 0, Tdo = 0, Mask = 0, Microseconds = 0;
    bool operator==(const Step &) const = default;
};

std::string Describe(const Step &step) {
    std::ostringstream text;
    text << "step " << step.What << " bits " << step.Bits << std::hex << " TDI " << step.Tdi
         << " TDO " << step.Tdo << " mask " << step.Mask << std::dec << " wait "
         << step.Microseconds << " µs";
    return text.str();
}

// A wait after a wait is one wait.
void AddWait(std::vector<Step> &steps, std::uint64_t microseconds) {
    if (microseconds == 0)
        return;
    if (!steps.empty() && steps.back().What == Step::Wait)
        steps.back().Microseconds += microseconds;
    else
        steps.push_back({.What = Step::Wait, .Microseconds = microseconds});
}

// What the operations make a player do, at `tckKhz`: each wait rounded up to whole
// microseconds.
std::vector<Step> StepsOf(const std::vector<Operation> &operations, std::uint32_t tckKhz) {
    std::vector<Step> steps;
    for (const Operation &operation : operations) {
        if (const auto *scan = std::get_if<jtag::IrScan>(&operation))
            steps.push_back({.What = Step::IrScan, .Bits = scan->Bits, .Tdi = scan->Tdi});
        else if (const auto *scan = std::get_if<jtag::DrScan>(&operation))
            steps.push_back({.What = Step::DrScan,
                             .Bits = scan->Bits,
                             .Tdi = scan->Tdi,
                             .Tdo = scan->Tdo & scan->Mask,
                             .Mask = scan->Mask});
        else if (const auto *wait = std::get_if<jtag::Wait>(&operation))
            AddWait(steps, (std::uint64_t{wait->Tck} * 1000 + tckKhz - 1) / tckKhz);
        else if (const auto *state = std::get_if<jtag::GoToState>(&operation))
            steps.push_back(
                {.What = Step::State, .Bits = state->State == jtag::TapState::Reset ? 0u : 1u});
        else if (std::holds_alternative<jtag::IrScansEndInIdle>(operation))
            steps.push_back({.What = Step::IrEndsInIdle});
        else if (std::holds_alternative<jtag::DrScansEndInIdle>(operation))
            steps.push_back({.What = Step::DrEndsInIdle});
    }
    return steps;
}

// An XSVF file decoded as a player plays it, with the rules a file for this device keeps.
struct Decoded {
    std::vector<Step> Steps;
    std::string Problem; // empty for a file that keeps them all
};

Decoded Decode(const std::string &bytes) {
    Decoded decoded;
    std::size_t at = 0;
    const auto fail = [&](const std::string &why) {
        decoded.Problem = why + " at offset " + std::to_string(at);
        return decoded;
    };
    bool truncated = false;
    const auto number = [&](std::size_t size) {
        std::uint64_t value = 0;
        if (at + size > bytes.size()) {
            truncated = true;
            return value;
        }
        for (std::size_t i = 0; i < size; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[at++]);
        return value;
    };
    std::uint64_t sdrSize = 0, runTest = 0, mask = 0;
    std::optional<std::uint64_t> repeat;
    bool maskSet = false, complete = false;
    while (at < bytes.size() && !complete) {
        const auto opcode = static_cast<std::uint8_t>(number(1));
        const std::size_t vector = (sdrSize + 7) / 8;
        switch (opcode) {
        case xsvf::Complete:
            complete = true;
            break;
        case xsvf::TdoMask:
            mask = number(vector);
            maskSet = true;
            break;
        case xsvf::Sir: {
            const std::uint64_t bits = number(1);
            decoded.Steps.push_back(
                {.What = Step::IrScan, .Bits = bits, .Tdi = number((bits + 7) / 8)});
            // Some players wait XRUNTEST after an instruction scan too.
            AddWait(decoded.Steps, runTest);
            break;
        }
        case xsvf::Sdr:
        case xsvf::SdrTdo: {
            if (sdrSize == 0 || !maskSet)
                return fail("a data scan before XSDRSIZE and XTDOMASK");
            Step scan = {.What = Step::DrScan, .Bits = sdrSize, .Tdi = number(vector)};
            if (opcode == xsvf::SdrTdo) {
                if (repeat != 0)
                    return fail("a compared scan without XREPEAT 0 before it");
                scan.Tdo = number(vector) & mask;
                scan.Mask = mask;
            } else if (mask != 0) {
                // XSDR compares with the last XSDRTDO's value: only under a mask of 0 is that
                // no check.
                return fail("XSDR under a mask");
            }
            decoded.Steps.push_back(scan);
            AddWait(decoded.Steps, runTest);
            break;
        }
        case xsvf::RunTest:
            runTest = number(4);
            break;
        case xsvf::Repeat:
            repeat = number(1);
            break;
        case xsvf::SdrSize:
            sdrSize = number(4);
            maskSet = false;
            break;
        case xsvf::State:
            decoded.Steps.push_back({.What = Step::State, .Bits = number(1)});
            break;
        case xsvf::EndIr:
        case xsvf::EndDr:
            if (number(1) != xsvf::EndInIdle)
                return fail("an end state other than Run-Test/Idle");
            decoded.Steps.push_back(
                {.What = opcode == xsvf::EndIr ? Step::IrEndsInIdle : Step::DrEndsInIdle});
            break;
        case xsvf::Wait:
            if (number(1) != xsvf::IdleState || number(1) != xsvf::IdleState)
                return fail("XWAIT outside Run-Test/Idle");
            AddWait(decoded.Steps, number(4));
            break;
        default:
            return fail("an instruction not both players play (" + std::to_string(opcode) + ")");
        }
        if (truncated)
            return fail("cut short");
    }
    if (!complete)
        return fail("no XCOMPLETE");
    if (at != bytes.size())
        return fail("bytes after XCOMPLETE");
    return decoded;
}

std::string ReadWhole(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string ScratchName(const std::string &what) {
    return testing::TempDir() + "tolvane-" + std::to_string(getpid()) + "-" + what + ".xsvf";
}

// Writes an XSVF file of whatever `send` gives the sink, and checks that it plays as the
// operations do.
template <typename Send>
void ExpectPlaysAsOperations(const std::string &what, std::uint32_t tckKhz, const Send &send) {
    const std::string name = ScratchName(what);
    Recorder recorder;
    {
        XsvfWriter xsvf(name, tckKhz);
        jtag::Both both{recorder, xsvf};
        send(both);
        xsvf.Close();
    }
    const Decoded decoded = Decode(ReadWhole(name));
    std::remove(name.c_str());
    ASSERT_EQ(decoded.Problem, "");
    const std::vector<Step> expected = StepsOf(recorder.Operations, tckKhz);
    ASSERT_EQ(decoded.Steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_TRUE(decoded.Steps[i] == expected[i])
            << "step " << i << ": played " << Describe(decoded.Steps[i]) << ", expected "
            << Describe(expected[i]);
}

struct Job {
    const char *Name;
    const DeviceParams &Device;
    bool Everything;
    std::uint32_t TckKhz;
    bool EveryPage = false;
};

class XsvfPlays : public testing::TestWithParam<Job> {};

// 1 kHz makes the chip erase's wait longer than one XRUNTEST holds; 3 kHz rounds every wait
// up; 50000 kHz is the fastest TCK.
TEST_P(XsvfPlays, AsTheOperationsOfAWholeJob) {
    const Job &job = GetParam();
    const SampleJob sample(job.Device, job.EveryPage);
    ExpectPlaysAsOperations(job.Name, job.TckKhz, [&](auto &sink) {
        SendJob(sink, job.Device, sample.Sections(job.Everything));
    });
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, XsvfPlays,
    testing::Values(Job{"frame", Xmega128A1, false, 5000},
                    Job{"everything", Xmega128A1, true, 5000},
                    Job{"everything_1kHz", Xmega128A1, true, 1},
                    Job{"everything_3kHz", Xmega128A1, true, 3},
                    Job{"everything_64b3_50MHz", *FindDevice("xmega64b3"), true, 50000},
                    Job{"every_page", Xmega128A1, true, 5000, true},
                    // A megaAVR's sections, the extended address too.
                    Job{"everything_atmega2560", *FindDevice("atmega2560"), true, 5000},
                    Job{"every_page_atmega16", *FindDevice("atmega16"), true, 50000, true}),
    [](const auto &info) { return std::string(info.param.Name); });

// What no job sends but any sink may be given: waits with no data scan before them, a wait
// after an instruction scan, scans of other lengths in turn.
TEST(XsvfPlays, WaitsWithoutADataScanAndScansOfOtherLengths) {
    ExpectPlaysAsOperations("odd", 5000, [](auto &sink) {
        sink(jtag::Wait{7});
        sink(jtag::GoToState{jtag::TapState::Idle});
        sink(jtag::Wait{3});
        sink(jtag::Wait{4});
        sink(jtag::IrScan{.Bits = 4, .Tdi = 0x3});
        sink(jtag::Wait{10});
        sink(jtag::DrScan{.Bits = 32, .Tdi = 0x12345678, .Tdo = 0xFFFF0000, .Mask = 0xFFFFFFFF});
        sink(jtag::Wait{25});
        sink(jtag::DrScan{.Bits = 9, .Tdi = 0x1FF});
        sink(jtag::DrScan{.Bits = 32, .Tdi = 0, .Tdo = 0xFFFF0000, .Mask = 0xFFFF0000});
        sink(jtag::Comment{"nothing"});
        sink(jtag::Wait{5});
        sink(jtag::IrScan{.Bits = 4, .Tdi = 0x7});
        sink(jtag::DrScan{.Bits = 9, .Tdi = 0x0FF, .Tdo = 0x101, .Mask = 0x1FF});
        sink(jtag::Wait{UINT32_MAX});
        sink(jtag::Wait{UINT32_MAX});
    });
}

// Each golden case's run with an XSVF file as well: the XSVF file plays as its SVF file, checked
// by hand, reads.
class XsvfOfGoldenCase : public testing::TestWithParam<std::string> {};

TEST_P(XsvfOfGoldenCase, PlaysAsTheSvfFile) {
    const std::filesystem::path folder =
        std::filesystem::path(TOLVANE_SOURCE_DIR) / "tests/golden/cases" / GetParam();
    const std::string xsvf = ScratchName("golden-" + GetParam());
    std::vector<std::string> arguments;
    std::uint32_t tckKhz = 5000;
    std::ifstream args(folder / "args");
    for (std::string argument; std::getline(args, argument);) {
        if (argument.starts_with("-if") || argument.starts_with("-ie") ||
            argument.starts_with("-iu"))
            argument.insert(3, (folder / "").string());
        else if (argument.starts_with("-wc"))
            tckKhz = static_cast<std::uint32_t>(std::stoul(argument.substr(3)));
        else if (argument.starts_with("-ov"))
            argument = "-ox" + xsvf;
        arguments.push_back(argument);
    }
    std::ostringstream console, errors;
    ASSERT_EQ(RunTolvane(arguments, console, errors), 0) << console.str() << errors.str();
    const Decoded decoded = Decode(ReadWhole(xsvf));
    std::remove(xsvf.c_str());
    ASSERT_EQ(decoded.Problem, "");
    const std::vector<Step> expected =
        StepsOf(ReadSvfText(ReadWhole((folder / "expected.svf").string())), tckKhz);
    ASSERT_EQ(decoded.Steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_TRUE(decoded.Steps[i] == expected[i])
            << "step " << i << ": played " << Describe(decoded.Steps[i]) << ", expected "
            << Describe(expected[i]);
}

std::vector<std::string> GoldenCases() {
    std::vector<std::string> cases;
    for (const auto &entry : std::filesystem::directory_iterator(
             std::filesystem::path(TOLVANE_SOURCE_DIR) / "tests/golden/cases"))
        cases.push_back(entry.path().filename().string());
    std::sort(cases.begin(), cases.end());
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Golden, XsvfOfGoldenCase, testing::ValuesIn(GoldenCases()),
                         [](const auto &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
