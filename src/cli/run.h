// Run control: one straight pass from the arguments to the SVF file.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitIoFailure = 1;
inline constexpr int ExitReported = 2;

void ShowUsage(std::ostream &console);

// The whole run; returns the process exit code. The program's messages go to `console`;
// input/output failures are reported on `errors`.
int RunTolvane(const std::vector<std::string> &arguments, std::ostream &console,
               std::ostream &errors);

// The run of a command line with an argument that is no text, as half of a UTF-16 surrogate
// pair: it is refused as an invalid parameter, before any other argument is looked at, and
// `shown` is the argument as near as a message can show it.
int RefuseArgument(const std::string &shown, std::ostream &console, std::ostream &errors);
