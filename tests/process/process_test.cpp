// The program as a user's script sees it: standard output bytes, exit code, and the files
// that exist afterwards.
#include "tool.h"

#include "base/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ::PrintTo; // cases show by their names in test output

// Line 2 has a checksum of BB where BC is right.
const std::string BadChecksumHex = ":0100000041BE\r\n:0100010042BB\r\n:00000001FF\r\n";
const std::string UnknownTypeHex = ":0100000041BE\r\n:00000006FA\r\n";
const std::string EmptyLineHex = ":0100000041BE\n\n:00000001FF\n";
// One byte at 0x800, just past the 2 KiB of EEPROM.
const std::string PastEepromHex = ":0108000055A2\r\n:00000001FF\r\n";
// The one line an unknown device name gets, whatever else the command line holds.
const std::string Unsupported = "supported devices: " + DeviceNameList();
// Files that load but hold no data byte: a programming or verification of them does nothing.
const std::string NoDataHex = ":00000001FF\r\n";
const std::string CtrlZHex = "\x1A:0100000041BE\r\n";
// Data and no end-of-file record: it loads, as stored files rely on.
const std::string NoEndHex = ":0100000041BE\r\n";
const std::string OldSvf = "old content that no run may touch\r\n";
// Longer than a file name may be on the usual file systems (255 bytes).
const std::string LongName = std::string(300, 'n') + ".svf";

// Every run starts in a folder that holds these inputs and a folder named dir.hex.
class ProcessTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        WriteFile(Work() / "good.hex", GoodHex);
        WriteFile(Work() / "bad.hex", BadChecksumHex);
        WriteFile(Work() / "type06.hex", UnknownTypeHex);
        WriteFile(Work() / "gap.hex", EmptyLineHex);
        WriteFile(Work() / "big.eep", PastEepromHex);
        WriteFile(Work() / "empty.hex", "");
        WriteFile(Work() / "eof-only.hex", NoDataHex);
        WriteFile(Work() / "ctrl-z.hex", CtrlZHex);
        WriteFile(Work() / "no-end.hex", NoEndHex);
        fs::create_directory(Work() / "dir.hex");
        KeepInputs();
    }

    // The working folder holds the inputs and nothing else.
    void ExpectOnlyInputs() const { EXPECT_EQ(WorkListing(), WithInputs({})); }
};

// A problem the program reports itself.
struct ReportCase {
    const char *Name;
    std::vector<std::string> Arguments;
    std::string Line; // the whole line, less its CR LF
};

