/*
 * Turns the model's text log into the scans of the user's file, and a scan into words for the
 * report. Lines are read in order: those up to the marker scan belong to the start-up, and each
 * recognised scan after it is appended to Scans. Write and event lines carry no scan number of
 * their own, so they are tied to the scan appended last. DescribeSource then explains a scan from
 * its source and number, which means something different for each source.
 */
#include "model_scans.h"

#include "base/hex_digits.h"
#include "base/xmega_pdi.h"
#include "fuses.h"
#include "model/protocol.h"
#include "openocd.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct SourceName {
    std::string_view Name;
    // Read through the iterator that find gives, which cppcheck does not follow.
    // cppcheck-suppress unusedStructMember
    ScanSource Source;
};

// As the model names them in its scan log.
constexpr SourceName SourceNames[] = {
    {model_protocol::JtagIdSource, ScanSource::JtagId},
    {model_protocol::BypassSource, ScanSource::Bypass},
    {model_protocol::PdiEmptySource, ScanSource::PdiEmpty},
    {model_protocol::PdiDelaySource, ScanSource::PdiDelay},
    {model_protocol::PdiRegisterSource, ScanSource::PdiRegister},
    {model_protocol::PdiPointerSource, ScanSource::PdiPointer},
    {model_protocol::FlashSource, ScanSource::Flash},
    {model_protocol::EepromSource, ScanSource::Eeprom},
    {model_protocol::FuseSource, ScanSource::Fuse},
    {model_protocol::LockSource, ScanSource::Lock},
    {model_protocol::UserSignatureSource, ScanSource::UserSignature},
    {model_protocol::NvmRegisterSource, ScanSource::NvmRegister},
    {model_protocol::UnmappedSource, ScanSource::Unmapped},
    {model_protocol::AvrResetSource, ScanSource::AvrReset},
    {model_protocol::ProgEnableSource, ScanSource::ProgEnable},
    {model_protocol::PageRegisterSource, ScanSource::PageRegister},
    {model_protocol::PollSource, ScanSource::Poll},
    {model_protocol::SignatureSource, ScanSource::Signature},
    {model_protocol::IgnoredSource, ScanSource::Ignored},
};

// One line, "BITS TDI TDO SOURCE [NUMBER]"; false for anything else.
bool ParseScan(const std::string &line, unsigned &bits, std::uint64_t &tdi, ModelScan &scan) {
    // Each conversion starts where the one before stopped and skips the blank between. A line that
    // starts with a word stops at once on a letter, which fails the test for a blank below. The
    // outputs may be written even then, so they count only when the result is true.
    char *end = nullptr;
    bits = static_cast<unsigned>(std::strtoul(line.c_str(), &end, 10));
    tdi = std::strtoull(end, &end, 16);
    scan.Tdo = std::strtoull(end, &end, 16);
    if (*end != ' ')
        return false;
    const std::string_view rest(end + 1);
    const std::string_view name = rest.substr(0, rest.find(' '));
    // A source word missing from SourceNames makes the whole line no scan: it is left out of
    // Scans, and the write and event lines after it go to an earlier scan. A new source in the
    // model therefore needs its row in the table.
    const auto known = std::ranges::find(SourceNames, name, &SourceName::Name);
    if (known == std::end(SourceNames))
        return false;
    scan.Source = known->Source;
    // Without a blank after the name, the name is all of the rest and the number is 0. Base 0
    // takes the number as decimal or, with 0x before it, as hexadecimal. The copy into a string
    // gives strtoul the terminator a view lacks.
    scan.Number = name.size() < rest.size()
                      ? static_cast<std::uint32_t>(
                            std::strtoul(std::string(rest.substr(name.size())).c_str(), nullptr, 0))
                      : 0;
    return true;
}

// Length and TDI must both match, as the same value shifted with another length is another scan.
// What the device answered plays no part.
bool IsMarker(unsigned bits, std::uint64_t tdi) {
    return bits == MarkerBits && tdi == MarkerTdi;
}

} // namespace

bool IsMarkerLine(const std::string &line) {
    unsigned bits = 0;
    std::uint64_t tdi = 0;
    ModelScan scan{};
    return ParseScan(line, bits, tdi, scan) && IsMarker(bits, tdi);
}

// Looks at the first character only, since a scan starts with its decimal bit count; the rest of
// the line may still fail to parse.
bool IsScanLine(std::string_view line) {
    return !line.empty() && line[0] >= '0' && line[0] <= '9';
}

