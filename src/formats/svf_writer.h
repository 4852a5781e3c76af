// The SVF file: each operation spelled as one line of text (AloneOnChain as four), CR LF at
// the end of each, the lines of a page's data copied whole from tables.
#pragma once

#include "formats/buffered_file.h"
#include "formats/svf_lines.h"
#include "jtag/operations.h"

#include <cstring>
#include <string>

class SvfWriter {
public:
    // Creates the named file, or empties an existing one; see BufferedFile.
    explicit SvfWriter(const std::string &name) : file_(name) {}

    void operator()(const jtag::DrScan &scan) {
        using namespace svf_lines;
        if (scan.Bits == 9 && scan.Remark.Text.empty() && scan.TdiCase == jtag::HexCase::Upper) {
            if (scan.Mask == 0)
                return file_.WriteLine(LineOf(ScanLines, scan.Tdi));
            if (scan.Tdi == CompareTdi && scan.Mask == CompareMask &&
                scan.MaskCase == jtag::HexCase::Upper)
                return file_.WriteLine(LineOf(CompareLines, scan.Tdo));
        }
        WriteScan(scan);
    }
    // "RUNTEST 25 TCK;" before each byte a page's verification reads: put together in place,
    // each piece one store where the count is known when compiling.
    void operator()(const jtag::Wait &wait) {
        using namespace svf_lines;
        if (!wait.Remark.Text.empty())
            return WriteWait(wait);
        constexpr std::string_view End = " TCK;\r\n";
        static_assert(RunTestStart.size() + 10 + End.size() <= BufferedFile::ReserveLimit);
        char *next = file_.Reserve();
        std::memcpy(next, RunTestStart.data(), RunTestStart.size());
        next += RunTestStart.size() + DecimalDigits(wait.Tck);
        DecimalBefore(next, wait.Tck);
        std::memcpy(next, End.data(), End.size());
        file_.Advance(next + End.size());
    }
    void operator()(const jtag::IrScan &scan);
    void operator()(const jtag::GoToState &state);
    void operator()(jtag::IrScansEndInIdle);
    void operator()(jtag::DrScansEndInIdle);
    void operator()(jtag::AloneOnChain);
    void operator()(jtag::TrstOff);
    void operator()(jtag::ChecksSettled);
    void operator()(const jtag::Comment &comment);
    void operator()(jtag::BlankLine) { file_.WriteLine(""); }

    // Writes out the rest, and then closes the file too, checking each.
    void Finish() { file_.Flush(); }
    void Close() { file_.Close(); }

private:
    // Ends the statement put together in the buffer up to `statementEnd`: the remark after it
    // where there is one, and the line's CR LF.
    void EndLine(char *statementEnd, const jtag::Note &remark);
    void WriteScan(const jtag::DrScan &scan);
    void WriteWait(const jtag::Wait &wait);

    BufferedFile file_;
};
