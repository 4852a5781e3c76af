/*
 * Runs a command-line program through the shell in a scratch folder made anew for each test, and
 * gives back its output, its errors and its exit code. SetUp makes the folder, with the program's
 * working folder inside it; captured streams go beside that working folder, so listings of it show
 * just the inputs and what the program left. Listings and expected names are both sorted, so that
 * a test can compare them with plain equality. The file helpers throw when a file cannot be
 * opened, while the text helpers report through GoogleTest.
 */
#include "tool.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so each one
// closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text
// becomes '', which still reaches the program as an argument.
std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace

void ToolTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-process-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a scratch folder from " + pattern);
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directory(work_);
}

void ToolTest::TearDown() {
    // A failed test keeps its folder for a look at what the tool left.
    if (!HasFailure())
        fs::remove_all(root_);
    else
        std::cerr << "kept " << root_ << '\n';
}

ToolResult ToolTest::Run(const ToolRun &run) const {
    const char *tool = std::getenv("TOLVANE");
    if (run.Program.empty() && (!tool || !*tool))
        throw std::runtime_error("TOLVANE is not set: it holds the command that runs tolvane");
    const fs::path out = root_ / "stdout";
    const fs::path err = root_ / "stderr";
    // What the shell and its background helpers print goes to a log beside the folder, not to
    // the test's own output: a helper left waiting (on a FIFO nobody opens, say) then holds a
    // file, not the pipe the test runner waits on to close. Appended piece by piece:
    // "literal" + std::string trips a false -Wrestrict in g++ 12.
    std::string command = "exec >>";
    command += ShellQuote((root_ / "shell.log").string());
    command += " 2>&1 && cd ";
    command += ShellQuote(work_.string());
    command += " && ";
    // The setup runs in the shell that later becomes the program, so a ulimit or an ignored signal
    // set here carries over the exec.
    if (!run.ShellSetup.empty()) {
        command += run.ShellSetup;
        command += " && ";
    }
    command += "exec ";
    if (run.TimeLimit > 0) {
        command += "timeout ";
        command += std::to_string(run.TimeLimit);
        command += ' ';
    }
    // TOLVANE goes in unquoted, so it may hold a command with arguments of its own; Program is
    // quoted as a single word.
    command += run.Program.empty() ? std::string(tool) : ShellQuote(run.Program);
    for (const std::string &argument : run.Arguments) {
        command += ' ';
        command += ShellQuote(argument);
    }
    command += run.AppendStdout ? " >>" : " >";
    command += ShellQuote(run.StdoutTarget.empty() ? out.string() : run.StdoutTarget);
    command += " 2>";
    command += ShellQuote(err.string());

    // With another StdoutTarget the shell never creates this file; a leftover from an earlier run
    // would then pass for this run's output.
    fs::remove(out);
    const int status = std::system(command.c_str());
    ToolResult result;
    // -1 stands for an end without an exit code, such as death by a signal.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Stdout = fs::exists(out) ? ReadFile(out) : std::string();
    result.Stderr = ReadFile(err);
    return result;
}

std::vector<std::string> ToolTest::WorkListing() const {
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(work_))
        names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ToolTest::WithInputs(std::vector<std::string> more) const {
    more.insert(more.end(), inputs_.begin(), inputs_.end());
    std::sort(more.begin(), more.end());
    return more;
}

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

testing::AssertionResult SameText(const std::string &actual, const std::string &expected) {
    if (actual == expected)
        return testing::AssertionSuccess();
    // The four-iterator form stops at the end of the shorter text, so at is never past either one
    // and substr cannot throw. For "abc" against "abcd" it is 3.
    const std::size_t at =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first -
        actual.begin();
    const auto around = [at](const std::string &text) {
        return testing::PrintToString(text.substr(at, 40));
    };
    return testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size() << " were expected; from byte "
           << at << ": " << around(actual) << " where " << around(expected) << " was expected";
}

void WriteFile(const fs::path &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Splits at CR LF and drops both: "A\r\nB\r\n" gives A and B. Wrong line ends are recorded as
// non-fatal failures and splitting goes on, but a tail without LF is left out.
std::vector<std::string> SvfLines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the text does not end with a line end";
            break;
        }
        std::string line = text.substr(start, end - start);
        if (line.empty() || line.back() != '\r')
            ADD_FAILURE() << "line " << lines.size() + 1 << " ends with LF alone";
        else
            line.pop_back();
        if (line.find('\r') != std::string::npos)
            ADD_FAILURE() << "line " << lines.size() + 1 << " holds a CR";
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}
