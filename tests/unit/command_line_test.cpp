#include "cli/command_line.h"
#include "cli/run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

struct SplitCase {
    std::wstring text;
    std::vector<std::wstring> words;
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, GivesTheWords) {
    EXPECT_EQ(SplitCommandLine(GetParam().text), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Split,
    testing::Values(SplitCase{L"", {}}, SplitCase{L"   \t ", {}},
                    SplitCase{L"tolvane -dxmega128a1 -ovout.svf",
                              {L"tolvane", L"-dxmega128a1", L"-ovout.svf"}},
                    SplitCase{L"-if\"my file.hex\"", {L"-ifmy file.hex"}},
                    SplitCase{L"\"-d xmega128a1\"", {L"-d xmega128a1"}},
                    SplitCase{L"a\"b c\"d\"\"e", {L"ab cde"}},
                    // Tabs, line ends, the other control characters and DEL separate; inside quotes
                    // they are kept.
                    SplitCase{L"-s\t-F\r\n-L\x01-pf\x1F-vf\x7F-ovx.svf",
                              {L"-s", L"-F", L"-L", L"-pf", L"-vf", L"-ovx.svf"}},
                    SplitCase{L"\"a\tb\x01\"", {L"a\tb\x01"}},
                    // An empty argument is no argument.
                    SplitCase{L"\"\"", {}}, SplitCase{L"-s \"\" -F", {L"-s", L"-F"}},
                    // A quote left open runs to the end of the text.
                    SplitCase{L"-s -ov\"my out.svf", {L"-s", L"-ovmy out.svf"}},
                    // A backslash is an ordinary character, also before a quote.
                    SplitCase{L"\"C:\\Program Files\\\" -s", {L"C:\\Program Files\\", L"-s"}},
                    // Characters above ASCII are characters of a name, not separators, and so
                    // is each half of a surrogate pair, also with a quote between the halves.
                    SplitCase{L"-ifcaf\u00E9.hex\u00A0x", {L"-ifcaf\u00E9.hex\u00A0x"}},
                    SplitCase{L"-ova\xD800 \"b\xD83D\"\xDE00", {L"-ova\xD800", L"b\xD83D\xDE00"}}));

struct RunResult {
    int exitCode;
    std::string console;
};

RunResult RunCaptured(const std::vector<std::string> &arguments) {
    std::ostringstream console, errors;
    const int exitCode = RunTolvane(arguments, console, errors);
    EXPECT_EQ(errors.str(), "");
    return {exitCode, console.str()};
}

TEST(Conventions, VersionAlone) {
    const RunResult result = RunCaptured({"--version"});
    EXPECT_EQ(result.exitCode, ExitSuccess);
    EXPECT_EQ(result.console, "tolvane " TOLVANE_VERSION "\r\n");
}

TEST(Conventions, HelpAloneIsTheRunWithoutArguments) {
    const RunResult help = RunCaptured({"--help"});
    const RunResult bare = RunCaptured({});
    EXPECT_EQ(help.exitCode, ExitSuccess);
    EXPECT_EQ(help.console, bare.console);
    EXPECT_TRUE(help.console.ends_with("Specify TCK clock speed in kHz.\r\n"));
}

class NotAConvention : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(NotAConvention, IsAnInvalidParameter) {
    const RunResult result = RunCaptured(GetParam());
    EXPECT_EQ(result.exitCode, ExitReported);
    EXPECT_EQ(result.console, "Invalid parameter: " + GetParam().front() + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Conventions, NotAConvention,
    testing::Values(std::vector<std::string>{"--Version"}, std::vector<std::string>{"--versions"},
                    std::vector<std::string>{"--vers"}, std::vector<std::string>{"--help=all"},
                    std::vector<std::string>{"--"}, std::vector<std::string>{"-help"},
                    std::vector<std::string>{"--help", "-dxmega128a1"},
                    std::vector<std::string>{"--version", "--help"}));

std::string ReadFile(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Nothing of one run is left for the next: a boot page written first must not make the next
// run's application page a boot page too.
TEST(RunState, SecondRunInOneProcessWritesWhatASingleRunWrites) {
    const std::string cases = TOLVANE_SOURCE_DIR "/tests/golden/cases/";
    const std::string out =
        testing::TempDir() + "tolvane-" + std::to_string(getpid()) + "-second-run.svf";
    for (const char *name : {"program-boot-page", "program-one-byte"}) {
        const RunResult run =
            RunCaptured({"-dxmega128a1", "-if" + cases + name + "/flash.hex", "-pf", "-ov" + out});
        ASSERT_EQ(run.exitCode, ExitSuccess) << run.console;
    }
    EXPECT_EQ(ReadFile(out), ReadFile(cases + "program-one-byte/expected.svf"));
    std::remove(out.c_str());
}

} // namespace
