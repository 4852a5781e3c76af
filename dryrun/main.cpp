// tolvane-dryrun: plays an SVF file for a device of the table with OpenOCD into a model of the
// device and reports what a real one would hold.
#include "dryrun.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

int main(int argc, char **argv) {
    // Checked first: a play whose report cannot be written is not worth its time.
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        std::cerr << "tolvane-dryrun: standard output is closed: the report has nowhere to go\n";
        return DryrunCannotPlay;
    }
    return RunDryrun(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr,
                     isatty(STDOUT_FILENO) == 1);
}
