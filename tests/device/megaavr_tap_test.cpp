// The megaAVR part behind the model's TAP, played from SVF text: the TAP selects its
// instructions, gives it the TCK in Run-Test/Idle that executes a command, streams a page-long
// register byte by byte, logs where each capture came from, and the part says what it holds.
#include "megaavr.h"
#include "strict_player.h"

#include "base/megaavr_jtag.h"
#include "model/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace megaavr {
namespace {

namespace protocol = model_protocol;

const DeviceParams &Row(std::string_view name) {
    const DeviceParams *row = FindDevice(name);
    EXPECT_NE(row, nullptr) << name;
    return *row;
}

constexpr BusyTimes Times{1000, 800, 300, 5000};

// Into programming mode: reset held, PROG_ENABLE's signature, PROG_COMMANDS selected.
constexpr const char *Opening = "STATE RESET;\n"
                                "STATE IDLE;\n"
                                "SIR 4 TDI(C);\n"
                                "SDR 1 TDI(1);\n"
                                "SIR 4 TDI(4);\n"
                                "SDR 16 TDI(A370);\n"
                                "SIR 4 TDI(5);\n";

// A part of the table behind a TAP, and what it logged.
struct Bench {
    explicit Bench(const DeviceParams &device, PageRegisters form = PageRegisters::DataByte)
        : start(DefaultMemories(device)),
          part({.Device = &device, .JtagId = {}, .Times = Times, .PageForm = form}, start, log),
          tap(part, log) {
        tap.LogScans(scans);
    }

    model_test::StrictPlay Play(const std::string &svf) {
        return model_test::StrictPlayer(tap).Play(svf);
    }

    // The SOURCE [NUMBER] of each scan's line of the scan log.
    std::vector<std::string> Sources() const {
        std::vector<std::string> sources;
        std::istringstream lines(scans.str());
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(protocol::ScanWrite) || line.starts_with(protocol::ScanEvents))
                continue;
            std::size_t at = 0;
            for (int field = 0; field < 3; ++field)
                at = line.find(' ', at) + 1;
            sources.push_back(line.substr(at));
        }
        return sources;
    }

    Memories start;
    model::EventLog log;
    Part part;
    model::Tap tap;
    std::ostringstream scans;
};

// "SDR 15 TDI(XXXX);" for each command.
std::string Commands(std::initializer_list<std::uint16_t> commands) {
    std::string lines;
    for (const std::uint16_t command : commands) {
        char line[32];
        std::snprintf(line, sizeof line, "SDR 15 TDI(%04X);\n", command);
        lines += line;
    }
    return lines;
}

// A wait, then the poll command twice: the second scan captures the poll bit.
std::string Poll(unsigned wait, std::uint16_t poll) {
    char lines[96];
    std::snprintf(lines, sizeof lines, "RUNTEST %u TCK;\nSDR 15 TDI(%04X);\n", wait, poll);
    std::snprintf(lines + std::string_view(lines).size(),
                  sizeof lines - std::string_view(lines).size(),
                  "SDR 15 TDI(%04X) TDO(0200) MASK(0200);\n", poll);
    return lines;
}

// A low fuse written and read back; its poll is checked at line 17.
std::string LowFuseSession(unsigned wait) {
    return std::string("STATE RESET;\n"
                       "STATE IDLE;\n"
                       "SDR 32 TDI(00000000) TDO(0970203F);\n"
                       "SIR 4 TDI(C);\n"
                       "SDR 1 TDI(1);\n"
                       "SIR 4 TDI(4);\n"
                       "SDR 16 TDI(A370);\n"
                       "SIR 4 TDI(5);\n") +
           Commands({0x2340, 0x13A5, 0x3300, 0x3100, 0x3300, 0x3300}) + Poll(wait, 0x3300) +
           Commands({0x2304, 0x3200}) +
           "SDR 15 TDI(3300) TDO(00A5) MASK(00FF);\n"
           "STATE RESET;\n"
           "SDR 32 TDI(00000000) TDO(0970203F);\n";
}

TEST(MegaAvrTap, ExecutesEachCommandAtItsIdleClock) {
    Bench bench(Row("atmega128"));
    const model_test::StrictPlay play = bench.Play(LowFuseSession(Times.FuseTck));
    EXPECT_EQ(play.Refused, "");
    EXPECT_EQ(play.FailedLine, 0);
    EXPECT_EQ(bench.part.Memory().Fuses[megaavr_jtag::LowFuse], 0xA5);
    EXPECT_EQ(bench.part.Writes(), std::vector<std::string>{"fuse 0 0xA5"});
    EXPECT_TRUE(bench.log.Lines().empty()) << bench.log.Lines().front();
    EXPECT_EQ(bench.tap.Instruction(), megaavr_jtag::Idcode);
}

// The poll bit reads 0 until the part's time has passed since the write strobe's idle clock.
TEST(MegaAvrTap, AShortWaitFailsAtThePoll) {
    Bench bench(Row("atmega128"));
    EXPECT_EQ(bench.Play(LowFuseSession(Times.FuseTck / 3)).FailedLine, 17);
}

// The write strobe's command runs in Run-Test/Idle after its scan: the write follows that
// scan's line, the fourth of the fuse write's.
TEST(MegaAvrTap, TheScanLogPutsAWriteAfterTheScanThatGaveIt) {
    Bench bench(Row("atmega128"));
    bench.Play(LowFuseSession(Times.FuseTck));
    const std::string log = bench.scans.str();
    EXPECT_NE(log.find("\n15 3100 3300 poll\nwrite fuse 0 0xA5\n"), std::string::npos) << log;
}