const std::vector<ReportCase> ReportCases = {
    {"UnknownKey", {"-x"}, "Invalid parameter: -x"},
    {"TooShort", {"-"}, "Invalid parameter: -"},
    {"HelpAmongOptions", {"--help", "-dxmega128a1"}, "Invalid parameter: --help"},
    {"VersionAmongOptions", {"-dxmega128a1", "--version"}, "Invalid parameter: --version"},
    {"KeyInOtherCase", {"-Dxmega128a1", "-ovout.svf"}, "Invalid parameter: -Dxmega128a1"},
    {"WrongVariant", {"-dxmega128a1", "-oVout.svf"}, "Invalid parameter: -oVout.svf"},
    {"Duplicated",
     {"-dxmega128a1", "-ovout.svf", "-ovout.svf"},
     "Duplicated parameter: -ovout.svf"},
    {"DuplicatedSelection",
     {"-dxmega128a1", "-ifgood.hex", "-pf", "-pe", "-ovout.svf"},
     "Duplicated parameter: -pe"},
    {"ValueTooShort", {"-dxmega128a1", "-ovx"}, "Missing parameter: -ovx"},
    {"ValueAsSeparateArgument", {"-d", "xmega128a1", "-ovout.svf"}, "Missing parameter: -d"},
    {"FlagWithValue", {"-dxmega128a1", "-sx", "-ovout.svf"}, "Missing parameter: -sx"},
    {"BadFuses", {"-dxmega128a1", "-f00112233zz55", "-ovout.svf"}, "Bad fuses parameter"},
    // A thirteenth digit would shift every value after it into the wrong fuse.
    {"FusesThirteenDigits",
     {"-dxmega128a1", "-f0011223344556", "-ovout.svf"},
     "Bad fuses parameter"},
    {"FusesFourteenDigits",
     {"-dxmega128a1", "-f00112233445566", "-ovout.svf"},
     "Bad fuses parameter"},
    {"FusesTrailingText",
     {"-dxmega128a1", "-fFFFFFFFFFFFFGARBAGE", "-ovout.svf"},
     "Bad fuses parameter"},
    {"BadLock", {"-dxmega128a1", "-l123", "-ovout.svf"}, "Bad lock parameter"},
    {"OnlyFirstBadArgument", {"-pfx", "-x"}, "Missing parameter: -pfx"},
    {"ParseBeforeChecks", {"-dxmega128a4u", "-ovout.svf", "-q"}, "Invalid parameter: -q"},
    {"DeviceWithoutJtag", {"-dxmega128a4u", "-ovout.svf"}, Unsupported},
    {"NoDevice", {"-ifgood.hex", "-pf", "-ovout.svf"}, Unsupported},
    {"DeviceBeforeOtherChecks", {"-d xmega128a1", "-ifnone.hex", "-L"}, Unsupported},
    {"FlashFileMissing",
     {"-dXMEGA128A1", "-ifnone.hex", "-pf", "-ovout.svf"},
     "Flash hex file not found: none.hex"},
    {"FlashFileIsFolder",
     {"-dxmega128a1", "-ifdir.hex", "-pf", "-ovout.svf"},
     "Flash hex file not found: dir.hex"},
    {"EepromFileMissing",
     {"-dxmega128a1", "-ifgood.hex", "-ienone.eep", "-ovout.svf"},
     "Flash hex file not found: none.eep"},
    {"FlashFileNeeded",
     {"-dxmega128a1", "-vf", "-ovout.svf"},
     "Missing flash HEX file parameter >> iffilename"},
    {"EepromFileNeeded",
     {"-dxmega128a1", "-ifgood.hex", "-pb", "-ovout.svf"},
     "Missing eeprom HEX file parameter >> -iefilename"},
    {"OutputNeeded",
     {"-dxmega128a1", "-ifgood.hex", "-pf"},
     "Missing output file name >> -ovfilename"},
    {"LockNeeded", {"-dxmega128a1", "-L", "-ovout.svf"}, "Missing Lock parameter >> -lxxxxxx"},
    {"FusesNeeded", {"-dxmega128a1", "-F", "-ovout.svf"}, "Missing Fuse parameter >> -fxxxxxx"},
    {"EepromDataPastItsEnd",
     {"-dxmega128a1", "-iebig.eep", "-ovout.svf"},
     "Bad HEX file: big.eep: data at 0x800 is beyond the device's EEPROM (0x800 bytes)"},
    {"ProgramEmptyFile",
     {"-dxmega128a1", "-ifempty.hex", "-pf", "-ovout.svf"},
     "Bad HEX file: empty.hex: no data"},
    {"VerifyEndOfFileOnly",
     {"-dxmega128a1", "-ifeof-only.hex", "-vf", "-ovout.svf"},
     "Bad HEX file: eof-only.hex: no data"},
    {"ProgramCtrlZFirst",
     {"-dxmega128a1", "-ifctrl-z.hex", "-pf", "-ovout.svf"},
     "Bad HEX file: ctrl-z.hex: no data"},
    {"ProgramEmptyEeprom",
     {"-dxmega128a1", "-ifgood.hex", "-ieempty.hex", "-pb", "-ovout.svf"},
     "Bad HEX file: empty.hex: no data"},
    {"VerifyEmptyEeprom",
     {"-dxmega128a1", "-ieeof-only.hex", "-ve", "-ovout.svf"},
     "Bad HEX file: eof-only.hex: no data"},
    {"OutputIsFlashFile",
     {"-dxmega128a1", "-ifgood.hex", "-pf", "-ovgood.hex"},
     "Output file is an input file: good.hex"},
    {"OutputIsEepromFile",
     {"-dxmega128a1", "-iegood.hex", "-ovgood.hex"},
     "Output file is an input file: good.hex"},
    {"OutputIsFlashFileByPath",
     {"-dxmega128a1", "-ifgood.hex", "-pf", "-ov../work/good.hex"},
     "Output file is an input file: ../work/good.hex"},
    {"XsvfFileIsFlashFile",
     {"-dxmega128a1", "-ifgood.hex", "-pf", "-oxgood.hex"},
     "Output file is an input file: good.hex"},
    {"XsvfFileIsEepromFileToo",
     {"-dxmega128a1", "-iegood.hex", "-ovout.svf", "-ox./good.hex"},
     "Output file is an input file: ./good.hex"},
    // One name for both outputs, spelled alike or not, for a file yet to be made too.
    {"SvfAndXsvfFileOneName",
     {"-dxmega128a1", "-ovout.svf", "-oxout.svf"},
     "-ov and -ox name one file: out.svf"},
    {"SvfAndXsvfFileOneNameByPath",
     {"-dxmega128a1", "-oxout.svf", "-ov../work/./out.svf"},
     "-ov and -ox name one file: out.svf"},
    {"TckTooHigh",
     {"-dxmega128a1", "-ovout.svf", "-wc50001"},
     "Invalid TCK frequency parameter >> 50001"},
    {"TckZero", {"-dxmega128a1", "-ovout.svf", "-wc00"}, "Invalid TCK frequency parameter >> 00"},
    {"TckBeyond32Bits",
     {"-dxmega128a1", "-ovout.svf", "-wc4294967297"},
     "Invalid TCK frequency parameter >> 4294967297"},
    {"TckTrailingBlank",
     {"-dxmega128a1", "-ovout.svf", "-wc5 "},
     "Invalid TCK frequency parameter >> 5 "},
};

