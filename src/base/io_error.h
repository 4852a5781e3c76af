// Input/output failures of the operating system. They end the run with one report on standard
// error, so they travel as std::system_error to run control's single handler.
#pragma once

#include <string_view>

// `error` is the errno of the call that failed, taken before anything else can change it.
// The report reads "OPERATION NAME: reason".
[[noreturn]] void ThrowIoError(int error, std::string_view operation, std::string_view name);

// Called before a C library call whose failure LastIoError() then reads.
void ClearIoError();

// The errno of the C library call that failed. The Windows C runtime says "Invalid argument"
// for the system errors it has no word for (a full disk, a closed pipe); there the system's
// own error says what happened.
int LastIoError();

#ifdef _WIN32
// The errno whose words say what a Windows error means.
int ErrnoOfWindowsError(unsigned long error);
#endif
