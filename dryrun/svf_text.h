// What a player does with an SVF text, as far as lining it up with the device's DR scans
// needs: its statements, and which of them are SDR scans.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SdrStatement {
    std::uint32_t Line;      // where its ';' stands: the line OpenOCD names in its messages
    std::uint32_t Statement; // 1-based among all the statements of the file
    bool ChecksTdo;
};

struct SvfOutline {
    std::uint32_t Statements = 0;
    std::vector<SdrStatement> Sdrs; // in file order, one DR scan each
};

// Comments ("//" or "!" to the end of the line) are skipped; a statement ends at ';'.
SvfOutline OutlineSvf(std::string_view text);

// The text of 1-based line `line`, its white space runs folded to single blanks.
std::string SvfLine(std::string_view text, std::uint32_t line);
