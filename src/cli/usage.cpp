#include "cli/console.h"
#include "cli/help_text.h"
#include "cli/run.h"

// Byte by byte with a flush after each, so that a console which shows bytes as they come, or
// a pipe that closes early, gets the text up to where it stopped.
void ShowUsage(std::ostream &console) {
    for (char byte : HelpText)
        WriteConsoleByteAndFlush(console, byte);
}
