// The program against what the system hands it: HEX input that is a FIFO, a descriptor, an
// endless device or a gigabyte of one line; a million records; files and folders it may not
// read or write. Each case checks the exit code, the console and what is left on disk.
#include "properties.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Line 2 has a checksum of BB where BC is right.
const std::string BadHex = ":0100000041BE\r\n:0100010042BB\r\n:00000001FF\r\n";

// Every run starts in a folder that holds good.hex and bad.hex.
class FaultTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        WriteFile(Work() / "good.hex", GoodHex);
        WriteFile(Work() / "bad.hex", BadHex);
        KeepInputs();
    }

    // What the run writes from good.hex; the file it wrote is removed again.
    std::string ReferenceSvf() const {
        EXPECT_EQ(Run({{"-dxmega128a1", "-ifgood.hex", "-pf", "-ovreference.svf"}}).ExitCode,
                  ExitOk);
        std::string svf = ReadFile(Work() / "reference.svf");
        fs::remove(Work() / "reference.svf");
        return svf;
    }
};

// Shell commands that feed a file to a reader of a FIFO. The writer gives up after a minute, so
// that a run that never opens the FIFO leaves nothing behind.
std::string FeedFifo(const std::string &file, const std::string &fifo) {
    return "mkfifo " + fifo + " && { timeout 60 sh -c 'cat " + file + " >" + fifo +
           "' >/dev/null 2>&1 & }";
}

// A HEX file that is not a plain file on disk.
struct StreamCase {
    const char *Name;
    std::string Setup; // shell commands that make the input
    std::string Input; // the name given to -if
    int ExitCode;
    std::string Stdout;
    std::vector<std::string> NewFiles; // what the working folder holds besides the inputs
};

const std::vector<StreamCase> StreamCases = {
    // Read as a stream like any file; a FIFO with no writer waits for one, as cat does.
    {"FifoWithWriter",
     FeedFifo("good.hex", "fifo.hex"),
     "fifo.hex",
     ExitOk,
     "",
     {"fifo.hex", "out.svf"}},
    {"FifoWithBadRecord",
     FeedFifo("bad.hex", "fifo.hex"),
     "fifo.hex",
     ExitReported,
     "Bad HEX file: fifo.hex, line 2: checksum\r\n",
     {"fifo.hex"}},
    // One endless line: only a reader that gives up on it early ever ends.
    {"EndlessDevice",
     "",
     "/dev/zero",
     ExitReported,
     "Bad HEX file: /dev/zero, line 1: not a record (expected an Intel HEX or ELF file)\r\n",
     {}},
    // An ELF file is read whole, but only so far: a stream that starts as one and never ends
    // is refused once it is larger than any build.
    {"EndlessElf",
     "mkfifo fifo.elf && { timeout 60 sh -c \"{ printf '\\177ELF'; cat /dev/zero; } >fifo.elf\" "
     ">/dev/null 2>&1 & }",
     "fifo.elf",
     ExitReported,
     "Bad ELF file: fifo.elf: larger than 64 MiB\r\n",
     {"fifo.elf"}},
    // Two records, then a line of NUL bytes up to one gigabyte (a sparse file: no disk used).
    {"GigabyteLine",
     "cp good.hex long.hex && truncate -s 1G long.hex",
     "long.hex",
     ExitReported,
     "Bad HEX file: long.hex, line 3: line too long\r\n",
     {"long.hex"}},
};