class ReportTest : public ProcessTest, public ::testing::WithParamInterface<ReportCase> {};

// The line, exit code 2, and no SVF file created; then again over an existing file, which
// stays as it was.
TEST_P(ReportTest, OneLineAndNoFile) {
    const ReportCase &c = GetParam();
    const ToolResult fresh = Run({c.Arguments});
    EXPECT_EQ(fresh.Stdout, c.Line + "\r\n");
    EXPECT_EQ(fresh.Stderr, "");
    EXPECT_EQ(fresh.ExitCode, ExitReported);
    ExpectOnlyInputs();
    EXPECT_EQ(ReadFile(Work() / "good.hex"), GoodHex);

    WriteFile(Work() / "out.svf", OldSvf);
    const ToolResult again = Run({c.Arguments});
    EXPECT_EQ(again.Stdout, fresh.Stdout);
    EXPECT_EQ(again.ExitCode, ExitReported);
    EXPECT_EQ(ReadFile(Work() / "out.svf"), OldSvf);
}

INSTANTIATE_TEST_SUITE_P(Process, ReportTest, ::testing::ValuesIn(ReportCases),
                         [](const auto &info) { return info.param.Name; });

// A HEX file with a faulty line: the file and the 1-based line, optionally a reason.
struct BadHexCase {
    const char *Name;
    std::vector<std::string> Arguments;
    std::string Line; // "Bad HEX file: NAME, line N"
};

