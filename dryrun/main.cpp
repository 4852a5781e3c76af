// tolvane-dryrun: plays an SVF file for a device of the table with OpenOCD into a model of the
// device and reports what a real one would hold.
#include "dryrun.h"

int main(int argc, char **argv) {
    return RunDryrun(std::vector<std::string>(argv + 1, argv + argc));
}