TEST(MegaAvrTap, TheScanLogNamesWhatEachCaptureTook) {
    Bench bench(Row("atmega128"));
    bench.Play(LowFuseSession(Times.FuseTck));
    const std::vector<std::string> expected = {"id",   "avr-reset", "prog-enable", "poll",   "poll",
                                               "poll", "poll",      "poll",        "poll",   "poll",
                                               "poll", "poll",      "poll",        "fuse 0", "id"};
    EXPECT_EQ(bench.Sources(), expected);
}

// The page bytes as SVF hex, the first byte shifted last in the text; `ignored` zero bits
// before them.
std::string PageHex(const std::vector<std::uint8_t> &bytes, bool ignored) {
    std::string hex;
    for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", *byte);
        hex += digits;
    }
    return ignored ? hex + "00" : hex;
}

// A page-long PROG_PAGELOAD takes the page in one scan, and PROG_PAGEREAD gives it back after
// its 8 bits to be ignored: the TAP hands the part each byte as it is shifted.
TEST(MegaAvrTap, APageLongRegisterStreamsTheWholePage) {
    const DeviceParams &device = Row("atmega128");
    Bench bench(device, PageRegisters::PageLong);
    std::vector<std::uint8_t> page(device.PageSize);
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<std::uint8_t>(0x5A ^ (7 * i));
    const std::string bits = std::to_string(8 * device.PageSize);
    const std::string readBits = std::to_string(8 * device.PageSize + 8);
    // Page 3: word address 0x180.
    const std::string svf =
        Opening + Commands({0x2380, 0x3180, 0x3380, 0x3380}) + Poll(Times.ChipEraseTck, 0x3380) +
        Commands({0x2310, 0x0B00, 0x0701, 0x0380}) + "SIR 4 TDI(6);\nSDR " + bits + " TDI(" +
        PageHex(page, false) + ");\nSIR 4 TDI(5);\n" + Commands({0x3700, 0x3500, 0x3700, 0x3700}) +
        Poll(Times.FlashPageTck, 0x3700) + Commands({0x2302, 0x0B00, 0x0701, 0x0380}) +
        "SIR 4 TDI(7);\nSDR " + readBits + " TDI(00) TDO(" + PageHex(page, true) + ") MASK(" +
        PageHex(std::vector<std::uint8_t>(page.size(), 0xFF), true) + ");\n";
    const model_test::StrictPlay play = bench.Play(svf);
    EXPECT_EQ(play.Refused, "");
    EXPECT_EQ(play.FailedLine, 0);
    const auto held = bench.part.Memory().Flash.begin() + 3 * device.PageSize;
    EXPECT_TRUE(std::equal(page.begin(), page.end(), held));
    EXPECT_TRUE(bench.log.Lines().empty()) << bench.log.Lines().front();
    EXPECT_EQ(bench.Sources().back(), protocol::IgnoredSource);
}

struct DumpCase {
    const char *Device;
    std::size_t FuseBytes;
};

void PrintTo(const DumpCase &c, std::ostream *out) {
    *out << c.Device;
}

class MegaAvrDumpTest : public ::testing::TestWithParam<DumpCase> {};

// The dump holds the part's memories, as many fuse bytes as it has (low first), and the final
// state says whether the reset and programming were let go.
TEST_P(MegaAvrDumpTest, HoldsThePartsMemories) {
    const DeviceParams &device = Row(GetParam().Device);
    Bench bench(device);
    bench.Play(std::string(Opening) + Commands({0x2340, 0x1312, 0x3300, 0x3100, 0x3300, 0x3300}) +
               "RUNTEST 400 TCK;\n");
    std::string written;
    for (const model::DumpFile &file : bench.part.Contents()) {
        if (file.Name == protocol::FlashDump)
            EXPECT_EQ(file.Bytes.size(), FlashSize(device));
        else if (file.Name == protocol::EepromDump)
            EXPECT_EQ(file.Bytes.size(), device.EepromSize);
        else if (file.Name == protocol::FusesDump)
            EXPECT_EQ(file.Bytes, std::string("\x12\xBF\xFF", GetParam().FuseBytes));
        else if (file.Name == protocol::LockDump)
            EXPECT_EQ(file.Bytes, "\xFF");
        else if (file.Name == protocol::WritesDump)
            written = file.Bytes;
    }
    EXPECT_EQ(written, "fuse 0 0x12\n");
    EXPECT_EQ(bench.part.FinalState(bench.tap.Instruction()),
              (std::vector<std::string>{std::string(protocol::ResetHeld),
                                        std::string(protocol::ProgrammingEnabled)}));
    bench.Play(Commands({0x2300, 0x3300}) +
               "SIR 4 TDI(4);\nSDR 16 TDI(0000);\nSIR 4 TDI(C);\nSDR 1 TDI(0);\n");
    EXPECT_EQ(bench.part.FinalState(bench.tap.Instruction()),
              (std::vector<std::string>{std::string(protocol::ResetReleased),
                                        std::string(protocol::ProgrammingDisabled)}));
    EXPECT_TRUE(bench.log.Lines().empty()) << bench.log.Lines().front();
}

INSTANTIATE_TEST_SUITE_P(Parts, MegaAvrDumpTest,
                         ::testing::Values(DumpCase{"atmega16", 2}, DumpCase{"atmega2560", 3}),
                         [](const auto &info) { return std::string(info.param.Device); });

} // namespace
} // namespace megaavr