const std::vector<BadHexCase> BadHexCases = {
    {"Checksum",
     {"-dxmega128a1", "-ifbad.hex", "-pf", "-ovout.svf"},
     "Bad HEX file: bad.hex, line 2"},
    {"LoadedWithoutSelection",
     {"-dxmega128a1", "-ifbad.hex", "-ovout.svf"},
     "Bad HEX file: bad.hex, line 2"},
    {"UnknownRecordType",
     {"-dxmega128a1", "-iftype06.hex", "-vf", "-ovout.svf"},
     "Bad HEX file: type06.hex, line 2"},
    {"EmptyLine",
     {"-dxmega128a1", "-ifgap.hex", "-pf", "-ovout.svf"},
     "Bad HEX file: gap.hex, line 2"},
    {"Eeprom",
     {"-dxmega128a1", "-ifgood.hex", "-iebad.hex", "-pf", "-ovout.svf"},
     "Bad HEX file: bad.hex, line 2"},
    {"FlashLoadedFirst",
     {"-dxmega128a1", "-ietype06.hex", "-ifbad.hex", "-ovout.svf"},
     "Bad HEX file: bad.hex, line 2"},
};

class BadHexTest : public ProcessTest, public ::testing::WithParamInterface<BadHexCase> {};

TEST_P(BadHexTest, StopsBeforeTheSvfFile) {
    const BadHexCase &c = GetParam();
    const ToolResult fresh = Run({c.Arguments});
    ASSERT_TRUE(fresh.Stdout.starts_with(c.Line)) << fresh.Stdout;
    const std::string rest = fresh.Stdout.substr(c.Line.size());
    const bool bare = rest == "\r\n";
    const bool withReason = rest.size() > 4 && rest.starts_with(": ") && rest.ends_with("\r\n") &&
                            rest.find_first_of("\r\n") == rest.size() - 2;
    EXPECT_TRUE(bare || withReason) << "after the line number: [" << rest << "]";
    EXPECT_EQ(fresh.Stderr, "");
    EXPECT_EQ(fresh.ExitCode, ExitReported);
    ExpectOnlyInputs();

    WriteFile(Work() / "out.svf", OldSvf);
    EXPECT_EQ(Run({c.Arguments}).ExitCode, ExitReported);
    EXPECT_EQ(ReadFile(Work() / "out.svf"), OldSvf);
}

INSTANTIATE_TEST_SUITE_P(Process, BadHexTest, ::testing::ValuesIn(BadHexCases),
                         [](const auto &info) { return info.param.Name; });

// An empty argument is no argument, so it too shows the help text; so does --help alone.
class HelpTest : public ProcessTest,
                 public ::testing::WithParamInterface<std::vector<std::string>> {};

// The whole block, so the prompt starts on a line of its own.
TEST_P(HelpTest, WholeBlock) {
    const std::string help = ReadFile(TOLVANE_HELP_TEXT);
    const ToolResult result = Run({GetParam()});
    EXPECT_EQ(result.Stdout, help);
    EXPECT_TRUE(result.Stdout.ends_with("Specify TCK clock speed in kHz.\r\n"));
    EXPECT_EQ(std::count(result.Stdout.begin(), result.Stdout.end(), '\n'), 54);
    EXPECT_EQ(std::count(result.Stdout.begin(), result.Stdout.end(), '\r'), 54);
    EXPECT_EQ(result.Stderr, "");
    EXPECT_EQ(result.ExitCode, ExitOk);
    ExpectOnlyInputs();
}

INSTANTIATE_TEST_SUITE_P(Process, HelpTest,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{""},
                                           std::vector<std::string>{"--help"}));

TEST_F(ProcessTest, VersionAlone) {
    const ToolResult result = Run({{"--version"}});
    EXPECT_EQ(result.Stdout, "tolvane " TOLVANE_VERSION "\r\n");
    EXPECT_EQ(result.ExitCode, ExitOk);
    ExpectOnlyInputs();
}

// Input/output failures: standard output as far as it got, one line on standard error,
// exit code 1.
struct IoCase {
    const char *Name;
    ToolRun Run;
    std::string Stderr;
    std::vector<std::string> NewFiles; // what the working folder holds besides the inputs
};

