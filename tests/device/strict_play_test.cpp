// A second player beside OpenOCD: one that compares every scan as it plays it, as libxsvf and
// most production testers do, driving the device model in this process. The files tolvane
// writes must play on it as on OpenOCD: a good one clean, a failing one up to the same line,
// with nothing that the failed check guards reaching the device.
#include "strict_player.h"

#include "cli/run.h"
#include "megaavr.h"
#include "model/protocol.h"
#include "tap.h"
#include "xmega.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace xmega {
namespace {

using model_test::StrictPlay;
using model_test::StrictPlayer;

struct StrictCase {
    const char *Name;
    std::vector<std::string> Options; // besides -d, -if and -ov
    XmegaConfig Config;
    int FailedLine;
    std::vector<std::string> Writes; // what reaches the memories, in order
    bool HeldInReset; // at the end: the reset is released only after every check passed
};

XmegaConfig WithJtagId(std::uint32_t id) {
    XmegaConfig config;
    config.JtagId = id;
    return config;
}

XmegaConfig WithFuseWriteTck(std::uint64_t tck) {
    XmegaConfig config;
    config.Timing.FuseWriteTck = tck;
    return config;
}

// What the part's dump says: the writes that reached its memories, one a line.
std::vector<std::string> Writes(const XmegaPart &part) {
    std::vector<std::string> writes;
    for (const model::DumpFile &file : part.Contents()) {
        std::istringstream lines(file.Bytes);
        for (std::string line;
             file.Name == model_protocol::WritesDump && std::getline(lines, line);)
            writes.push_back(line);
    }
    return writes;
}

const std::vector<std::string> ExamplePages = {"flash-page 0", "flash-page 1", "flash-page 128",
                                               "flash-page 256"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fuse writes of -f1DFF00BF00A5 (FUSE4 0xFF written as 0xFE), and what the lines of each
// case below stand for: 13 is the JTAG ID check, 67 the first flash byte compared by a
// verification alone, 101 the read-back of FUSEBYTE0 after the fuse writes (the second fuse
// write found the NVM controller still busy with the first and was lost).
const std::vector<std::string> FuseWrites = {"fuse 0 0xA5", "fuse 1 0x00", "fuse 2 0xBF",
                                             "fuse 4 0xFE", "fuse 5 0x1D"};

// The row of the avr-gcc build with one, at offsets from 0; the model starts with its pattern
// there, which the row's verification, at line 67 after the opening, finds first.
const std::string Row = "-iu" + (fs::path(TOLVANE_FIXTURES) / "usersig-row-0.hex").string();

const std::vector<StrictCase> StrictCases = {
    {"GoodFileDoesItAll",
     {"-s", "-e", "-pf", "-vf", "-f1DFF00BF00A5", "-F", "-lFC", "-L"},
     {},
     0,
     Concat(Concat({"chip-erase"}, ExamplePages), Concat(FuseWrites, {"lock 0xFC"})),
     false},
    {"WrongJtagIdErasesNothing",
     {"-s", "-e", "-pf"},
     WithJtagId(0x1974203F),
     13,
     {},
     false}, // stopped before the reset
    {"FailedVerificationWritesNoFuseOrLock",
     {"-vf", "-f1DFF00BF00A5", "-F", "-lFC", "-L"},
     {},
     67,
     {},
     true},
    {"FailedFuseCheckWritesNoLock",
     {"-f1DFF00BF00A5", "-F", "-lFC", "-L"},
     WithFuseWriteTck(300000),
     101,
     {"fuse 0 0xA5", "fuse 2 0xBF", "fuse 5 0x1D"},
     true},
    {"RowAfterTheErase",
     {Row, "-e", "-pu", "-vu"},
     {},
     0,
     {"chip-erase", "usersig-erase", "usersig-write"},
     false},
    {"FailedRowCheckWritesNoFuse", {Row, "-vu", "-f1DFF00BF00A5", "-F"}, {}, 67, {}, true},
};

void PrintTo(const StrictCase &c, std::ostream *out) {
    *out << c.Name;
}

// The SVF file tolvane writes for the arguments, played into the TAP.
StrictPlay PlayFile(std::vector<std::string> arguments, const std::string &name, model::Tap &tap) {
    const fs::path svf = fs::path(::testing::TempDir()) / (name + ".svf");
    arguments.push_back("-ov" + svf.string());
    std::ostringstream console;
    EXPECT_EQ(RunTolvane(arguments, console, console), ExitSuccess) << console.str();
    std::ifstream in(svf, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(svf);
    return StrictPlayer(tap).Play(text);
}

class StrictPlayTest : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictPlayTest, StopsAtTheFirstFailedCheck) {
    const StrictCase &c = GetParam();
    std::vector<std::string> arguments = {
        "-dxmega128a1", "-if" + (fs::path(TOLVANE_EXAMPLES) / "atxmega128a1-blink.hex").string()};
    arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
    EventLog log;
    XmegaPart part(c.Config, DefaultMemories(*c.Config.Device), log);
    model::Tap tap(part, log);
    const StrictPlay play = PlayFile(arguments, c.Name, tap);
    EXPECT_EQ(play.Refused, "");
    EXPECT_EQ(play.FailedLine, c.FailedLine);
    EXPECT_EQ(Writes(part), c.Writes);
    EXPECT_EQ(part.FinalState(tap.Instruction()).front() == model_protocol::ResetHeld,
              c.HeldInReset);
}

INSTANTIATE_TEST_SUITE_P(Strict, StrictPlayTest, ::testing::ValuesIn(StrictCases),
                         [](const auto &info) { return info.param.Name; });

// An ATmega128 build programmed whole: the same holds for a megaAVR's file. Its ID check is
// line 13, the first flash page's poll line 299.
struct MegaAvrStrictCase {
    const char *Name;
    megaavr::Config Config;
    int FailedLine;
    std::vector<std::string> Writes;
    bool HeldInReset;
};

const DeviceParams &Atmega128 = *FindDevice("atmega128");
constexpr megaavr::BusyTimes SlowPageWrites{600000, megaavr::DefaultBusyTimes.EepromPageTck,
                                            megaavr::DefaultBusyTimes.FuseTck,
                                            megaavr::DefaultBusyTimes.ChipEraseTck};

const std::vector<MegaAvrStrictCase> MegaAvrStrictCases = {
    {"GoodFileDoesItAll",
     {.Device = &Atmega128, .JtagId = {}},
     0,
     {"chip-erase", "flash-page 0", "flash-page 1", "eeprom-page 0", "eeprom-page 1",
      "eeprom-page 2", "fuse 2 0xFD", "fuse 1 0x99", "fuse 0 0xE1", "lock 0xF8"},
     false},
    {"WrongJtagIdErasesNothing", {.Device = &Atmega128, .JtagId = 0x0970403F}, 13, {}, false},
    {"SlowPageWriteStopsAtItsPoll",
     {.Device = &Atmega128, .JtagId = {}, .Times = SlowPageWrites},
     299,
     {"chip-erase", "flash-page 0"},
     true},
};

void PrintTo(const MegaAvrStrictCase &c, std::ostream *out) {
    *out << c.Name;
}

class MegaAvrStrictPlayTest : public ::testing::TestWithParam<MegaAvrStrictCase> {};

TEST_P(MegaAvrStrictPlayTest, StopsAtTheFirstFailedCheck) {
    const MegaAvrStrictCase &c = GetParam();
    EventLog log;
    megaavr::Part part(c.Config, megaavr::DefaultMemories(Atmega128), log);
    model::Tap tap(part, log);
    const StrictPlay play =
        PlayFile({"-datmega128",
                  "-if" + (fs::path(TOLVANE_MEGAAVR_BUILDS) / "settings-atmega128.elf").string(),
                  "-e", "-pb", "-vb", "-f", "-F", "-l", "-L", "-s"},
                 std::string(c.Name) + "-mega", tap);
    EXPECT_EQ(play.Refused, "");
    EXPECT_EQ(play.FailedLine, c.FailedLine);
    EXPECT_EQ(part.Writes(), c.Writes);
    EXPECT_EQ(part.InReset(), c.HeldInReset);
    if (c.FailedLine == 0) {
        EXPECT_EQ(log.Lines(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Strict, MegaAvrStrictPlayTest, ::testing::ValuesIn(MegaAvrStrictCases),
                         [](const auto &info) { return info.param.Name; });

} // namespace
} // namespace xmega
