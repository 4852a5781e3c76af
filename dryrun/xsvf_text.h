// What a player does with an XSVF file, as far as lining it up with the device's DR scans
// needs: its instructions, which of them are data scans and which compare TDO, where the file
// ends short of what OpenOCD would call a success, and how long it waits.
#pragma once

#include "outline.h"

#include <cstdint>
#include <istream>
#include <map>
#include <set>
#include <string>

// Whether a file that starts with this byte is XSVF. An SVF file begins with a statement, a
// comment or white space; an XSVF file with an instruction, whose opcode is a control byte.
bool StartsXsvf(unsigned char first);

// Streams the file, holding a few bytes of each vector. Each XSDR and XSDRTDO is one DR scan;
// it compares TDO under the last XTDOMASK, XSDR with the last XSDRTDO's value. A read error
// leaves `file` bad().
FileOutline OutlineXsvf(std::istream &file);

// The instructions that begin at `offsets`, each as a line of text: its name and what it
// shifts, expects and compares ("XSDRTDO, 9 bits: TDI(0FF) TDO(000) MASK(1FF)").
std::map<std::uint32_t, std::string> XsvfInstructions(std::istream &file,
                                                      const std::set<std::uint32_t> &offsets);
