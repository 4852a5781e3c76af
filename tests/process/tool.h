// Running the tolvane under test as a process of its own. The environment variable TOLVANE
// holds its command line, so a Windows build can be run as "wine /path/tolvane.exe".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The exit codes: success, a failure of the system's I/O, a problem the program reports itself.
inline constexpr int ExitOk = 0;
inline constexpr int ExitIo = 1;
inline constexpr int ExitReported = 2;

// One byte at address 0 and the end record.
inline const std::string GoodHex = ":0100000041BE\r\n:00000001FF\r\n";

struct ToolResult {
    int ExitCode; // -1 when the process did not end by exiting
    std::string Stdout;
    std::string Stderr;
};

struct ToolRun {
    std::vector<std::string> Arguments;
    // Shell commands run just before the tool in the same shell, such as "ulimit -f 4".
    std::string ShellSetup = {};
    // Where standard output goes instead of being captured, such as "/dev/full".
    std::string StdoutTarget = {};
    // The path of another program to run instead, such as tolvane-dryrun.
    std::string Program = {};
    // Standard output is appended to StdoutTarget rather than written over it.
    bool AppendStdout = false;
    // Seconds after which the program is stopped, so that a run that would wait for ever
    // fails its test instead of holding up the suite; 0 for no limit.
    int TimeLimit = 0;
};

// Each test gets a fresh working folder; standard output and error are captured beside it, so
// the folder holds only what the test and the tool put there.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path &Work() const { return work_; }
    ToolResult Run(const ToolRun &run) const;
    // The names in the working folder, sorted; folders end with "/".
    std::vector<std::string> WorkListing() const;
    // What the working folder holds now becomes the inputs every run of the test finds there.
    void KeepInputs() { inputs_ = WorkListing(); }
    // The inputs and `more`, sorted as WorkListing() lists them.
    std::vector<std::string> WithInputs(std::vector<std::string> more) const;

private:
    std::filesystem::path root_;
    std::filesystem::path work_;
    std::vector<std::string> inputs_;
};

std::string ReadFile(const std::filesystem::path &path);
// Whether a text is the expected one, byte for byte. A difference is told by the sizes and the
// first bytes that differ: gtest's own diff of two files of megabytes would take gigabytes.
testing::AssertionResult SameText(const std::string &actual, const std::string &expected);
void WriteFile(const std::filesystem::path &path, std::string_view bytes);

// A table case shows as its name in test output; a test file's anonymous namespace brings it
// in with `using ::PrintTo;` so that the cases' own namespace offers it.
template <typename Case>
requires requires(const Case &c) {
    c.Name;
}
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.Name;
}

// The lines of an SVF text; a test failure is recorded if any line does not end with CR LF.
std::vector<std::string> SvfLines(const std::string &text);
