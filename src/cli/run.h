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
