// A second player beside OpenOCD: one that compares every scan as it plays it, as libxsvf and
// most production testers do, driving the device model in this process. The files tolvane
// writes must play on it as on OpenOCD: a good one clean, a failing one up to the same line,
// with nothing that the failed check guards reaching the device.
#include "cli/run.h"
#include "model/protocol.h"
#include "tap.h"
#include "xmega.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace xmega {
namespace {

// What the play did: the line of the first failed check (0: none) and, for a statement the
// player does not know, its text.
struct StrictPlay {
    int FailedLine = 0;
    std::string Refused;
};

// A bit vector as SVF writes it: hex digits, the last one holding the first bits shifted.
std::vector<bool> Bits(const std::string &hex, unsigned length) {
    std::vector<bool> bits(length);
    for (unsigned i = 0; i < length && i / 4 < hex.size(); ++i) {
        const char digit = hex[hex.size() - 1 - i / 4];
        const unsigned value = static_cast<unsigned>(std::stoi(std::string(1, digit), nullptr, 16));
        bits[i] = value >> (i % 4) & 1;
    }
    return bits;
}

// The text in KEY(...) of a statement, or "" where it has none.
std::string Field(const std::string &statement, const std::string &key) {
    const std::size_t at = statement.find(" " + key + "(");
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + key.size() + 2;
    return statement.substr(from, statement.find(')', from) - from);
}

class StrictPlayer {
public:
    explicit StrictPlayer(model::Tap &tap) : tap_(tap) {}

    StrictPlay Play(const std::string &svf) {
        std::istringstream lines(svf);
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            line = line.substr(0, std::min(line.find("//"), line.find('!')));
            line.erase(line.find_last_not_of(" \t\r") + 1);
            if (line.empty())
                continue;
            switch (Statement(line)) {
            case Outcome::Played:
                break;
            case Outcome::Failed:
                return {.FailedLine = number, .Refused = ""};
            case Outcome::Unknown:
                return {.FailedLine = number, .Refused = line};
            }
        }
        return {};
    }

private:
    enum class Outcome { Played, Failed, Unknown };

    // One TCK cycle as remote_bitbang spells it, TDO read between the edges.
    void Clock(bool tms, bool tdi = false) {
        const char pins = static_cast<char>('0' + (tms << 1 | tdi));
        requests_ += {pins, 'R', static_cast<char>(pins | 4)};
    }

    // The TDO bits of the cycles since the last call, in order.
    std::string Run() {
        std::string replies;
        tap_.Serve(requests_, replies);
        requests_.clear();
        return replies;
    }

    void ToIdle() {
        if (inReset_)
            Clock(false);
        inReset_ = false;
    }

    // From Run-Test/Idle through Shift-xR and back, TDO compared where the file gives it.
    bool Scan(bool instruction, const std::string &statement) {
        const unsigned length = static_cast<unsigned>(std::stoul(statement.substr(4)));
        const std::vector<bool> tdi = Bits(Field(statement, "TDI"), length);
        const std::string tdoText = Field(statement, "TDO");
        if (!Field(statement, "MASK").empty())
            mask_ = Bits(Field(statement, "MASK"), length);
        if (mask_.size() != length)
            mask_.assign(length, true);
        const std::vector<bool> expected = Bits(tdoText, length);
        ToIdle();
        Clock(true);
        if (instruction)
            Clock(true);
        Clock(false);
        Clock(false);
        Run(); // on the way to Shift-xR TDO means nothing
        for (unsigned i = 0; i < length; ++i)
            Clock(i + 1 == length, tdi[i]);
        Clock(true);
        Clock(false);
        const std::string tdo = Run();
        for (unsigned i = 0; i < length; ++i) {
            if (!tdoText.empty() && mask_[i] && (tdo[i] == '1') != expected[i])
                return false;
        }
        return true;
    }

    Outcome Statement(const std::string &statement) {
        if (statement.starts_with("SIR ") || statement.starts_with("SDR "))
            return Scan(statement[1] == 'I', statement) ? Outcome::Played : Outcome::Failed;
        if (statement.starts_with("RUNTEST ")) {
            ToIdle();
            Run();
            // In chunks, and without reading TDO: a chip erase waits 25 million cycles.
            for (unsigned long n = std::stoul(statement.substr(8)); n > 0; --n) {
                requests_ += "04";
                if (requests_.size() >= 1 << 20)
                    Run();
            }
            Run();
        } else if (statement == "STATE RESET;") {
            for (int i = 0; i < 5; ++i)
                Clock(true);
            inReset_ = true;
        } else if (statement == "STATE IDLE;") {
            ToIdle();
        } else if (statement != "TRST OFF;" && statement != "ENDIR IDLE;" &&
                   statement != "ENDDR IDLE;" && statement != "HIR 0;" && statement != "HDR 0;" &&
                   statement != "TIR 0;" && statement != "TDR 0;") {
            // Scans end in Run-Test/Idle, and no other device stands in the chain.
            return Outcome::Unknown;
        }
        return Outcome::Played;
    }

    model::Tap &tap_;
    std::string requests_;
    bool inReset_ = false;
    std::vector<bool> mask_;
};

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

class StrictPlayTest : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictPlayTest, StopsAtTheFirstFailedCheck) {
    const StrictCase &c = GetParam();
    const fs::path svf = fs::path(::testing::TempDir()) / (std::string(c.Name) + ".svf");
    std::vector<std::string> arguments = {
        "-dxmega128a1", "-if" + (fs::path(TOLVANE_EXAMPLES) / "atxmega128a1-blink.hex").string()};
    arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
    arguments.push_back("-ov" + svf.string());
    std::ostringstream console;
    ASSERT_EQ(RunTolvane(arguments, console, console), ExitSuccess) << console.str();
    std::ifstream in(svf, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(svf);

    EventLog log;
    XmegaPart part(c.Config, DefaultMemories(*c.Config.Device), log);
    model::Tap tap(part, log);
    const StrictPlay play = StrictPlayer(tap).Play(text);
    EXPECT_EQ(play.Refused, "");
    EXPECT_EQ(play.FailedLine, c.FailedLine);
    EXPECT_EQ(Writes(part), c.Writes);
    EXPECT_EQ(part.FinalState(tap.Instruction()).front() == model_protocol::ResetHeld,
              c.HeldInReset);
}

INSTANTIATE_TEST_SUITE_P(Strict, StrictPlayTest, ::testing::ValuesIn(StrictCases),
                         [](const auto &info) { return info.param.Name; });

} // namespace
} // namespace xmega
