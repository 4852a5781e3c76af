// What a player does with an SVF text, as far as lining it up with the device's DR scans
// needs: its statements, which of them are SDR scans, which of them OpenOCD 0.12 would leave
// out, and how many TCK cycles the file clocks.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct SdrStatement {
    std::uint32_t Line;      // where its ';' stands: the line OpenOCD names in its messages
    std::uint32_t Statement; // 1-based among all the statements of the file
    bool ChecksTdo;
};

// OpenOCD 0.12 reads a file a line at a time and takes one statement from each: whatever
// follows a ';' on its line is dropped, and so is a last line without a line end.
enum class Unplayed {
    AfterAnother, // it begins on the line of an earlier statement's ';'
    NoLineEnd,    // its ';' stands on the last line, which has no line end
    NoSemicolon,  // text after the last statement that no ';' ends
    // At a NUL byte outside a comment OpenOCD stops reading, as at the end of the file, and
    // calls the play a success; one on the line of a ';' is dropped with the rest of the line.
    AfterNul,
};

struct UnplayedStatement {
    std::uint32_t Line; // where it begins; AfterNul: where the NUL byte is
    std::uint32_t Statement;
    Unplayed Why;
};

// What a 32-bit SDR that checks TDO expects: a JTAG ID, in the bits of its mask.
struct IdCheck {
    std::uint32_t Id;
    std::uint32_t Mask; // all ones without a MASK
};

struct SvfOutline {
    std::uint32_t Statements = 0;
    // The SDR statements OpenOCD plays as the file means them, in file order, one DR scan
    // each.
    std::vector<SdrStatement> Sdrs;
    std::optional<UnplayedStatement> FirstUnplayed;
    std::optional<IdCheck> FirstIdCheck; // of the SDRs played
    // Bits shifted by SIR and SDR (with the HIR/TIR/HDR/TDR padding in force), and the TCK
    // cycles and seconds that RUNTEST waits: OpenOCD clocks the cycles, then sleeps the time.
    std::uint64_t ScanTck = 0;
    std::uint64_t WaitTck = 0;
    double WaitSeconds = 0;
    std::uint32_t Frequencies = 0; // FREQUENCY statements played
};

// Streams the text, holding at most the start of one statement. Comments ("//" or "!" to the
// end of the line) are skipped; a statement ends at ';'. A read error leaves `text` bad().
SvfOutline OutlineSvf(std::istream &text);

// The text of the 1-based `lines` that the file has, their white space runs folded to single
// blanks, as Printable shows it.
std::map<std::uint32_t, std::string> SvfLines(std::istream &text,
                                              const std::set<std::uint32_t> &lines);
