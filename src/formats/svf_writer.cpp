#include "formats/svf_writer.h"

#include <cstdint>
#include <string_view>

using namespace svf_lines;

namespace {

// A statement put together piece by piece: long enough for a scan of the longest register an
// operation can name, with TDI, TDO and MASK.
class Statement {
public:
    Statement &Add(std::string_view text) {
        next_ = std::copy(text.begin(), text.end(), next_);
        return *this;
    }
    Statement &AddDecimal(std::uint32_t value) {
        char digits[10];
        return Add({DecimalBefore(std::end(digits), value), std::end(digits)});
    }
    // As many digits as the bits take, zeros in front.
    Statement &AddHex(std::uint32_t value, unsigned bits, jtag::HexCase hexCase) {
        const char *digits =
            hexCase == jtag::HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
        for (unsigned shift = (bits + 3) / 4 * 4; shift > 0; shift -= 4)
            *next_++ = shift > 32 ? '0' : digits[(value >> (shift - 4)) & 0xF];
        return *this;
    }
    std::string_view Text() const { return {text_, static_cast<std::size_t>(next_ - text_)}; }

private:
    char text_[256] = {};
    char *next_ = text_;
};

std::string_view StateName(jtag::TapState state) {
    return StateNames[static_cast<std::size_t>(state)];
}

} // namespace

void SvfWriter::WriteLine(std::string_view statement, const jtag::Note &remark) {
    if (remark.Text.empty())
        return file_.WriteLine(statement);
    file_.WriteLine(
        {statement, Gaps[static_cast<std::size_t>(remark.Before)], RemarkStart, remark.Text});
}

void SvfWriter::WriteScan(const jtag::DrScan &scan) {
    Statement line;
    line.Add("SDR ").AddDecimal(scan.Bits).Add(" TDI(").AddHex(scan.Tdi, scan.Bits, scan.TdiCase);
    if (scan.Mask != 0) {
        line.Add(") TDO(").AddHex(scan.Tdo, scan.Bits, jtag::HexCase::Upper);
        line.Add(") MASK(").AddHex(scan.Mask, scan.Bits, scan.MaskCase);
    }
    line.Add(");");
    WriteLine(line.Text(), scan.Remark);
}

void SvfWriter::WriteWait(const jtag::Wait &wait) {
    Statement line;
    line.Add(RunTestStart).AddDecimal(wait.Tck).Add(RunTestEnd);
    WriteLine(line.Text(), wait.Remark);
}

void SvfWriter::operator()(const jtag::IrScan &scan) {
    Statement line;
    line.Add("SIR ").AddDecimal(scan.Bits).Add(" TDI(");
    line.AddHex(scan.Tdi, scan.Bits, jtag::HexCase::Upper).Add(");");
    file_.WriteLine(line.Text());
}

void SvfWriter::operator()(const jtag::GoToState &state) {
    file_.WriteLine({"STATE ", StateName(state.State), ";"});
}

void SvfWriter::operator()(const jtag::EndIr &end) {
    file_.WriteLine({"ENDIR ", StateName(end.State), ";"});
}

void SvfWriter::operator()(const jtag::EndDr &end) {
    file_.WriteLine({"ENDDR ", StateName(end.State), ";"});
}

void SvfWriter::operator()(jtag::AloneOnChain) {
    for (std::string_view line : AloneOnChain)
        file_.WriteLine(line);
}

void SvfWriter::operator()(jtag::TrstOff) {
    file_.WriteLine(TrstOff);
}

void SvfWriter::operator()(jtag::ChecksSettled) {
    WriteLine(TrstOff, {ChecksSettledRemark});
}

void SvfWriter::operator()(const jtag::Comment &comment) {
    file_.WriteLine({RemarkStart, comment.Text});
}
