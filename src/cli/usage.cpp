#include "cli/console.h"
#include "cli/help_text.h"
#include "cli/run.h"

// Byte by byte with a flush after each, so that a console which shows bytes as they come, or
// a pipe that closes early, gets the text up to where it stopped; and without the block's
// final LF: the text ends on its last CR.
void ShowUsage(std::ostream &console) {
    for (char byte : HelpText.substr(0, HelpText.size() - 1))
        WriteConsoleByteAndFlush(console, byte);
}