const std::vector<IoCase> IoCases = {
    {"OutputFolderMissing",
     {{"-dxmega128a1", "-ifgood.hex", "-pf", "-ovnodir/out.svf"}},
     "tolvane: create nodir/out.svf in folder nodir: No such file or directory\n",
     {}},
    // The SVF file is created first: the failure of the other leaves neither.
    {"XsvfFolderMissing",
     {{"-dxmega128a1", "-ifgood.hex", "-pf", "-ovout.svf", "-oxnodir/out.xsvf"}},
     "tolvane: create nodir/out.xsvf in folder nodir: No such file or directory\n",
     {}},
    {"XsvfDiskFull",
     {{"-dxmega128a1", "-ifgood.hex", "-pf", "-ovout.svf", "-ox/dev/full"}},
     "tolvane: write /dev/full: No space left on device\n",
     {}},
    {"OutputNameTooLong",
     {{"-dxmega128a1", std::string("-ov") + LongName}},
     "tolvane: create " + LongName + ": File name too long\n",
     {}},
    {"OutputIsFolder",
     {{"-dxmega128a1", "-ovdir.hex"}},
     "tolvane: create dir.hex: Is a directory\n",
     {}},
    {"DiskFull",
     {{"-dxmega128a1", "-ov/dev/full"}},
     "tolvane: write /dev/full: No space left on device\n",
     {}},
    // A file-size limit is a failed write, not a death by SIGXFSZ, and leaves no part of a file.
    {"FileSizeLimit",
     {{"-dxmega128a1", "-ifgood.hex", "-pf", "-ovout.svf"}, "ulimit -f 4"},
     "tolvane: write out.svf: File too large\n",
     {}},
    {"HexReadFails",
     {{"-dxmega128a1", "-if/proc/self/mem", "-pf", "-ovout.svf"}},
     "tolvane: read /proc/self/mem: Input/output error\n",
     {}},
    {"ReportToFullConsole",
     {{"-x"}, "", "/dev/full"},
     "tolvane: write standard output: No space left on device\n",
     {}},
    {"HelpToFullConsole",
     {{}, "", "/dev/full"},
     "tolvane: write standard output: No space left on device\n",
     {}},
};

class IoFailureTest : public ProcessTest, public ::testing::WithParamInterface<IoCase> {};

TEST_P(IoFailureTest, ReportedOnStandardError) {
    const IoCase &c = GetParam();
    const ToolResult result = Run(c.Run);
    EXPECT_EQ(result.Stderr, c.Stderr);
    EXPECT_EQ(result.Stdout, "");
    EXPECT_EQ(result.ExitCode, ExitIo);
    EXPECT_EQ(WorkListing(), WithInputs(c.NewFiles));
}

INSTANTIATE_TEST_SUITE_P(Process, IoFailureTest, ::testing::ValuesIn(IoCases),
                         [](const auto &info) { return info.param.Name; });

// A failed write leaves the file of an earlier run as it was, and nothing beside it.
TEST_F(ProcessTest, FailedWriteKeepsTheOldFile) {
    const std::vector<std::string> arguments = {"-dxmega128a1", "-ifgood.hex", "-pf", "-ovout.svf"};
    WriteFile(Work() / "out.svf", OldSvf);
    // The trap keeps a shell that cannot hand the signal on (wine's) from dying of it.
    EXPECT_EQ(Run({arguments, "ulimit -f 4 && trap '' XFSZ"}).ExitCode, ExitIo);
    EXPECT_EQ(ReadFile(Work() / "out.svf"), OldSvf);
    EXPECT_EQ(WorkListing(), WithInputs({"out.svf"}));
}

// A successful run prints nothing, exits 0 and writes only its SVF file.
struct SuccessCase {
    const char *Name;
    std::vector<std::string> Arguments;
    std::string Output;
};

