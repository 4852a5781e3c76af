// What the dry run knows of a file before it is played, SVF or XSVF alike: its statements (an
// XSVF file's instructions), the data-register scans among them that OpenOCD plays, what it
// would not play, and how long the play takes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

enum class FileFormat { Svf, Xsvf };

struct SdrStatement {
    // SVF: the line of its ';', which OpenOCD names in its messages; XSVF: the offset of the
    // instruction, as OpenOCD names it.
    std::uint32_t Line;
    std::uint32_t Statement; // 1-based among all the statements of the file
    bool ChecksTdo;
};

enum class Unplayed {
    // OpenOCD 0.12 reads an SVF file a line at a time and takes one statement from each:
    // whatever follows a ';' on its line is dropped, and so is a last line without a line end.
    AfterAnother, // it begins on the line of an earlier statement's ';'
    NoLineEnd,    // its ';' stands on the last line, which has no line end
    NoSemicolon,  // text after the last statement that no ';' ends
    // At a NUL byte outside a comment OpenOCD stops reading, as at the end of the file, and
    // calls the play a success; one on the line of a ';' is dropped with the rest of the line.
    AfterNul,
    // An XSVF file that ends before XCOMPLETE, or in an instruction, OpenOCD plays up to there
    // and calls the play a success; what follows XCOMPLETE it never reads.
    CutShort,      // the instruction's arguments run past the end of the file
    NoComplete,    // the file ends with no XCOMPLETE
    AfterComplete, // bytes follow XCOMPLETE
    NotEverywhere, // an instruction that OpenOCD and libxsvf do not both play
};

struct UnplayedStatement {
    std::uint32_t Line; // where it begins; AfterNul: where the NUL byte is
    std::uint32_t Statement;
    Unplayed Why;
};

// What a 32-bit scan that checks TDO expects: a JTAG ID, in the bits of its mask.
struct IdCheck {
    std::uint32_t Id;
    std::uint32_t Mask; // all ones without a MASK
};

struct FileOutline {
    FileFormat Format = FileFormat::Svf;
    std::uint32_t Statements = 0;
    // The scans OpenOCD plays as the file means them, in file order, one DR scan each.
    std::vector<SdrStatement> Sdrs;
    std::optional<UnplayedStatement> FirstUnplayed;
    std::optional<IdCheck> FirstIdCheck; // of the scans played
    // Bits shifted by SIR and SDR (with the HIR/TIR/HDR/TDR padding in force), and the TCK
    // cycles and seconds that RUNTEST waits: OpenOCD clocks the cycles, then sleeps the time.
    // An XSVF file's waits are all time.
    std::uint64_t ScanTck = 0;
    std::uint64_t WaitTck = 0;
    double WaitSeconds = 0;
    std::uint32_t Frequencies = 0; // FREQUENCY statements played
};
