#include "cli/console.h"
#include "cli/help_text.h"
#include "cli/run.h"

// Byte by byte with a flush after each, and without the block's final LF: the text ends on
// its last CR.
void ShowUsage() {
    for (char byte : HelpText.substr(0, HelpText.size() - 1))
        WriteConsoleByteAndFlush(byte);
}
