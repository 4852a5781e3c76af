// Starts a program with an exact command line, so that a test states the UTF-16 text the
// program is given and no shell's quoting comes between:
//   launch.exe PROGRAM LINE_FILE
// LINE_FILE holds, in UTF-8, what follows the program's name on its command line; in it
// \uXXXX (a backslash, u and four hex digits) stands for that one UTF-16 code unit, so that a
// line can hold text no UTF-8 can, as half of a surrogate pair (\uD800). A backslash followed
// by anything else is itself; \u005C is a backslash that must not start an escape. The
// program shares the launcher's standard streams and folder; its exit code is the launcher's,
// and the launcher's own failures exit 125, a code tolvane never gives.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::wstring Wide(const std::string &utf8) {
    std::wstring wide(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                                     static_cast<int>(utf8.size()), nullptr, 0)),
        L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        static_cast<int>(wide.size()));
    return wide;
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

std::wstring Unescaped(const std::wstring &text) {
    std::wstring units;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int unit = 0;
        bool escape = text.compare(i, 2, L"\\u") == 0 && i + 6 <= text.size();
        for (std::size_t digit = i + 2; escape && digit < i + 6; ++digit) {
            const int value = HexDigit(text[digit]);
            escape = value >= 0;
            unit = unit * 16 + value;
        }
        if (escape) {
            units += static_cast<wchar_t>(unit);
            i += 5;
        } else {
            units += text[i];
        }
    }
    return units;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) {
        std::fputs("usage: launch.exe PROGRAM LINE_FILE\n", stderr);
        return 125;
    }
    std::ifstream file(argv[2], std::ios::binary);
    const std::string line{std::istreambuf_iterator<char>(file), {}};
    if (!file || (!line.empty() && Wide(line).empty())) {
        std::fputs("launch.exe: cannot read the line file, or it is no UTF-8\n", stderr);
        return 125;
    }
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\" " + Unescaped(Wide(line));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "launch.exe: CreateProcessW failed: %lu\n", GetLastError());
        return 125;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 125;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}