class StreamTest : public FaultTest, public testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, ReadOnceAsAStream) {
    const StreamCase &c = GetParam();
    const std::string reference = ReferenceSvf();
    const ToolResult result =
        Run({{"-dxmega128a1", "-if" + c.Input, "-pf", "-ovout.svf"}, c.Setup});
    EXPECT_EQ(result.Stdout, c.Stdout);
    EXPECT_EQ(result.Stderr, "");
    EXPECT_EQ(result.ExitCode, c.ExitCode);
    EXPECT_EQ(WorkListing(), WithInputs(c.NewFiles));
    if (c.ExitCode == ExitOk) {
        EXPECT_EQ(ReadFile(Work() / "out.svf"), reference);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, StreamTest, testing::ValuesIn(StreamCases),
                         [](const auto &info) { return info.param.Name; });

// A shell's process substitution <(...) hands over a pipe known only by a /dev/fd name.
TEST_F(FaultTest, ProcessSubstitution) {
    const std::string reference = ReferenceSvf();
    const std::string tool = std::getenv("TOLVANE");
    setenv("TOLVANE", ("bash -c 'exec \"$@\" -if<(cat good.hex)' bash " + tool).c_str(), 1);
    const ToolResult result = Run({{"-dxmega128a1", "-pf", "-ovout.svf"}});
    setenv("TOLVANE", tool.c_str(), 1);
    EXPECT_EQ(result.Stdout, "");
    EXPECT_EQ(result.Stderr, "");
    EXPECT_EQ(result.ExitCode, ExitOk);
    EXPECT_EQ(WorkListing(), WithInputs({"out.svf"}));
    EXPECT_EQ(ReadFile(Work() / "out.svf"), reference);
}

// Static: a mebibyte each.
MemoryImage Pass;
MemoryImage Final;

// Pass p writes two pages in three, a different two each pass, with values of its own; the
// file is pass after pass, each with its segment records and an End Of File record. It loads as
// the last value written to each address.
TEST_F(FaultTest, MillionRecordsLoadAsTheirLastWrites) {
    constexpr std::uint32_t FlashBytes = 0x22000;
    constexpr std::size_t Records = 1000000;
    std::memset(Final.Data, 0xFF, ImageSize);
    std::memset(Final.Used, 0, ImageSize);
    std::string text;
    std::size_t records = 0;
    for (std::uint32_t p = 0; records < Records; ++p) {
        std::memset(Pass.Data, 0xFF, ImageSize);
        std::memset(Pass.Used, 0, ImageSize);
        for (std::uint32_t a = 0; a < FlashBytes; ++a) {
            if ((a / 512 + p) % 3 == 0)
                continue;
            Pass.Data[a] = Final.Data[a] = static_cast<std::uint8_t>(a * 7 + p);
            Pass.Used[a] = Final.Used[a] = 1;
        }
        const std::string passText = ImageAsHex(Pass);
        records += static_cast<std::size_t>(std::count(passText.begin(), passText.end(), '\n'));
        text += passText;
    }
    WriteFile(Work() / "many.hex", text);
    WriteFile(Work() / "last.hex", ImageAsHex(Final));

    const ToolResult many = Run({{"-dxmega128a1", "-ifmany.hex", "-pf", "-vf", "-ovmany.svf"}});
    EXPECT_EQ(many.Stdout, "");
    EXPECT_EQ(many.Stderr, "");
    EXPECT_EQ(many.ExitCode, ExitOk);
    ASSERT_EQ(Run({{"-dxmega128a1", "-iflast.hex", "-pf", "-vf", "-ovlast.svf"}}).ExitCode, ExitOk);
    EXPECT_TRUE(ReadFile(Work() / "many.svf") == ReadFile(Work() / "last.svf"));
    EXPECT_EQ(WorkListing(), WithInputs({"last.hex", "last.svf", "many.hex", "many.svf"}));
}

// Refused by the file system's permissions: the standard-error report, exit code 1, and every
// file as it was.
struct PermissionCase {
    const char *Name;
    std::string Setup;
    std::string Argument; // added to -dxmega128a1 -ifgood.hex -pf
    std::string Stderr;
    std::vector<std::string> NewFiles;
    // An earlier SVF file ("old" and CR LF) that the run must leave as it was.
    std::string OldFile = {};
};

const std::vector<PermissionCase> PermissionCases = {
    {"UnreadableHex",
     "cp good.hex locked.hex && chmod 000 locked.hex",
     "-ielocked.hex",
     "tolvane: read locked.hex: Permission denied\n",
     {"locked.hex"}},
    // Not a missing file: the system would not say whether it is there.
    {"UnsearchableFolderHex",
     "mkdir hidden && chmod 600 hidden",
     "-iehidden/app.hex",
     "tolvane: read hidden/app.hex: Permission denied\n",
     {"hidden/"}},
    {"ReadOnlySvf",
     "printf 'old\\r\\n' >old.svf && chmod 444 old.svf",
     "-ovold.svf",
     "tolvane: create old.svf: Permission denied\n",
     {"old.svf"},
     "old.svf"},
    {"ReadOnlyFolder",
     "mkdir locked && chmod 555 locked",
     "-ovlocked/out.svf",
     "tolvane: create locked/out.svf in folder locked: Permission denied\n",
     {"locked/"}},
    // The file may be written, its folder not: the report says which.
    {"ReadOnlyFolderOfWritableSvf",
     "mkdir shut && printf 'old\\r\\n' >shut/old.svf && chmod 555 shut",
     "-ovshut/old.svf",
     "tolvane: create shut/old.svf in folder shut: Permission denied\n",
     {"shut/"},
     "shut/old.svf"},
};

class PermissionTest : public FaultTest, public testing::WithParamInterface<PermissionCase> {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        const fs::path probe = Work() / "probe";
        WriteFile(probe, "");
        fs::permissions(probe, fs::perms::none);
        const bool bypassed = std::ifstream(probe).is_open();
        fs::remove(probe);
        if (bypassed)
            GTEST_SKIP() << "this process reads files that deny it reading (root): run it "
                            "through without_override.sh";
    }
};

TEST_P(PermissionTest, RefusedAndReported) {
    const PermissionCase &c = GetParam();
    std::vector<std::string> arguments = {"-dxmega128a1", "-ifgood.hex", "-pf", c.Argument};
    if (!c.Argument.starts_with("-ov"))
        arguments.push_back("-ovout.svf");
    const ToolResult result = Run({arguments, c.Setup});
    EXPECT_EQ(result.Stdout, "");
    EXPECT_EQ(result.Stderr, c.Stderr);
    EXPECT_EQ(result.ExitCode, ExitIo);
    EXPECT_EQ(WorkListing(), WithInputs(c.NewFiles));
    if (!c.OldFile.empty()) {
        EXPECT_EQ(ReadFile(Work() / c.OldFile), "old\r\n");
    }
    if (fs::is_directory(Work() / "locked")) {
        EXPECT_TRUE(fs::is_empty(Work() / "locked"));
    }
    if (fs::is_directory(Work() / "shut")) {
        EXPECT_EQ(std::distance(fs::directory_iterator(Work() / "shut"), fs::directory_iterator()),
                  1)
            << "a file beside the old one";
        // So that the folder can be removed with what it holds.
        fs::permissions(Work() / "shut", fs::perms::owner_write, fs::perm_options::add);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, PermissionTest, testing::ValuesIn(PermissionCases),
                         [](const auto &info) { return info.param.Name; });

} // namespace
