// The XSVF file: the binary form of SVF that small players run from their own flash
// (XAPP503, appendix B). Only the instructions that both OpenOCD's xsvf command and libxsvf
// play are written: XCOMPLETE, XTDOMASK, XSIR, XSDR, XRUNTEST, XREPEAT, XSDRSIZE, XSDRTDO,
// XSTATE, XENDIR, XENDDR and XWAIT.
#pragma once

#include "formats/buffered_file.h"
#include "formats/xsvf.h"
#include "jtag/operations.h"

#include <cstdint>
#include <string>

// Waits become microseconds: an SVF wait of N TCK lasts N / TCK frequency, and an XSVF file
// lasts what its SVF counterpart lasts at `tckKhz`, each wait rounded up. An XSVF player waits
// XRUNTEST after each data scan, so the waits after a scan are its XRUNTEST: each scan is
// written at once, as if its wait were the last one's, and an XRUNTEST is put in before it
// when the operations after it say otherwise. The players compare each scan as they play it,
// so a settling point needs nothing, and comments are left out to keep the file small.
class XsvfWriter {
public:
    XsvfWriter(const std::string &name, std::uint32_t tckKhz);

    void operator()(const jtag::DrScan &scan) {
        EndScan();
        if (scan.Bits != sdrSize_)
            SetLength(scan.Bits);
        // Put together in place but not yet handed over, so that it stays in the buffer. The
        // vector's length through locals: a store through a char pointer could change it.
        const Vector vector = vector_;
        char *next = file_.Reserve();
        if (scan.Mask != tdoMask_) {
            next = PutVector(PutByte(next, xsvf::TdoMask), scan.Mask, vector);
            tdoMask_ = scan.Mask;
        }
        next = PutByte(next, scan.Mask == 0 ? xsvf::Sdr : xsvf::SdrTdo);
        next = PutVector(next, scan.Tdi, vector);
        if (scan.Mask != 0)
            next = PutVector(next, scan.Tdo, vector);
        scanEnd_ = next;
    }
    void operator()(const jtag::Wait &wait) {
        if (wait.Tck != lastWaitTck_) {
            lastWaitTck_ = wait.Tck;
            lastWaitMicroseconds_ = Microseconds(wait.Tck);
        }
        waitPending_ += lastWaitMicroseconds_;
    }
    void operator()(const jtag::IrScan &scan);
    void operator()(const jtag::GoToState &state);
    void operator()(jtag::IrScansEndInIdle);
    void operator()(jtag::DrScansEndInIdle);
    void operator()(jtag::AloneOnChain) const {} // a player plays a chain of one device
    void operator()(jtag::TrstOff) const {}      // XTRST is not played everywhere
    void operator()(jtag::ChecksSettled) const {}
    void operator()(const jtag::Comment &) const {}
    void operator()(jtag::BlankLine) const {}

    // Ends the file with XCOMPLETE and writes out the rest, and then closes it too, checking
    // each.
    void Finish();
    void Close();

private:
    std::uint64_t Microseconds(std::uint32_t tck) const;
    // The waits since the last operation that was not one, written where they belong: as the
    // last scan's XRUNTEST when that scan came just before them.
    void EndScan() {
        if (scanEnd_ == nullptr || waitPending_ != runTest_)
            return WriteWaitsPending();
        file_.Advance(scanEnd_);
        waitPending_ = 0;
        scanEnd_ = nullptr;
    }
    void WriteWaitsPending();
    void SetLength(std::uint8_t bits);
    void WriteWaits(std::uint64_t microseconds);

    static char *PutByte(char *next, std::uint8_t byte) {
        *next = static_cast<char>(byte);
        return next + 1;
    }
    static char *PutNumber(char *next, std::uint32_t value) {
        next[0] = static_cast<char>(value >> 24);
        next[1] = static_cast<char>(value >> 16);
        next[2] = static_cast<char>(value >> 8);
        next[3] = static_cast<char>(value);
        return next + 4;
    }
    // A bit vector of the scans' length, most significant byte first: four bytes stored at
    // once and the next piece written over what is beyond, so that no loop runs.
    struct Vector {
        unsigned Bytes;
        unsigned Shift; // of the value, to the top of the four bytes
    };
    static char *PutVector(char *next, std::uint32_t value, Vector vector) {
        PutNumber(next, value << vector.Shift);
        return next + vector.Bytes;
    }

    // XTDOMASK and XSDRTDO, the bytes the last vector may store beyond, and room for an XRUNTEST
    // to go in before the scan: all in the room the buffer keeps.
    static_assert(3 * (1 + 4) + 3 + 5 <= BufferedFile::ReserveLimit);

    BufferedFile file_;
    std::uint32_t tckKhz_;
    bool finished_ = false;
    // The end of the last data scan, put together in the buffer and not yet handed over, while
    // only waits have come after it; else null.
    char *scanEnd_ = nullptr;
    std::uint64_t waitPending_ = 0;
    std::uint32_t lastWaitTck_ = 0;
    std::uint64_t lastWaitMicroseconds_ = 0;
    // What the player holds, as the file has set it (tdoMask_ Unset: nothing yet).
    static constexpr std::uint64_t Unset = UINT64_MAX;
    std::uint64_t runTest_ = 0;
    std::uint64_t tdoMask_ = Unset;
    std::uint8_t sdrSize_ = 0;
    Vector vector_ = {};
};