namespace {

// A line that follows a scan's: "WORD REST", the rest after one blank; none for another word.
std::optional<std::string_view> After(std::string_view line, std::string_view word) {
    // The size test comes first so that the character after the word exists when it is read. The
    // word with a blank and nothing more gives an empty view, which is not the same as none.
    if (line.size() <= word.size() || !line.starts_with(word) || line[word.size()] != ' ')
        return std::nullopt;
    return line.substr(word.size() + 1);
}

// One line of the log into what the file's scans are known to have done so far.
void ReadLogLine(const std::string &line, bool &marked, FileScans &file) {
    if (const std::optional<std::string_view> what = After(line, model_protocol::ScanWrite)) {
        // Writes before the marker, or before the file's first scan, have no scan to belong to and
        // are dropped.
        if (marked && !file.Scans.empty())
            file.Writes.push_back({file.Scans.size() - 1, std::string(*what)});
        return;
    }
    if (const std::optional<std::string_view> count = After(line, model_protocol::ScanEvents)) {
        const std::size_t events = std::strtoull(std::string(*count).c_str(), nullptr, 10);
        // Counts are kept even before the marker, each replacing the last, so that EventsBefore
        // ends as the starting point for the file's own events.
        if (!marked || file.Scans.empty())
            file.EventsBefore = events;
        else
            file.Events.push_back({file.Scans.size() - 1, events});
        return;
    }
    unsigned bits = 0;
    std::uint64_t tdi = 0;
    ModelScan scan{};
    if (!ParseScan(line, bits, tdi, scan))
        return;
    // The marker itself is not stored, so index 0 is the file's first scan. Once marked is set it
    // stays set, and a later scan that looks like the marker counts as the file's own.
    if (marked)
        file.Scans.push_back(scan);
    else
        marked = IsMarker(bits, tdi);
}

} // namespace

std::optional<FileScans> ScansOfFile(std::string_view log) {
    FileScans file;
    bool marked = false;
    // The last line is read even without a newline at its end; start then passes the size and ends
    // the loop.
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        if (end == std::string_view::npos)
            end = log.size();
        ReadLogLine(std::string(log.substr(start, end - start)), marked, file);
        start = end + 1;
    }
    // A marker with no scans after it still gives a result, with empty lists, so the caller can
    // tell a file that scanned nothing from one that was never reached.
    if (!marked)
        return std::nullopt;
    return file;
}

std::string DescribeSource(const ModelScan &scan, const DeviceParams &device) {
    switch (scan.Source) {
    case ScanSource::JtagId:
        return "the JTAG ID";
    case ScanSource::Bypass:
        return device.Interface == Protocol::Pdi
                   ? "the BYPASS register (the instruction was neither IDCODE nor PDICOM)"
                   : "the BYPASS register (an instruction the model does not have)";
    case ScanSource::PdiEmpty:
        return "PDI EMPTY (the PDI was listening, with no answer to send)";
    case ScanSource::PdiDelay:
        return "PDI DELAY (the answer was not ready yet)";
    case ScanSource::PdiRegister:
        return scan.Number == pdi::StatusRegister
                   ? "the PDI STATUS register (NVMEN: set once the NVM key is taken, clear "
                     "while a chip erase runs)"
               : scan.Number == pdi::ResetRegister
                   ? "the PDI RESET register (0x01: the device is held in reset)"
                   : "PDI control register " + std::to_string(scan.Number);
    case ScanSource::PdiPointer:
        return "the PDI pointer register";
    // Number is a byte address here, and the page follows by division: 0x20005 is 131077, which
    // with pages of 512 bytes lies in page 256.
    case ScanSource::Flash:
        return "flash byte at " + HexNumber(scan.Number, 5) + " (page " +
               std::to_string(scan.Number / device.PageSize) + ")";
    case ScanSource::Eeprom:
        return "EEPROM byte at " + HexNumber(scan.Number, 3) + " (page " +
               std::to_string(scan.Number / device.EepromPageSize) + ")";
    case ScanSource::Fuse:
        return FuseName(device, scan.Number);
    case ScanSource::Lock:
        return "the lock bits";
    case ScanSource::UserSignature:
        return "user signature byte at " + HexNumber(scan.Number, 3);
    case ScanSource::NvmRegister:
        // Number is an offset from NvmBase, so it is compared as it stands but shown as a full
        // address with the base added.
        return scan.Number == nvm::StatusRegister
                   ? "the NVM STATUS register (NVMBUSY while a write runs; FLOAD or EELOAD "
                     "while a page buffer is loaded and not written)"
                   : "NVM controller register at " + HexNumber(device.NvmBase + scan.Number, 8);
    case ScanSource::AvrReset:
        return "the AVR_RESET register";
    case ScanSource::ProgEnable:
        return "the PROG_ENABLE register";
    case ScanSource::PageRegister:
        return "a page register with nothing to read (PROG_PAGELOAD, or PROG_PAGEREAD while "
               "programming is off)";
    case ScanSource::Poll:
        return "the poll bit of PROG_COMMANDS (0 while a write or a chip erase runs)";
    case ScanSource::Signature:
        return "signature byte " + std::to_string(scan.Number);
    case ScanSource::Ignored:
        return "the 8 bits a page-long PROG_PAGEREAD shifts out first, to be ignored";
    // Unmapped ends up here, and so would a source added to the enum without a case of its own,
    // with its number shown as a PDI address.
    default:
        return "PDI address " + HexNumber(scan.Number, 8) + ", which the model does not map";
    }
}
