/*
 * Turns the operations into lines of SVF text, apart from those the header writes inline. A
 * statement with numbers in it is built straight in the buffer's reserved room, and EndLine then
 * hands it over and adds the remark and line end. Between Reserve and that hand-over nothing else
 * may be written to the file, since it would land on the same bytes. Fixed lines and comments are
 * appended without that room.
 */
#include "formats/svf_writer.h"

#include <cstdint>
#include <string_view>

using namespace svf_lines;

namespace {

// A statement put together piece by piece in the room the file's buffer keeps: the longest is
// a 32-bit scan with TDI, TDO and MASK, some 50 characters.
class Statement {
public:
    explicit Statement(char *at) : next_(at) {}

    Statement &Add(std::string_view text) {
        next_ = std::copy(text.begin(), text.end(), next_);
        return *this;
    }
    Statement &AddDecimal(std::uint32_t value) {
        // DecimalBefore fills backwards, so the end is moved first: for 25 it advances two places,
        // then '5' and '2' are stored behind it.
        next_ += DecimalDigits(value);
        DecimalBefore(next_, value);
        return *this;
    }
    // As many digits as the bits take, zeros in front.
    Statement &AddHex(std::uint32_t value, unsigned bits, jtag::HexCase hexCase) {
        const char *digits =
            hexCase == jtag::HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
        // Rounds the width up to whole digits: 9 bits give 12, so the shifts 8, 4 and 0 write 0xFF
        // as "0FF".
        for (unsigned shift = (bits + 3) / 4 * 4; shift > 0; shift -= 4)
            *next_++ = digits[(value >> (shift - 4)) & 0xF];
        return *this;
    }
    char *End() const { return next_; }

private:
    char *next_;
};

std::string_view StateName(jtag::TapState state) {
    return StateNames[static_cast<std::size_t>(state)];
}

} // namespace

void SvfWriter::EndLine(char *statementEnd, const jtag::Note &remark) {
    // Must come before the appends, which would otherwise overwrite the statement from its start.
    file_.Advance(statementEnd);
    if (!remark.Text.empty()) {
        file_.Append(Gaps[static_cast<std::size_t>(remark.Before)]);
        file_.Append(RemarkStart);
        file_.Append(remark.Text);
    }
    file_.Append("\r\n");
}

void SvfWriter::WriteScan(const jtag::DrScan &scan) {
    Statement line(file_.Reserve());
    line.Add("SDR ").AddDecimal(scan.Bits).Add(" TDI(").AddHex(scan.Tdi, scan.Bits, scan.TdiCase);
    // A zero mask compares nothing, so TDO and MASK are left out.
    if (scan.Mask != 0) {
        line.Add(") TDO(").AddHex(scan.Tdo, scan.Bits, jtag::HexCase::Upper);
        line.Add(") MASK(").AddHex(scan.Mask, scan.Bits, scan.MaskCase);
    }
    EndLine(line.Add(");").End(), scan.Remark);
}

void SvfWriter::WriteWait(const jtag::Wait &wait) {
    Statement line(file_.Reserve());
    EndLine(line.Add(RunTestStart).AddDecimal(wait.Tck).Add(RunTestEnd).End(), wait.Remark);
}

void SvfWriter::operator()(const jtag::IrScan &scan) {
    Statement line(file_.Reserve());
    line.Add("SIR ").AddDecimal(scan.Bits).Add(" TDI(");
    EndLine(line.AddHex(scan.Tdi, scan.Bits, jtag::HexCase::Upper).Add(");").End(), {});
}

void SvfWriter::operator()(const jtag::GoToState &state) {
    file_.WriteLine({"STATE ", StateName(state.State), ";"});
}

void SvfWriter::operator()(jtag::IrScansEndInIdle) {
    file_.WriteLine(IrScansEndInIdle);
}

void SvfWriter::operator()(jtag::DrScansEndInIdle) {
    file_.WriteLine(DrScansEndInIdle);
}

void SvfWriter::operator()(jtag::AloneOnChain) {
    for (std::string_view line : AloneOnChain)
        file_.WriteLine(line);
}

void SvfWriter::operator()(jtag::TrstOff) {
    file_.WriteLine(TrstOff);
}

void SvfWriter::operator()(jtag::ChecksSettled) {
    Statement line(file_.Reserve());
    EndLine(line.Add(TrstOff).End(), {ChecksSettledRemark});
}

void SvfWriter::operator()(const jtag::Comment &comment) {
    // Appended, not built in the reserved room, so the text may exceed ReserveLimit; a line break
    // in it would end the SVF comment early.
    file_.Append(RemarkStart);
    file_.Append(comment.Text);
    file_.Append("\r\n");
}
