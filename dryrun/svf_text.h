// What a player does with an SVF text, as far as lining it up with the device's DR scans
// needs: its statements, which of them are SDR scans, which of them OpenOCD 0.12 would leave
// out, and how many TCK cycles the file clocks.
#pragma once

#include "outline.h"

#include <cstdint>
#include <istream>
#include <map>
#include <set>
#include <string>

// Streams the text, holding at most the start of one statement. Comments ("//" or "!" to the
// end of the line) are skipped; a statement ends at ';'. A read error leaves `text` bad().
FileOutline OutlineSvf(std::istream &text);

// The text of the 1-based `lines` that the file has, their white space runs folded to single
// blanks, as Printable shows it.
std::map<std::uint32_t, std::string> SvfLines(std::istream &text,
                                              const std::set<std::uint32_t> &lines);
