#include "formats/xsvf_writer.h"

#include <algorithm>
#include <cstring>

XsvfWriter::XsvfWriter(const std::string &name, std::uint32_t tckKhz)
    : file_(name), tckKhz_(tckKhz) {
    // A scan that mismatches must not be tried again: shifted in once more, a PDI read would
    // send the device another character. XRUNTEST is set too, as the writer counts on it.
    char *next = file_.Reserve();
    next = PutByte(PutByte(next, xsvf::Repeat), 0);
    file_.Advance(PutNumber(PutByte(next, xsvf::RunTest), 0));
}

std::uint64_t XsvfWriter::Microseconds(std::uint32_t tck) const {
    return (std::uint64_t{tck} * 1000 + tckKhz_ - 1) / tckKhz_;
}

// The rare cases: a scan whose wait differs from the one before, a wait longer than XRUNTEST
// holds (hours, at the slowest TCK), waits with no data scan just before them.
void XsvfWriter::WriteWaitsPending() {
    std::uint64_t rest = waitPending_;
    if (scanEnd_ != nullptr) {
        const auto wait = static_cast<std::uint32_t>(std::min<std::uint64_t>(rest, UINT32_MAX));
        if (wait != runTest_) {
            // The scan is still in the buffer's room, with room after it.
            const std::size_t size = 1 + vector_.Bytes * (tdoMask_ == 0 ? 1 : 2);
            char *scan = scanEnd_ - size;
            std::memmove(scan + 5, scan, size);
            PutNumber(PutByte(scan, xsvf::RunTest), wait);
            scanEnd_ += 5;
            runTest_ = wait;
        }
        file_.Advance(scanEnd_);
        rest -= wait;
    }
    WriteWaits(rest);
    waitPending_ = 0;
    scanEnd_ = nullptr;
}

void XsvfWriter::WriteWaits(std::uint64_t microseconds) {
    while (microseconds > 0) {
        const auto part =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(microseconds, UINT32_MAX));
        char *next = file_.Reserve();
        next = PutByte(PutByte(PutByte(next, xsvf::Wait), xsvf::IdleState), xsvf::IdleState);
        file_.Advance(PutNumber(next, part));
        microseconds -= part;
    }
}

void XsvfWriter::SetLength(std::uint8_t bits) {
    char *next = file_.Reserve();
    file_.Advance(PutNumber(PutByte(next, xsvf::SdrSize), bits));
    sdrSize_ = bits;
    vector_.Bytes = (bits + 7u) / 8;
    vector_.Shift = 32 - 8 * vector_.Bytes;
    // The mask is as long as the scans: it is set again for the new length.
    tdoMask_ = Unset;
}

// Some players wait XRUNTEST after an instruction scan too: there it is none.
void XsvfWriter::operator()(const jtag::IrScan &scan) {
    EndScan();
    char *next = file_.Reserve();
    if (runTest_ != 0) {
        next = PutNumber(PutByte(next, xsvf::RunTest), 0);
        runTest_ = 0;
    }
    const unsigned bytes = (scan.Bits + 7u) / 8;
    next = PutByte(PutByte(next, xsvf::Sir), scan.Bits);
    PutNumber(next, scan.Tdi << (32 - 8 * bytes));
    file_.Advance(next + bytes);
}

void XsvfWriter::operator()(const jtag::GoToState &state) {
    EndScan();
    const char bytes[] = {static_cast<char>(xsvf::State),
                          static_cast<char>(state.State == jtag::TapState::Reset
                                                ? xsvf::ResetState
                                                : xsvf::IdleState)};
    file_.Append({bytes, sizeof bytes});
}

void XsvfWriter::operator()(jtag::IrScansEndInIdle) {
    EndScan();
    const char bytes[] = {static_cast<char>(xsvf::EndIr), static_cast<char>(xsvf::EndInIdle)};
    file_.Append({bytes, sizeof bytes});
}

void XsvfWriter::operator()(jtag::DrScansEndInIdle) {
    EndScan();
    const char bytes[] = {static_cast<char>(xsvf::EndDr), static_cast<char>(xsvf::EndInIdle)};
    file_.Append({bytes, sizeof bytes});
}

void XsvfWriter::Finish() {
    EndScan();
    const char complete = static_cast<char>(xsvf::Complete);
    file_.Append({&complete, 1});
    file_.Flush();
    finished_ = true;
}

void XsvfWriter::Close() {
    if (!finished_)
        Finish();
    file_.Close();
}
