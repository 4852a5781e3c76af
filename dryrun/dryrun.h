// tolvane-dryrun from its command line to its exit status.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

inline constexpr int DryrunPassed = 0;
inline constexpr int DryrunFailed = 1;
inline constexpr int DryrunCannotPlay = 2;

// The whole run; returns the exit status. The report goes to `console`, and while the file
// plays a progress line too when the console is a `terminal`; a run that cannot play says why
// in one line on `errors`.
int RunDryrun(const std::vector<std::string> &arguments, std::ostream &console,
              std::ostream &errors, bool terminal);
