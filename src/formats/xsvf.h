// The XSVF instructions by their opcode (XAPP503, appendix B), as the writer writes them and
// the dry run reads them; multi-byte numbers are big-endian, bit vectors most significant byte
// first.
#pragma once

#include <cstdint>

namespace xsvf {
// The instructions that both OpenOCD's xsvf command and libxsvf play.
inline constexpr std::uint8_t Complete = 0x00; // the end of the file
inline constexpr std::uint8_t TdoMask = 0x01;  // a vector of XSDRSIZE bits
inline constexpr std::uint8_t Sir = 0x02;      // a length byte and a vector of that length
inline constexpr std::uint8_t Sdr = 0x03;      // compared with the last XSDRTDO's TDO
inline constexpr std::uint8_t RunTest = 0x04;  // 4 bytes: microseconds after each scan
inline constexpr std::uint8_t Repeat = 0x07;   // 1 byte: tries of a scan that mismatches
inline constexpr std::uint8_t SdrSize = 0x08;  // 4 bytes: the data scans' length in bits
inline constexpr std::uint8_t SdrTdo = 0x09;   // TDI, then the TDO expected
inline constexpr std::uint8_t State = 0x12;    // 1 byte: a TAP state
inline constexpr std::uint8_t EndIr = 0x13;    // 1 byte
inline constexpr std::uint8_t EndDr = 0x14;    // 1 byte
inline constexpr std::uint8_t Sir2 = 0x15;     // XSIR with a 2-byte length
inline constexpr std::uint8_t Comment = 0x16;  // text up to a NUL byte
inline constexpr std::uint8_t Wait = 0x17;     // wait state, end state, 4 bytes of microseconds
inline constexpr std::uint8_t Trst = 0x1C;     // 1 byte; libxsvf reads and ignores it

// The values of XSTATE and XWAIT's states; XENDIR and XENDDR take 0 for Run-Test/Idle.
inline constexpr std::uint8_t ResetState = 0x00;
inline constexpr std::uint8_t IdleState = 0x01;
inline constexpr std::uint8_t EndInIdle = 0x00;
} // namespace xsvf
