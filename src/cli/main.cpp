#include "cli/run.h"

#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "base/output_file.h"
#include "base/system_path.h"
#include "cli/command_line.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <optional>
#include <streambuf>
#include <string_view>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// A console window shows bytes in its code page, seldom UTF-8, so a name typed there would
// come back as other characters; as UTF-16 it shows as typed. Files and pipes get the UTF-8
// bytes, as on every platform.
class ConsoleWindowBuffer final : public std::streambuf {
public:
    explicit ConsoleWindowBuffer(HANDLE console) : console_(console) {}

protected:
    // The stream calls these three.
    // cppcheck-suppress unusedFunction
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            text_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    // cppcheck-suppress unusedFunction
    std::streamsize xsputn(const char *bytes, std::streamsize count) override {
        text_.append(bytes, static_cast<std::size_t>(count));
        return count;
    }
    // cppcheck-suppress unusedFunction
    int sync() override {
        // Each flush ends whole characters: a message is written as whole strings.
        const std::wstring wide = WideText(text_);
        text_.clear();
        DWORD written = 0;
        return wide.empty() || WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()),
                                             &written, nullptr)
                   ? 0
                   : -1;
    }

private:
    HANDLE console_;
    std::string text_;
};

bool IsConsoleWindow(HANDLE handle) {
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

// The command line as UTF-16, the text the user typed: the ANSI form would have replaced
// what the code page lacks by look-alikes (a full-width quote by a quote, U+2215 by a
// backslash). The C runtime's own splitting treats backslashes before quotes specially;
// the text is split by the program's rules instead. Its first word is the program's name.
// Each argument is converted by itself, after the split: an argument holding half of a
// surrogate pair is refused, as a U+FFFD in its place would name a file nobody typed.
int RunCommandLine(std::wstring_view line) {
    const std::vector<std::wstring> words = SplitCommandLine(line);
    std::vector<std::string> arguments;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::optional<std::string> argument = ExactUtf8Text(words[i]);
        if (!argument)
            return RefuseArgument(Utf8Text(words[i]), std::cout, std::cerr);
        arguments.push_back(std::move(*argument));
    }
    return RunTolvane(arguments, std::cout, std::cerr);
}

} // namespace

int main() {
    // Wine's default Ctrl-C handler ends the process with 0; a run stopped at any point must
    // not look like a success.
    HandleStopSignals();
    // The bytes written are the bytes sent, as on every platform: the messages carry their own
    // CR LF, which text mode would turn into CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    ConsoleWindowBuffer outputWindow(output), errorWindow(error);
    std::streambuf *const outputBuffer = std::cout.rdbuf();
    std::streambuf *const errorBuffer = std::cerr.rdbuf();
    if (IsConsoleWindow(output))
        std::cout.rdbuf(&outputWindow);
    if (IsConsoleWindow(error))
        std::cerr.rdbuf(&errorWindow);
    const int exitCode = RunCommandLine(GetCommandLineW());
    std::cout.rdbuf(outputBuffer);
    std::cerr.rdbuf(errorBuffer);
    return exitCode;
}
#else
int main(int argc, char **argv) {
    // An empty argument is no argument at all, as where the command line is split from one text.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        if (*argv[i] != 0)
            arguments.emplace_back(argv[i]);
    return RunTolvane(arguments, std::cout, std::cerr);
}
#endif
