// The SVF file as the folder it goes into sees it: a run that fails or is stopped leaves the
// old file as it was and nothing beside it; runs side by side each leave a whole file; the
// new file keeps the old one's permissions and a symbolic link to it stays a link.
#include "ihex/ihex.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ::PrintTo; // cases show by their names in test output

const std::string OldSvf = "the file of an earlier run\r\n";

// Every page of the flash holds data, so that the file goes out in many writes.
std::string FullFlashHex() {
    std::string hex;
    const std::vector<std::uint8_t> data(32, 0xA5);
    for (std::uint32_t address = 0; address < 0x22000; address += 32) {
        if (address % 0x10000 == 0) {
            const std::uint8_t segment[] = {static_cast<std::uint8_t>(address >> 12), 0};
            hex += HexRecord(0x02, 0, segment);
        }
        hex += HexRecord(0x00, static_cast<std::uint16_t>(address), data);
    }
    return hex + HexRecord(0x01, 0, {});
}

// The shim is preloaded under the sanitizers too, which otherwise insist on coming first.
std::string Preload(const std::string &variables) {
    return "export LD_PRELOAD=" TOLVANE_IO_SHIM " " + variables +
           " ASAN_OPTIONS=verify_asan_link_order=0:${ASAN_OPTIONS:-}";
}

class OutputTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        WriteFile(Work() / "full.hex", FullFlashHex());
        WriteFile(Work() / "out.svf", OldSvf);
        KeepInputs();
    }

    std::string Expected(const std::vector<std::string> &options) const {
        std::vector<std::string> arguments = {"-dxmega128a1", "-iffull.hex", "-ovexpected.svf"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        EXPECT_EQ(Run({arguments}).ExitCode, ExitOk);
        std::string svf = ReadFile(Work() / "expected.svf");
        fs::remove(Work() / "expected.svf");
        return svf;
    }
};

const std::vector<std::string> FullJob = {"-dxmega128a1", "-iffull.hex", "-pf", "-vf",
                                          "-ovout.svf"};

struct StopCase {
    const char *Name;
    const char *Signal;
};

class StoppedRunTest : public OutputTest, public testing::WithParamInterface<StopCase> {};

