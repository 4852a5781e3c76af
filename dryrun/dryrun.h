// tolvane-dryrun from its command line to its exit status.
#pragma once

#include <string>
#include <vector>

inline constexpr int DryrunPassed = 0;
inline constexpr int DryrunFailed = 1;
inline constexpr int DryrunCannotPlay = 2;

int RunDryrun(const std::vector<std::string> &arguments);
