// Run control: one straight pass from the arguments to the SVF file.
#pragma once

#include <string>
#include <vector>

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitIoFailure = 1;
inline constexpr int ExitReported = 2;

void ShowUsage();

// The whole run; returns the process exit code. Input/output failures are reported on
// standard error here.
int RunTolvane(const std::vector<std::string> &arguments);