// The shim stalls the second write of the file and says so through a FIFO; the shell that
// becomes the tool ($$, through exec) then gets the signal.
TEST_P(StoppedRunTest, LeavesTheOldFileAndNothingElse) {
    const std::string setup = "mkfifo writing && { { read _ <writing && kill -" +
                              std::string(GetParam().Signal) + " $$; } & } && " +
                              Preload("TOLVANE_SHIM_STALL=writing");
    const ToolResult result = Run({FullJob, setup});
    EXPECT_EQ(result.ExitCode, -1) << "the run was not ended by its signal";
    EXPECT_EQ(result.Stderr, "");
    EXPECT_EQ(ReadFile(Work() / "out.svf"), OldSvf);
    EXPECT_EQ(WorkListing(), WithInputs({"writing"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, StoppedRunTest,
                         testing::Values(StopCase{"Interrupt", "INT"},
                                         StopCase{"Terminate", "TERM"}, StopCase{"HangUp", "HUP"}),
                         [](const auto &info) { return info.param.Name; });

// A delayed write error, as NFS or a quota gives it at the close.
TEST_F(OutputTest, FailedCloseIsReportedAndLeavesTheOldFile) {
    const ToolResult result = Run({FullJob, Preload("TOLVANE_SHIM_CLOSE_ERRNO=122")});
    EXPECT_EQ(result.Stderr, "tolvane: close out.svf: Disk quota exceeded\n");
    EXPECT_EQ(result.ExitCode, ExitIo);
    EXPECT_EQ(ReadFile(Work() / "out.svf"), OldSvf);
    EXPECT_EQ(WorkListing(), WithInputs({}));
}

// Without a trap: the limit is a failed write, reported, not a silent death by SIGXFSZ.
TEST_F(OutputTest, FileSizeLimitIsAFailedWrite) {
    const ToolResult result = Run({FullJob, "ulimit -f 1000"});
    EXPECT_EQ(result.Stderr, "tolvane: write out.svf: File too large\n");
    EXPECT_EQ(result.ExitCode, ExitIo);
    EXPECT_EQ(ReadFile(Work() / "out.svf"), OldSvf);
    EXPECT_EQ(WorkListing(), WithInputs({}));
}

// Each run writes a whole file of its own, and the last to finish names it.
TEST_F(OutputTest, RunsSideBySideEachLeaveAWholeFile) {
    const std::string withId = Expected({"-pf", "-s"});
    const std::string withoutId = Expected({"-pf"});
    const fs::path codes = Work().parent_path() / "codes";
    fs::create_directory(codes);
    std::string runs = "cd '" + Work().string() + "' && for i in $(seq 16); do { " +
                       std::getenv("TOLVANE") +
                       " -dxmega128a1 -iffull.hex -pf $([ $((i % 2)) = 0 ] && echo -s)"
                       " -ovout.svf; echo $? >'" +
                       codes.string() + "'/$i; } & done; wait";
    ASSERT_EQ(std::system(runs.c_str()), 0);
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(ReadFile(codes / std::to_string(i)), "0\n") << "run " << i;
    const std::string result = ReadFile(Work() / "out.svf");
    EXPECT_TRUE(result == withId || result == withoutId) << result.size() << " bytes";
    EXPECT_EQ(WorkListing(), WithInputs({}));
}

struct ModeCase {
    const char *Name;
    std::string Setup;
    fs::perms Mode;
};

class FileModeTest : public OutputTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(FileModeTest, AsTheOldFileOrAsANewOne) {
    ASSERT_EQ(Run({FullJob, GetParam().Setup}).ExitCode, ExitOk);
    EXPECT_EQ(fs::status(Work() / "out.svf").permissions(), GetParam().Mode);
    EXPECT_EQ(WorkListing(), WithInputs({}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FileModeTest,
    testing::Values(
        ModeCase{"KeptFromTheOldFile", "chmod 640 out.svf && umask 077",
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
        ModeCase{"NewFileAfterTheUmask", "rm out.svf && umask 002",
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::group_write | fs::perms::others_read}),
    [](const auto &info) { return info.param.Name; });

// The link is what the user keeps pointing at the latest file: the file it names is replaced.
TEST_F(OutputTest, SymbolicLinkStaysAndItsTargetIsReplaced) {
    const std::string expected = Expected({"-pf", "-vf"});
    fs::create_directory(Work() / "releases");
    fs::rename(Work() / "out.svf", Work() / "releases" / "v2.svf");
    fs::create_symlink("releases/v2.svf", Work() / "out.svf");
    fs::create_symlink("releases/v3.svf", Work() / "next.svf"); // names no file yet
    ASSERT_EQ(Run({FullJob}).ExitCode, ExitOk);
    ASSERT_EQ(Run({{"-dxmega128a1", "-iffull.hex", "-pf", "-vf", "-ovnext.svf"}}).ExitCode, ExitOk);
    EXPECT_TRUE(fs::is_symlink(Work() / "out.svf"));
    EXPECT_TRUE(fs::is_symlink(Work() / "next.svf"));
    EXPECT_EQ(ReadFile(Work() / "releases" / "v2.svf"), expected);
    EXPECT_EQ(ReadFile(Work() / "releases" / "v3.svf"), expected);
    EXPECT_EQ(WorkListing(), WithInputs({"next.svf", "releases/"}));
}

// A name the system cannot follow is a failure of the system, not a missing file.
TEST_F(OutputTest, HexLinkLoopIsAnInputOutputFailure) {
    fs::create_symlink("loop.hex", Work() / "loop.hex");
    const ToolResult result = Run({{"-dxmega128a1", "-ifloop.hex", "-pf", "-ovout.svf"}});
    EXPECT_EQ(result.Stdout, "");
    EXPECT_EQ(result.Stderr, "tolvane: read loop.hex: Too many levels of symbolic links\n");
    EXPECT_EQ(result.ExitCode, ExitIo);
    EXPECT_EQ(ReadFile(Work() / "out.svf"), OldSvf);
}

} // namespace
