#include "cli/run.h"

#include <string>
#include <vector>

int main(int argc, char **argv) {
    // An empty argument is no argument at all, as where the command line is split from one text.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        if (*argv[i] != 0)
            arguments.emplace_back(argv[i]);
    return RunTolvane(arguments);
}
