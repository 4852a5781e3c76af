// Input/output failures of the operating system. They end the run with one report on standard
// error, so they travel as std::system_error to run control's single handler.
#pragma once

#include <string_view>

// `error` is the errno of the call that failed, taken before anything else can change it.
// The report reads "OPERATION NAME: reason".
[[noreturn]] void ThrowIoError(int error, std::string_view operation, std::string_view name);
