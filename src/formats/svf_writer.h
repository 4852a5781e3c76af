// The SVF file: each operation spelled as one line of text (AloneOnChain as four), CR LF at
// the end of each, the lines of a page's data copied whole from tables.
#pragma once

#include "formats/buffered_file.h"
#include "formats/svf_lines.h"
#include "jtag/operations.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>

class SvfWriter {
public:
    // Creates the named file, or empties an existing one; see BufferedFile.
    explicit SvfWriter(const std::string &name) : file_(name) {}

    void operator()(const jtag::DrScan &scan) {
        if (scan.Bits == 9 && scan.Remark.Text.empty() && scan.TdiCase == jtag::HexCase::Upper) {
            if (scan.Mask == 0)
                return file_.WriteLine(svf_lines::LineOf(svf_lines::ScanLines, scan.Tdi));
            if (scan.Tdi == svf_lines::CompareTdi && scan.Mask == svf_lines::CompareMask &&
                scan.MaskCase == jtag::HexCase::Upper)
                return file_.WriteLine(svf_lines::LineOf(svf_lines::CompareLines, scan.Tdo));
        }
        WriteScan(scan);
    }
    // "RUNTEST 25 TCK;" before each byte a page's verification reads: put together in place.
    void operator()(const jtag::Wait &wait) {
        using namespace svf_lines;
        if (!wait.Remark.Text.empty())
            return WriteWait(wait);
        char digits[10];
        const char *first = DecimalBefore(std::end(digits), wait.Tck);
        char *next = file_.Reserve(RunTestStart.size() + 10 + RunTestEnd.size() + 2);
        next = std::copy(RunTestStart.begin(), RunTestStart.end(), next);
        next = std::copy(first, static_cast<const char *>(std::end(digits)), next);
        next = std::copy(RunTestEnd.begin(), RunTestEnd.end(), next);
        next[0] = '\r';
        next[1] = '\n';
        file_.Advance(next + 2);
    }
    void operator()(const jtag::IrScan &scan);
    void operator()(const jtag::GoToState &state);
    void operator()(const jtag::EndIr &end);
    void operator()(const jtag::EndDr &end);
    void operator()(jtag::AloneOnChain);
    void operator()(jtag::TrstOff);
    void operator()(jtag::ChecksSettled);
    void operator()(const jtag::Comment &comment);
    void operator()(jtag::BlankLine) { file_.WriteLine(""); }

    // Writes out the rest and closes the file, checking both.
    void Close() { file_.Close(); }

private:
    // The statement, and the remark after it where there is one.
    void WriteLine(std::string_view statement, const jtag::Note &remark);
    void WriteScan(const jtag::DrScan &scan);
    void WriteWait(const jtag::Wait &wait);

    BufferedFile file_;
};
