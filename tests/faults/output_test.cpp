// The SVF file as the folder it goes into sees it: a run that fails or is stopped leaves the
// old file as it was and nothing beside it; runs side by side each leave a whole file; the
// new file keeps the old one's permissions and a symbolic link to it stays a link.
#include "ihex/ihex.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    const char *Signal; // as kill names it
    int Number;
};

class StoppedRunTest : public OutputTest, public testing::WithParamInterface<StopCase> {};

// The shim stalls the second write of the file and says so through a FIFO; the shell that
// becomes the tool ($$, through exec) then gets the signal. No core file: SIGQUIT, SIGXCPU
// and their kind would leave one in the folder.
TEST_P(StoppedRunTest, LeavesTheOldFileAndNothingElse) {
    const std::string setup = "ulimit -c 0 && mkfifo writing && { { read _ <writing && kill -" +
                              std::string(GetParam().Signal) + " $$; } & } && " +
                              Preload("TOLVANE_SHIM_STALL=writing");
    // The run starts with the signal at its default also where the suite was started with it
    // ignored, as a background job ignores SIGINT and SIGQUIT: the run would keep ignoring it.
    struct sigaction byDefault = {}, suite;
    byDefault.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(GetParam().Number, &byDefault, &suite), 0);
    const ToolResult result = Run({FullJob, setup});
    sigaction(GetParam().Number, &suite, nullptr);
    EXPECT_EQ(result.ExitCode, -1) << "the run was not ended by its signal";
    EXPECT_EQ(result.Stderr, "");
    EXPECT_EQ(ReadFile(Work() / "out.svf"), OldSvf);
    EXPECT_EQ(WorkListing(), WithInputs({"writing"}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoppedRunTest,
    testing::Values(StopCase{"Interrupt", "INT", SIGINT}, StopCase{"Terminate", "TERM", SIGTERM},
                    StopCase{"HangUp", "HUP", SIGHUP}, StopCase{"Quit", "QUIT", SIGQUIT},
                    StopCase{"User1", "USR1", SIGUSR1}, StopCase{"User2", "USR2", SIGUSR2},
                    StopCase{"Alarm", "ALRM", SIGALRM}, StopCase{"BrokenPipe", "PIPE", SIGPIPE},
                    StopCase{"CpuLimit", "XCPU", SIGXCPU}, StopCase{"Realtime", "RTMIN", SIGRTMIN}),
    [](const auto &info) { return info.param.Name; });

// Both temporary files are removed, the XSVF file's too.
TEST_F(OutputTest, StoppedRunOfBothFilesLeavesBothOldFiles) {
    const std::string oldXsvf = "the XSVF file of an earlier run";
    WriteFile(Work() / "out.xsvf", oldXsvf);
    std::vector<std::string> job = FullJob;
    job.push_back("-oxout.xsvf");
    const ToolResult result =
        Run({job, "mkfifo writing && { { read _ <writing && kill -TERM $$; } & } && " +
                      Preload("TOLVANE_SHIM_STALL=writing")});
    EXPECT_EQ(result.ExitCode, -1) << "the run was not ended by its signal";
    EXPECT_EQ(ReadFile(Work() / "out.svf"), OldSvf);
    EXPECT_EQ(ReadFile(Work() / "out.xsvf"), oldXsvf);
    EXPECT_EQ(WorkListing(), WithInputs({"out.xsvf", "writing"}));
}

// What the folder holds while the shim holds the run in the middle of its file, after the
// shell commands `during` ran; then the run goes on.
std::string During(const std::string &during) {
    return "mkfifo writing && { { read _ <writing && " + during +
           " && echo go >writing; } & } && " + Preload("TOLVANE_SHIM_STALL=writing");
}

// A background job started with Ctrl-C ignored must not die of it.
TEST_F(OutputTest, IgnoredInterruptStaysIgnored) {
    const std::string expected = Expected({"-pf", "-vf"});
    const ToolResult result = Run({FullJob, "trap '' INT && " + During("kill -INT $$")});
    EXPECT_EQ(result.ExitCode, ExitOk) << "the run died of a signal it was started to ignore";
    EXPECT_TRUE(SameText(ReadFile(Work() / "out.svf"), expected));
    EXPECT_EQ(WorkListing(), WithInputs({"writing"}));
}

// Nothing takes the file being written for an SVF file: it is hidden and ends otherwise.
TEST_F(OutputTest, TemporaryFileIsHiddenWhileTheRunLasts) {
    const fs::path listing = Work().parent_path() / "listing";
    ASSERT_EQ(Run({FullJob, During("ls -A >'" + listing.string() + "'")}).ExitCode, ExitOk);
    std::vector<std::string> names = WithInputs({"writing"});
    const std::string seen = ReadFile(listing);
    std::string temporary;
    for (std::size_t start = 0, end; (end = seen.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string name = seen.substr(start, end - start);
        if (std::find(names.begin(), names.end(), name) == names.end())
            temporary += name + " ";
    }
    EXPECT_TRUE(temporary.starts_with(".out.svf.") && temporary.ends_with(".tmp "))
        << "beside the old file: " << temporary;
    EXPECT_EQ(temporary.find(' '), temporary.size() - 1) << "more than one new name";
    EXPECT_EQ(WorkListing(), WithInputs({"writing"}));
}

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
    EXPECT_TRUE(SameText(ReadFile(Work() / "releases" / "v2.svf"), expected));
    EXPECT_TRUE(SameText(ReadFile(Work() / "releases" / "v3.svf"), expected));
    EXPECT_EQ(WorkListing(), WithInputs({"next.svf", "releases/"}));
}

// A relative target is relative to the link's folder, not to the folder the run started in.
TEST_F(OutputTest, LinkInASubfolderReplacesItsTargetThere) {
    const std::string expected = Expected({"-pf", "-vf"});
    fs::create_directories(Work() / "d" / "releases");
    WriteFile(Work() / "d" / "releases" / "v2.svf", OldSvf);
    fs::create_symlink("releases/v2.svf", Work() / "d" / "out.svf");
    ASSERT_EQ(Run({{"-dxmega128a1", "-iffull.hex", "-pf", "-vf", "-ovd/out.svf"}}).ExitCode,
              ExitOk);
    EXPECT_TRUE(fs::is_symlink(Work() / "d" / "out.svf"));
    EXPECT_TRUE(SameText(ReadFile(Work() / "d" / "releases" / "v2.svf"), expected));
    EXPECT_EQ(ReadFile(Work() / "out.svf"), OldSvf);
    EXPECT_EQ(WorkListing(), WithInputs({"d/"}));
    std::vector<std::string> releases;
    for (const fs::directory_entry &entry : fs::directory_iterator(Work() / "d" / "releases"))
        releases.push_back(entry.path().filename().string());
    EXPECT_EQ(releases, std::vector<std::string>{"v2.svf"});
}

// A name of a descriptor the run was given is written through it as it is open: appended to
// where the shell appends, the whole file where it is a new file.
struct DescriptorCase {
    const char *Name;
    std::string Output;
    bool Append;
};

class DescriptorTest : public OutputTest, public testing::WithParamInterface<DescriptorCase> {};

TEST_P(DescriptorTest, WrittenAsItIsOpen) {
    const DescriptorCase &c = GetParam();
    const std::string expected = Expected({"-pf"});
    const std::string before = c.Append ? "what the log held\n" : "";
    const fs::path log = Work().parent_path() / "log.txt";
    WriteFile(log, before);
    const ToolResult result = Run(
        {{"-dxmega128a1", "-iffull.hex", "-pf", "-ov" + c.Output}, "", log.string(), "", c.Append});
    EXPECT_EQ(result.ExitCode, ExitOk) << result.Stderr;
    EXPECT_TRUE(SameText(ReadFile(log), before + expected));
    EXPECT_EQ(WorkListing(), WithInputs({}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DescriptorTest,
    testing::Values(DescriptorCase{"StandardOutput", "/dev/stdout", false},
                    DescriptorCase{"StandardOutputAppended", "/dev/stdout", true},
                    DescriptorCase{"ProcDescriptor", "/proc/self/fd/1", false},
                    DescriptorCase{"ProcDescriptorAppended", "/proc/self/fd/1", true},
                    DescriptorCase{"DevDescriptorAppended", "/dev/fd/1", true}),
    [](const auto &info) { return info.param.Name; });

// A FIFO or a pipe that is both the input and the output would wait for itself for ever.
struct SameStreamCase {
    const char *Name;
    std::string Setup;
    std::vector<std::string> Arguments;
    std::string Line;
};

class SameStreamTest : public OutputTest, public testing::WithParamInterface<SameStreamCase> {};

TEST_P(SameStreamTest, Refused) {
    const SameStreamCase &c = GetParam();
    ToolRun run = {c.Arguments, c.Setup};
    run.TimeLimit = 20;
    const ToolResult result = Run(run);
    EXPECT_EQ(result.Stdout, c.Line + "\r\n");
    EXPECT_EQ(result.ExitCode, ExitReported);
    EXPECT_EQ(ReadFile(Work() / "out.svf"), OldSvf);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SameStreamTest,
    testing::Values(SameStreamCase{"FlashFifo",
                                   "mkfifo pipe.hex",
                                   {"-dxmega128a1", "-ifpipe.hex", "-pf", "-ovpipe.hex"},
                                   "Output file is an input file: pipe.hex"},
                    SameStreamCase{"EepromFifo",
                                   "mkfifo pipe.eep",
                                   {"-dxmega128a1", "-iepipe.eep", "-pe", "-ovpipe.eep"},
                                   "Output file is an input file: pipe.eep"},
                    // As -if<(cat full.hex) -ov/dev/fd/63 gives it.
                    SameStreamCase{"PipeDescriptor",
                                   "mkfifo feed && { cat full.hex >feed & } && exec 3<feed",
                                   {"-dxmega128a1", "-if/dev/fd/3", "-pf", "-vf", "-ov/dev/fd/3"},
                                   "Output file is an input file: /dev/fd/3"}),
    [](const auto &info) { return info.param.Name; });

// A regular file is replaced whole whatever the name it is reached by, so that a file-size
// limit leaves the old file and nothing beside it.
struct SpellingCase {
    const char *Name;
    // The output name and the file it reaches, given the run's folder and a folder in /dev/shm.
    std::string (*Output)(const fs::path &work, const fs::path &shm);
    fs::path (*Reached)(const fs::path &work, const fs::path &shm);
};

class SpellingTest : public OutputTest, public testing::WithParamInterface<SpellingCase> {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        std::string pattern = "/dev/shm/tolvane-output-XXXXXX";
        if (!mkdtemp(pattern.data()))
            GTEST_SKIP() << "no /dev/shm here";
        shm_ = pattern;
    }
    void TearDown() override {
        if (!shm_.empty())
            fs::remove_all(shm_);
        OutputTest::TearDown();
    }
    fs::path shm_;
};

TEST_P(SpellingTest, ReplacedWhole) {
    const SpellingCase &c = GetParam();
    const fs::path reached = c.Reached(Work(), shm_);
    WriteFile(reached, OldSvf);
    if (fs::exists(Work() / "shm.svf"))
        fs::remove(Work() / "shm.svf");
    const std::string output = c.Output(Work(), shm_);
    if (output == "shm.svf")
        fs::create_symlink(reached, Work() / "shm.svf");
    const ToolResult result =
        Run({{"-dxmega128a1", "-iffull.hex", "-pf", "-vf", "-ov" + output}, "ulimit -f 1000"});
    EXPECT_EQ(result.Stderr, "tolvane: write " + output + ": File too large\n");
    EXPECT_EQ(result.ExitCode, ExitIo);
    EXPECT_EQ(ReadFile(reached), OldSvf);
    std::vector<std::string> beside;
    for (const fs::directory_entry &entry : fs::directory_iterator(reached.parent_path()))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside.size(), reached.parent_path() == Work() ? WithInputs({}).size() : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SpellingTest,
    testing::Values(
        SpellingCase{"UnderDevShm",
                     [](const fs::path &, const fs::path &shm) { return (shm / "x.svf").string(); },
                     [](const fs::path &, const fs::path &shm) { return shm / "x.svf"; }},
        SpellingCase{"ThroughProcSelfCwd",
                     [](const fs::path &, const fs::path &) {
                         return std::string("/proc/self/cwd/out.svf");
                     },
                     [](const fs::path &work, const fs::path &) { return work / "out.svf"; }},
        SpellingCase{"LinkIntoDevShm",
                     [](const fs::path &, const fs::path &) { return std::string("shm.svf"); },
                     [](const fs::path &, const fs::path &shm) { return shm / "x.svf"; }}),
    [](const auto &info) { return info.param.Name; });

// As long a name as the system takes, in a folder and on its own: the temporary name beside it
// is neither a longer path nor a longer name than the system takes.
TEST_F(OutputTest, LongestRelativeNameIsWritten) {
    const std::string expected = Expected({"-pf"});
    const std::size_t longestName = 255;
    std::string folder;
    while (folder.size() + 201 <= 4090 - longestName)
        folder += std::string(200, 'd') + "/";
    folder += std::string(4090 - longestName - folder.size() - 1, 'e') + "/";
    const std::string name = folder + std::string(longestName - 4, 'n') + ".svf";
    ASSERT_EQ(name.size(), 4090u);
    // Through the shell and relative names only: the whole path is longer than the system takes.
    const std::string mkdir = "mkdir -p " + folder;
    ASSERT_EQ(Run({{"-pf", "-ov" + name, "-iffull.hex", "-dxmega128a1"}, mkdir}).ExitCode, ExitOk);
    WriteFile(Work().parent_path() / "expected.svf", expected);
    EXPECT_EQ(Run({{"-s", name, "../expected.svf"}, "", "", "cmp"}).ExitCode, 0)
        << "not the whole file";
    const fs::path left = Work().parent_path() / "left";
    EXPECT_EQ(Run({{"-A", folder}, "", left.string(), "ls"}).ExitCode, 0);
    EXPECT_EQ(ReadFile(left), name.substr(folder.size()) + "\n") << "more than the file";
    EXPECT_EQ(Run({{"-rf", folder.substr(0, 200)}, "", "", "rm"}).ExitCode, 0);
}

// As root: the old file's owner and group are kept, its setuid and setgid bits never, and a
// read-only file is replaced, read-only again.
struct RootCase {
    const char *Name;
    std::string Setup;
    mode_t Mode;
};

class RootTest : public OutputTest, public testing::WithParamInterface<RootCase> {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "only root may give a file to another user";
    }
};

TEST_P(RootTest, OwnerKeptPrivilegeNot) {
    const std::string expected = Expected({});
    ASSERT_EQ(
        Run({{"-dxmega128a1", "-ovout.svf"}, "chown 4321:4322 out.svf && " + GetParam().Setup})
            .ExitCode,
        ExitOk);
    struct stat status;
    ASSERT_EQ(stat((Work() / "out.svf").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, GetParam().Mode);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
    EXPECT_TRUE(SameText(ReadFile(Work() / "out.svf"), expected));
    EXPECT_EQ(WorkListing(), WithInputs({}));
}

INSTANTIATE_TEST_SUITE_P(Faults, RootTest,
                         testing::Values(RootCase{"SetIdBitsDropped", "chmod 6755 out.svf", 0755},
                                         RootCase{"ReadOnlyReplaced", "chmod 444 out.svf", 0444}),
                         [](const auto &info) { return info.param.Name; });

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
