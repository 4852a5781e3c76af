#include "cli/run.h"

#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "cli/command_line.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main() {
    // The bytes written are the bytes sent, as on every platform: the messages carry their own
    // CR LF, which text mode would turn into CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The C runtime's own splitting treats backslashes before quotes specially; the raw text
    // is split by the program's rules instead. Its first word is the program's name.
    std::vector<std::string> arguments = SplitCommandLine(GetCommandLineA());
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return RunTolvane(arguments, std::cout, std::cerr);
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