const std::vector<SuccessCase> SuccessCases = {
    {"FrameOnly", {"-dxmega128a1", "-ovout.svf"}, "out.svf"},
    {"EepromAndLockSelected",
     {"-dxmega128a1", "-ifgood.hex", "-iegood.hex", "-pb", "-vb", "-l00", "-L", "-ovout.svf"},
     "out.svf"},
    {"BlankInOutputName", {"-dxmega128a1", "-ovmy out.svf"}, "my out.svf"},
    {"TckInHex", {"-dxmega128a1", "-wc$C350", "-ovout.svf"}, "out.svf"},
    {"FusesTwelveDigits", {"-dxmega128a1", "-f001122334455", "-F", "-ovout.svf"}, "out.svf"},
    {"NoEndOfFileRecord", {"-dxmega128a1", "-ifno-end.hex", "-pf", "-vf", "-ovout.svf"}, "out.svf"},
    // Loaded, but neither programmed nor verified: holding nothing is no fault then.
    {"EmptyFileNotSelected", {"-dxmega128a1", "-ifempty.hex", "-ovout.svf"}, "out.svf"},
};

class SuccessTest : public ProcessTest, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(SuccessTest, PrintsNothing) {
    const SuccessCase &c = GetParam();
    const ToolResult result = Run({c.Arguments});
    EXPECT_EQ(result.Stdout, "");
    EXPECT_EQ(result.Stderr, "");
    EXPECT_EQ(result.ExitCode, ExitOk);
    EXPECT_EQ(WorkListing(), WithInputs({c.Output}));
    EXPECT_TRUE(ReadFile(Work() / c.Output).ends_with("\r\nSTATE RESET;\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Process, SuccessTest, ::testing::ValuesIn(SuccessCases),
                         [](const auto &info) { return info.param.Name; });

// Another name for an input file is that file too: its bytes stay as they are.
struct SameFileCase {
    const char *Name;
    void (*MakeLink)(const fs::path &target, const fs::path &link);
};

const std::vector<SameFileCase> SameFileCases = {
    {"SymbolicLink", [](const fs::path &target,
                        const fs::path &link) { fs::create_symlink(target.filename(), link); }},
    {"HardLink",
     [](const fs::path &target, const fs::path &link) { fs::create_hard_link(target, link); }},
};

class SameFileTest : public ProcessTest, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFileTest, OutputIsRefused) {
    GetParam().MakeLink(Work() / "good.hex", Work() / "link.hex");
    const ToolResult result = Run({{"-dxmega128a1", "-ifgood.hex", "-pf", "-ovlink.hex"}});
    EXPECT_EQ(result.Stdout, "Output file is an input file: link.hex\r\n");
    EXPECT_EQ(result.ExitCode, ExitReported);
    EXPECT_EQ(ReadFile(Work() / "good.hex"), GoodHex);
    EXPECT_EQ(WorkListing(), WithInputs({"link.hex"}));
}

INSTANTIATE_TEST_SUITE_P(Process, SameFileTest, ::testing::ValuesIn(SameFileCases),
                         [](const auto &info) { return info.param.Name; });

// Two names of one file are refused however the file is reached, and before anything is
// written: a link to the other's file yet to be made, a hard link, one name given twice.
struct OneFileCase {
    const char *Name;
    void (*Make)(const fs::path &work);
    std::vector<std::string> Arguments;
    std::string Line;
    std::vector<std::string> Left; // what the folder holds afterwards besides the inputs
};

const std::vector<OneFileCase> OneFileCases = {
    {"LinkToTheSvfFileToBe",
     [](const fs::path &work) { fs::create_symlink("out.svf", work / "link.xsvf"); },
     {"-dxmega128a1", "-ovout.svf", "-oxlink.xsvf"},
     "-ov and -ox name one file: link.xsvf",
     {"link.xsvf"}},
    {"LinkToTheXsvfFileToBe",
     [](const fs::path &work) { fs::create_symlink("out.xsvf", work / "link.svf"); },
     {"-dxmega128a1", "-ovlink.svf", "-oxout.xsvf"},
     "-ov and -ox name one file: out.xsvf",
     {"link.svf"}},
    {"HardLink",
     [](const fs::path &work) {
         WriteFile(work / "out.svf", "old");
         fs::create_hard_link(work / "out.svf", work / "out.xsvf");
     },
     {"-dxmega128a1", "-ovout.svf", "-oxout.xsvf"},
     "-ov and -ox name one file: out.xsvf",
     {"out.svf", "out.xsvf"}},
    {"OneDevice",
     [](const fs::path &) {},
     {"-dxmega128a1", "-ov/dev/stdout", "-ox/proc/self/fd/1"},
     "-ov and -ox name one file: /proc/self/fd/1",
     {}},
};

class OneFileTest : public ProcessTest, public ::testing::WithParamInterface<OneFileCase> {};

TEST_P(OneFileTest, BothOutputsAreRefused) {
    const OneFileCase &c = GetParam();
    c.Make(Work());
    const ToolResult result = Run({c.Arguments});
    EXPECT_EQ(result.Stdout, c.Line + "\r\n");
    EXPECT_EQ(result.ExitCode, ExitReported);
    EXPECT_EQ(WorkListing(), WithInputs(c.Left));
}

INSTANTIATE_TEST_SUITE_P(Process, OneFileTest, ::testing::ValuesIn(OneFileCases),
                         [](const auto &info) { return info.param.Name; });

// Each output stands alone, and both together are each what it is alone.
TEST_F(ProcessTest, XsvfFileAloneOrWithTheSvfFile) {
    const std::vector<std::string> job = {"-dxmega128a1", "-ifgood.hex", "-pf", "-vf", "-s"};
    const auto with = [&](std::vector<std::string> outputs) {
        std::vector<std::string> arguments = job;
        arguments.insert(arguments.end(), outputs.begin(), outputs.end());
        return Run({arguments});
    };
    const ToolResult alone = with({"-oxalone.xsvf"});
    EXPECT_EQ(alone.Stdout, "");
    EXPECT_EQ(alone.ExitCode, ExitOk);
    EXPECT_EQ(WorkListing(), WithInputs({"alone.xsvf"}));
    ASSERT_EQ(with({"-ovalone.svf"}).ExitCode, ExitOk);
    const ToolResult both = with({"-ovboth.svf", "-oxboth.xsvf"});
    EXPECT_EQ(both.Stdout, "");
    EXPECT_EQ(both.ExitCode, ExitOk);
    EXPECT_EQ(WorkListing(), WithInputs({"alone.svf", "alone.xsvf", "both.svf", "both.xsvf"}));
    const std::string xsvf = ReadFile(Work() / "both.xsvf");
    EXPECT_EQ(xsvf, ReadFile(Work() / "alone.xsvf"));
    EXPECT_EQ(ReadFile(Work() / "both.svf"), ReadFile(Work() / "alone.svf"));
    // XREPEAT 0 first, XCOMPLETE last.
    EXPECT_TRUE(xsvf.starts_with(std::string("\x07\x00", 2)));
    EXPECT_TRUE(xsvf.ends_with(std::string("\x00", 1)));
}

// What is not a regular file is written straight, as a pipe or a terminal must be.
TEST_F(ProcessTest, StandardOutputGetsTheWholeFile) {
    ASSERT_EQ(Run({{"-dxmega128a1", "-ifgood.hex", "-pf", "-ovreference.svf"}}).ExitCode, ExitOk);
    const ToolResult result = Run({{"-dxmega128a1", "-ifgood.hex", "-pf", "-ov/dev/stdout"}});
    EXPECT_EQ(result.ExitCode, ExitOk);
    EXPECT_EQ(result.Stdout, ReadFile(Work() / "reference.svf"));
    EXPECT_EQ(WorkListing(), WithInputs({"reference.svf"}));
}

TEST_F(ProcessTest, LongerOutputFileIsCut) {
    const std::vector<std::string> arguments = {"-dxmega128a1", "-ovout.svf"};
    ASSERT_EQ(Run({arguments}).ExitCode, ExitOk);
    const std::string fresh = ReadFile(Work() / "out.svf");
    WriteFile(Work() / "out.svf", std::string(100000, 'x'));
    ASSERT_EQ(Run({arguments}).ExitCode, ExitOk);
    EXPECT_EQ(ReadFile(Work() / "out.svf"), fresh);
}

} // namespace
