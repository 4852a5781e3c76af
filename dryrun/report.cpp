/*
 * Turns the record of one play into the text the user reads and a pass or fail. MakeReport runs
 * the steps in order on one stream: the verdict comes first, since it finds the index of the
 * failing SDR, and that index later bounds what counts as verified. Scans and statements are
 * matched by position: scan i of Scans.Scans is the answer to SDR i of Outline.Sdrs. What was
 * written is parsed back from the model's text lines by ReadWrite, while what was verified is
 * gathered from the scans. Nothing is kept between calls.
 */
#include "report.h"

#include "base/megaavr_jtag.h"
#include "base/xmega_pdi.h"
#include "fuses.h"
#include "model/protocol.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace protocol = model_protocol;

namespace {

// Only the low eight bits are shown, always as two digits: 0x1EF gives "EF" and 5 gives "05".
// ValueText relies on the mask to drop the bits above the byte.
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// OpenOCD's "0x1ef" with what it means: a PDI character, or a byte a megaAVR read or its poll
// bit in a PROG_COMMANDS result.
std::string ValueText(const std::string &text, const ModelScan &scan, const DeviceParams &device) {
    // Base 16 accepts the text with or without its "0x"; text with no hex digits gives 0.
    const std::uint64_t value = std::strtoull(text.c_str(), nullptr, 16);
    const bool pdi = device.Interface == Protocol::Pdi;
    // For the sources listed first the value is not a data byte, so OpenOCD's text goes out as it
    // is. The sources that fall to the default go on to the PDI characters and the byte below.
    switch (scan.Source) {
    case ScanSource::JtagId:
    case ScanSource::Bypass:
    case ScanSource::AvrReset:
    case ScanSource::ProgEnable:
    case ScanSource::PageRegister:
    case ScanSource::Ignored:
        return text;
    case ScanSource::Poll:
        return text + " (poll bit " + ((value & megaavr_jtag::PollBit) ? "1" : "0") + ")";
    default:
        break;
    }
    // The whole value is compared, before Hex2 cuts it to eight bits, and only for PDI: on a
    // megaAVR the same number is plain data. These tests have to come before the last return,
    // which would show the character as a byte.
    if (pdi && value == pdi::Empty)
        return text + " (EMPTY)";
    if (pdi && value == pdi::Delay)
        return text + " (DELAY)";
    // The original text is kept in front, so the bits that the byte leaves out stay visible:
    // "0x1ef (byte 0xEF)".
    return text + " (byte 0x" + Hex2(static_cast<unsigned>(value)) + ")";
}

// What the file compared before it stopped: the played SDRs with a TDO check up to the one
// that failed, and what the device answered to each.
struct Compared {
    // A set, because many scans compare parts of the same page and the report counts pages, not
    // scans.
    std::set<std::uint32_t> FlashPages;
    std::set<std::uint32_t> EepromPages;
    // A fuse read more than once keeps its last value. Locks, by contrast, keeps each read,
    // repeats included.
    std::map<std::uint32_t, std::uint8_t> Fuses;
    std::vector<std::uint8_t> Locks;
    std::set<std::uint32_t> UserSignatureBytes;
};

// `end` is exclusive: given the index of the failing SDR, that SDR does not count as verified;
// given the count of SDRs, none is left out.
Compared ComparedScans(const PlayRecord &play, std::size_t end) {
    Compared compared;
    const std::vector<ModelScan> &scans = play.Scans.Scans;
    // The outline tells which SDRs check TDO and the scans tell what came back, so an index is
    // usable only when both lists hold it. A play that stopped early can have fewer scans than the
    // file has SDRs.
    end = std::min({end, scans.size(), play.Outline.Sdrs.size()});
    for (std::size_t i = 0; i < end; ++i) {
        if (!play.Outline.Sdrs[i].ChecksTdo)
            continue;
        const ModelScan &scan = scans[i];
        const auto byte = static_cast<std::uint8_t>(scan.Tdo);
        switch (scan.Source) {
        case ScanSource::Flash:
            // Number is divided down to a page: with a page size of 256, 512 and 767 both fall in
            // page 2. A page enters the set with its first compared scan.
            compared.FlashPages.insert(scan.Number / play.Device.PageSize);
            break;
        case ScanSource::Eeprom:
            compared.EepromPages.insert(scan.Number / play.Device.EepromPageSize);
            break;
        case ScanSource::Fuse:
            compared.Fuses[scan.Number] = byte;
            break;
        case ScanSource::Lock:
            compared.Locks.push_back(byte);
            break;
        case ScanSource::UserSignature:
            compared.UserSignatureBytes.insert(scan.Number);
            break;
        default:
            break;
        }
    }
    return compared;
}

// One line of the model's WritesDump, or ResetReleased.
struct Write {
    // Taken from the protocol's words and not from the parsed line; empty when the line begins
    // with none of them.
    std::string_view Word; // the first one
    std::uint32_t Number = 0;
    std::uint8_t Value = 0;
};

// Parses a line such as "fuse 1 0xD9" into its word, Number 1 and Value 0xD9. A field the line
// lacks stays empty and is read as 0, so lines with no number need no case of their own.
Write ReadWrite(const std::string &line) {
    std::istringstream fields(line);
    std::string what, number, value;
    fields >> what >> number >> value;
    const auto words = {protocol::FlashPageWritten,    protocol::EepromPageWritten,
                        protocol::FuseWritten,         protocol::LockWritten,
                        protocol::UserSignatureErased, protocol::UserSignatureWritten,
                        protocol::ChipErased,          protocol::ResetReleased};
    // The word must be followed by a space or the end of the line; otherwise a word that begins a
    // longer one could match in its place.
    const auto known = std::ranges::find_if(words, [&](std::string_view word) {
        return line.starts_with(word) && (line.size() == word.size() || line[word.size()] == ' ');
    });
    Write write{known == words.end() ? std::string_view() : *known};
    // Base 0 reads decimal and "0x" numbers alike, so a page number and a byte can go through the
    // same call.
    write.Number = static_cast<std::uint32_t>(std::strtoul(number.c_str(), nullptr, 0));
    // A lock write gives its value where the others give their number.
    const std::string &byte = write.Word == protocol::LockWritten ? number : value;
    write.Value = static_cast<std::uint8_t>(std::strtoul(byte.c_str(), nullptr, 0));
    return write;
}

// Pages are sets, so a page written twice counts once. Fuses and lock bits are lists in the order
// written, repeats included, because the report shows each value that was given to the device.
struct Written {
    std::set<std::uint32_t> FlashPages;
    std::set<std::uint32_t> EepromPages;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> Fuses;
    std::vector<std::uint8_t> Locks;
    int UserSignatureErases = 0;
    int UserSignatureWrites = 0;
    int ChipErases = 0;
};

// Sums up all the lines given, with no regard to where the play failed. A line with an unknown
// word, or with ResetReleased, adds nothing.
Written WrittenByModel(const std::vector<std::string> &writes) {
    Written written;
    for (const std::string &line : writes) {
        const Write write = ReadWrite(line);
        if (write.Word == protocol::FlashPageWritten)
            written.FlashPages.insert(write.Number);
        else if (write.Word == protocol::EepromPageWritten)
            written.EepromPages.insert(write.Number);
        else if (write.Word == protocol::FuseWritten)
            written.Fuses.emplace_back(write.Number, write.Value);
        else if (write.Word == protocol::LockWritten)
            written.Locks.push_back(write.Value);
        else if (write.Word == protocol::UserSignatureErased)
            ++written.UserSignatureErases;
        else if (write.Word == protocol::UserSignatureWritten)
            ++written.UserSignatureWrites;
        else if (write.Word == protocol::ChipErased)
            ++written.ChipErases;
    }
    return written;
}

// {0xFF, 0xFC} gives "0xFF, 0xFC"; an empty list gives "none", so that the report never has a
// blank after its label.
std::string ByteList(const std::vector<std::uint8_t> &bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes)
        text += (text.empty() ? "0x" : ", 0x") + Hex2(byte);
    return text.empty() ? "none" : text;
}

std::string FuseText(const DeviceParams &device, std::uint32_t n, std::uint8_t byte) {
    return FuseName(device, n) + " 0x" + Hex2(byte);
}

// A template because it takes both the list of fuses written, shown in the order of writing, and
// the map of fuses read, shown by rising fuse number.
template <typename Fuses> std::string FuseList(const DeviceParams &device, const Fuses &fuses) {
    std::string text;
    for (const auto &[n, byte] : fuses)
        text += (text.empty() ? "" : ", ") + FuseText(device, n, byte);
    return text.empty() ? "none" : text;
}

// Numbers in order as runs: "0-2, 128, 256".
std::string Runs(const std::vector<std::uint32_t> &numbers) {
    std::string text;
    // Each pass takes one run and then jumps past it. For 0, 1, 2, 128 the first pass moves `last`
    // to index 2 and adds "0-2", and the next starts at index 3 and adds "128". The input is not
    // sorted here: 4, 4 or 5, 4 stay separate numbers, which shows a page written again or out of
    // order.
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t last = i;
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1)
            ++last;
        text += text.empty() ? "" : ", ";
        text += std::to_string(numbers[i]);
        if (last > i)
            text.append("-").append(std::to_string(numbers[last]));
        i = last + 1;
    }
    return text;
}

// Empty when the line is not among those collected for quoting; ReportUnplayed uses that to leave
// its quote out.
std::string Quoted(const PlayRecord &play, std::uint32_t line) {
    const auto found = play.Lines.find(line);
    return found == play.Lines.end() ? std::string() : found->second;
}

bool IsXsvf(const PlayRecord &play) {
    return play.Outline.Format == FileFormat::Xsvf;
}

// Where a statement is, as OpenOCD names it: an SVF file's line, an XSVF file's offset.
std::string At(const PlayRecord &play, std::uint32_t line) {
    return (IsXsvf(play) ? "offset " : "line ") + std::to_string(line);
}

std::string AtRange(const PlayRecord &play, std::uint32_t first, std::uint32_t last) {
    return first == last ? At(play, first)
                         : (IsXsvf(play) ? "offsets " : "lines ") + std::to_string(first) + "-" +
                               std::to_string(last);
}

const char *StatementsWord(const PlayRecord &play) {
    return IsXsvf(play) ? "instructions" : "statements";
}

// `scan` must be below the count of SDRs in the outline; WritesOfScans limits its range before it
// calls this. For an SVF file the line is the one that the statement's ';' is on.
std::uint32_t LineOfScan(const PlayRecord &play, std::size_t scan) {
    return play.Outline.Sdrs[scan].Line;
}

// What reached the device with the scans from `first` to before `end`, a line each: pages
// written one after the other are one line.
std::vector<std::string> WritesOfScans(const PlayRecord &play, std::size_t first, std::size_t end) {
    std::vector<std::string> lines;
    const std::vector<ScanWrite> &writes = play.Scans.Writes;
    // A scan the outline does not have has no line to name.
    end = std::min(end, play.Outline.Sdrs.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        // `first` is included and `end` is not. A range that is empty or turned round therefore
        // matches no write and gives no lines.
        if (writes[i].Scan < first || writes[i].Scan >= end)
            continue;
        const Write write = ReadWrite(writes[i].What);
        const std::uint32_t line = LineOfScan(play, writes[i].Scan);
        const bool flash = write.Word == protocol::FlashPageWritten;
        if (flash || write.Word == protocol::EepromPageWritten) {
            std::vector<std::uint32_t> pages = {write.Number};
            std::uint32_t lastLine = line;
            for (; i + 1 < writes.size() && writes[i + 1].Scan < end &&
                   ReadWrite(writes[i + 1].What).Word == write.Word;
                 ++i) {
                pages.push_back(ReadWrite(writes[i + 1].What).Number);
                lastLine = LineOfScan(play, writes[i + 1].Scan);
            }
            lines.push_back(AtRange(play, line, lastLine) + ": " + (flash ? "flash" : "EEPROM") +
                            (pages.size() == 1 ? " page " : " pages ") + Runs(pages) + " written");
            continue;
        }
        // A word with no wording of its own here is shown as the model's raw line, so no write in
        // the range is dropped.
        const std::string what =
            write.Word == protocol::FuseWritten
                ? FuseText(play.Device, write.Number, write.Value) + " written"
            : write.Word == protocol::LockWritten ? "lock bits 0x" + Hex2(write.Value) + " written"
            : write.Word == protocol::UserSignatureErased ? std::string("user signature row erased")
            : write.Word == protocol::UserSignatureWritten
                ? std::string("user signature row written")
            : write.Word == protocol::ChipErased ? std::string("chip erase")
                                                 : std::string(writes[i].What);
        lines.push_back(At(play, line) + ": " + what);
    }
    return lines;
}

// OpenOCD compares the TDO of queued scans only when it settles them: a real play through it
// goes on past a failing check, and whatever reaches the device meanwhile is done.
void ReportDamage(std::ostringstream &out, const PlayRecord &play, std::size_t sdr) {
    // Starts one past the failing scan, whose own writes ReportMismatch counts as before the
    // failure.
    const std::vector<std::string> writes = WritesOfScans(play, sdr + 1, play.Scans.Scans.size());
    if (writes.empty()) {
        out << "  played after it into the device: nothing that changes it\n";
        return;
    }
    out << "  played after it into the device all the same (OpenOCD compares queued checks "
           "late):\n";
    for (const std::string &write : writes)
        out << "    " << write << "\n";
}

// What the model noted last, up to the scan that failed; nothing when it noted nothing during
// the file by then.
std::optional<std::string> LastEventBy(const PlayRecord &play, std::size_t sdr) {
    // Each entry's Count is a running total of the model's events, so the newest event by that
    // scan is at Count - 1 in the dump. Searching from the back finds the latest entry that is not
    // past the failing scan.
    const std::vector<ScanEvents> &noted = play.Scans.Events;
    const auto last = std::find_if(noted.rbegin(), noted.rend(),
                                   [&](const ScanEvents &events) { return events.Scan <= sdr; });
    const std::size_t count = last == noted.rend() ? play.Scans.EventsBefore : last->Count;
    // With EventsBefore 2 and a Count of 5 the answer is Events[4]. A Count of 2 means that all
    // the events came before the file. The second test keeps the index inside a dump that holds
    // fewer events than were counted.
    if (count <= play.Scans.EventsBefore || count > play.Dump.Events.size())
        return std::nullopt;
    return play.Dump.Events[count - 1];
}

// A status register or a poll bit tells of the last thing the NVM was given.
bool ChecksStatus(const ModelScan &scan) {
    return (scan.Source == ScanSource::PdiRegister && scan.Number == pdi::StatusRegister) ||
           (scan.Source == ScanSource::NvmRegister && scan.Number == nvm::StatusRegister) ||
           scan.Source == ScanSource::Poll;
}

void ReportMismatch(std::ostringstream &out, const PlayRecord &play, const TdoMismatch &mismatch,
                    std::size_t sdr) {
    out << "failed at " << At(play, mismatch.Line) << ": " << Quoted(play, mismatch.Line) << "\n";
    // With no scan for this SDR there is nothing to say what was being checked, so OpenOCD's
    // values are shown undecoded and the parts that depend on the scan are left out.
    if (sdr >= play.Scans.Scans.size()) {
        out << "  the device returned " << mismatch.Read << ", the file expected " << mismatch.Want
            << " (mask " << mismatch.Mask << ")\n";
        return;
    }
    const ModelScan &scan = play.Scans.Scans[sdr];
    out << "  checking " << DescribeSource(scan, play.Device) << ": the device returned "
        << ValueText(mismatch.Read, scan, play.Device) << ", the file expected "
        << ValueText(mismatch.Want, scan, play.Device) << " (mask " << mismatch.Mask << ")\n";
    if (ChecksStatus(scan)) {
        // The end is sdr + 1 so that a write made by the failing scan itself counts too. The lines
        // are in order, so the last one is the nearest; it may stand for a whole run of pages.
        const std::vector<std::string> before = WritesOfScans(play, 0, sdr + 1);
        if (!before.empty())
            out << "  the last to reach the device before it: " << before.back() << "\n";
    }
    if (const std::optional<std::string> event = LastEventBy(play, sdr))
        out << "  the last the model noted by then: " << *event << "\n";
    ReportDamage(out, play, sdr);
}

// Indexed by the value of Unplayed, so the texts must stay in the order of that enum, and a new
// enumerator needs its text at the same place.
constexpr const char *UnplayedReasons[] = {
    "it follows another statement's ';' on its line, and OpenOCD plays only the first "
    "statement of a line",
    "it ends on the last line, which has no line end, and OpenOCD skips such a line",
    "no ';' ends it, so it is no statement a player runs",
    "OpenOCD stops reading the file at the NUL byte on this line, as at its end",
    "its arguments run past the end of the file, which was cut short; OpenOCD plays what it "
    "read of it and calls the play a success",
    "the file ends here without XCOMPLETE, so it may have been cut short; OpenOCD calls the "
    "play a success all the same",
    "it follows XCOMPLETE, where OpenOCD stops reading",
    "OpenOCD's xsvf and libxsvf do not both play it; the dry run reads no further",
};

// A file that OpenOCD plays only in part would leave a board short of what it means, with
// OpenOCD's word for success.
bool ReportUnplayed(std::ostringstream &out, const PlayRecord &play) {
    const OpenOcdVerdict &openocd = play.OpenOcd;
    // What the outline found comes first, because it can name the place and the reason. The count
    // below only tells how many are missing and is used when the outline found nothing.
    if (const std::optional<UnplayedStatement> &unplayed = play.Outline.FirstUnplayed) {
        out << "not played: " << (IsXsvf(play) ? "instruction " : "statement ")
            << unplayed->Statement << " at " << At(play, unplayed->Line) << ": "
            << UnplayedReasons[static_cast<int>(unplayed->Why)] << "\n";
        if (const std::string quoted = Quoted(play, unplayed->Line); !quoted.empty())
            out << "  " << quoted << "\n";
        return true;
    }
    // OpenOCD counts the statements of an SVF file it played; of an XSVF file, nothing.
    if (!IsXsvf(play) && openocd.Succeeded && openocd.Commands < play.Outline.Statements) {
        // Reached only after a play that succeeded, as one that stopped on an error naturally has
        // fewer. With 120 statements in the file and 118 played, it reports 2.
        out << "not played: " << play.Outline.Statements - openocd.Commands
            << " of the file's statements, which OpenOCD left out\n";
        return true;
    }
    return false;
}

std::string Seconds(double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << seconds << " s";
    return text.str();
}

void ReportPlayTime(std::ostringstream &out, const PlayRecord &play) {
    const FileOutline &outline = play.Outline;
    // TCK cycles over the clock in hertz: 2,000,000 cycles at 1000 kHz take 2.00 s. The conversion
    // to double comes before the division, which would otherwise lose the fraction.
    const double scanSeconds =
        static_cast<double>(outline.ScanTck) / (static_cast<double>(play.TckKhz) * 1000.0);
    if (IsXsvf(play)) {
        out << "play time: " << Seconds(scanSeconds + outline.WaitSeconds) << " at " << play.TckKhz
            << " kHz (scans " << outline.ScanTck << " TCK, " << Seconds(scanSeconds)
            << "; XRUNTEST and XWAIT waits " << Seconds(outline.WaitSeconds) << ")\n";
        return;
    }
    // In an SVF file the waits counted in TCK run at the same clock as the scans, so the two are
    // added before dividing; timed waits are added in seconds. 1,500,000 scan and 500,000 wait
    // cycles at 1000 kHz with 0.5 s of timed waits give 2.50 s.
    const std::uint64_t cycles = outline.ScanTck + outline.WaitTck;
    const double seconds =
        static_cast<double>(cycles) / (static_cast<double>(play.TckKhz) * 1000.0) +
        outline.WaitSeconds;
    out << "play time: " << Seconds(seconds) << " at " << play.TckKhz << " kHz (" << cycles
        << " TCK: scans " << outline.ScanTck << ", RUNTEST waits " << outline.WaitTck;
    if (outline.WaitSeconds > 0)
        out << "; timed RUNTEST waits " << Seconds(outline.WaitSeconds);
    out << ")\n";
    if (outline.Frequencies > 0)
        out << "FREQUENCY statements: " << outline.Frequencies
            << ", each played as a real adapter plays it, the checks before it settled, but with "
               "no speed set (remote_bitbang has none; the model takes any)\n";
}

// OpenOCD's verdict, and for a mismatch what failed; returns the failing SDR, or the count of
// SDRs when none failed.
std::size_t ReportVerdict(std::ostringstream &out, const PlayRecord &play, bool clean) {
    const OpenOcdVerdict &openocd = play.OpenOcd;
    const std::vector<SdrStatement> &sdrs = play.Outline.Sdrs;
    out << StatementsWord(play) << ": " << play.Outline.Statements << "; OpenOCD: ";
    if (clean) {
        if (IsXsvf(play))
            out << "played the file with no error\n";
        else
            out << "played " << openocd.Commands << " with no error\n";
        // The count of SDRs serves as "no failure": as an exclusive end it lets ComparedScans go
        // through all the scans there are.
        return sdrs.size();
    }
    // A failure without a mismatch has no SDR to point at, so the checks of all the scans played
    // still count as compared.
    if (!openocd.Mismatch) {
        out << "the play failed; it " << openocd.Ended << "\n";
        return sdrs.size();
    }
    out << "stopped at " << At(play, openocd.Mismatch->Line) << ", a TDO mismatch\n";
    // OpenOCD names only a line, so the SDR is found by it, and one without a TDO check cannot be
    // what failed. If none matches, the index is the count of SDRs, as when nothing failed.
    const auto failed = std::ranges::find_if(sdrs, [&](const SdrStatement &sdr) {
        return sdr.Line == openocd.Mismatch->Line && sdr.ChecksTdo;
    });
    const auto at = static_cast<std::size_t>(failed - sdrs.begin());
    ReportMismatch(out, play, *openocd.Mismatch, at);
    return at;
}

// Written covers the whole play, also what reached the device after a failing check, while
// verified stops at that check. After a mismatch the two counts can therefore differ even where
// the file checks each page it writes.
void ReportMemories(std::ostringstream &out, const PlayRecord &play, std::size_t failedSdr) {
    const Compared compared = ComparedScans(play, failedSdr);
    const Written written = WrittenByModel(play.Dump.Writes);
    // The boot section begins where the application ends: an AppSize of 65536 with pages of 256
    // makes page 256 the first boot page, and 255 the last of the application.
    const std::uint32_t firstBootPage = play.Device.AppSize / play.Device.PageSize;
    const auto bootPages = std::ranges::count_if(
        written.FlashPages, [&](std::uint32_t page) { return page >= firstBootPage; });
    if (written.ChipErases)
        out << "chip erases: " << written.ChipErases << "\n";
    out << "flash pages written: " << written.FlashPages.size() << " (application "
        << written.FlashPages.size() - bootPages << ", boot " << bootPages
        << "); verified: " << compared.FlashPages.size() << "\n";
    out << "EEPROM pages written: " << written.EepromPages.size()
        << "; verified: " << compared.EepromPages.size() << "\n";
    std::string held;
    // Highest fuse first, though the dump holds the lowest first: 0x62, 0xD9, 0xFF becomes
    // "FFD962". The test is made before the decrement, so the unsigned index ends at 0 and an
    // empty dump prints nothing.
    for (std::size_t n = play.Dump.Fuses.size(); n-- > 0;)
        held += Hex2(play.Dump.Fuses[n]);
    out << "fuses written: " << FuseList(play.Device, written.Fuses)
        << "; read: " << FuseList(play.Device, compared.Fuses) << "; held: " << held << " ("
        << FuseOrder(play.Device) << ")\n";
    out << "lock bits written: " << ByteList(written.Locks)
        << "; read: " << ByteList(compared.Locks) << "; held: " << Hex2(play.Dump.Lock) << "\n";
    // Only for a file that reaches the row: the reports of all others stay as they were.
    if (written.UserSignatureErases || written.UserSignatureWrites ||
        !compared.UserSignatureBytes.empty())
        out << "user signature row erased: " << written.UserSignatureErases
            << ", written: " << written.UserSignatureWrites
            << "; bytes verified: " << compared.UserSignatureBytes.size() << " of "
            << play.Dump.UserSignature.size() << "\n";
    const bool pdi = play.Device.Interface == Protocol::Pdi;
    out << "device: " << (play.Dump.ResetReleased ? "released from reset" : "still held in reset")
        << ", "
        << (play.Dump.InterfaceReleased
                ? (pdi ? "PDI released" : "programming disabled")
                : (pdi ? "PDI still selected" : "programming still enabled"))
        << "\n";
}

// An event without its "tck N: " and with its numbers left out: what makes events one kind.
std::string KindOf(std::string_view event) {
    // The prefix holds the clock count, which differs from event to event; left in place it would
    // add a number to each kind. "tck 120: read 0x1F at 7" becomes "read … at …".
    if (event.starts_with("tck ") && event.find(": ") != std::string_view::npos)
        event.remove_prefix(event.find(": ") + 2);
    std::string kind;
    for (std::size_t i = 0; i < event.size();) {
        const bool hex = event.substr(i, 2) == "0x";
        // The cast matters: passing a negative char to isdigit is undefined, and bytes outside
        // ASCII can be negative.
        if (!hex && !std::isdigit(static_cast<unsigned char>(event[i]))) {
            kind += event[i++];
            continue;
        }
        // The "0x" is stepped over first, as its 'x' is no hex digit and would end the run at
        // once. A number without it takes hex letters too once it has begun with a digit.
        i += hex ? 2 : 0;
        while (i < event.size() && std::isxdigit(static_cast<unsigned char>(event[i])))
            ++i;
        kind += "…";
    }
    return kind;
}

// Each kind once, in the order it first came, with its count and its first cases: a file that
// goes wrong early goes wrong the same way many times over.
void ReportUnexpected(std::ostringstream &out, const std::vector<std::string> &events) {
    constexpr std::size_t CasesShown = 3;
    // A list and not a map, to keep the order of first arrival. The cases point into `events`,
    // which has to stay unchanged while the kinds are in use.
    std::vector<std::pair<std::string, std::vector<const std::string *>>> kinds;
    for (const std::string &event : events) {
        const std::string kind = KindOf(event);
        auto found = std::ranges::find(kinds, kind, [](const auto &each) { return each.first; });
        if (found == kinds.end())
            found = kinds.insert(kinds.end(), {kind, {}});
        found->second.push_back(&event);
    }
    for (const auto &[kind, cases] : kinds) {
        // A single event is shown whole, with its clock count and numbers. From two on, the folded
        // kind heads the group and up to three whole cases follow: five alike give "5 times" and
        // three lines.
        if (cases.size() == 1) {
            out << "unexpected: " << *cases.front() << "\n";
            continue;
        }
        out << "unexpected, " << cases.size() << " times: " << kind << "\n";
        for (std::size_t i = 0; i < std::min(cases.size(), CasesShown); ++i)
            out << "  " << *cases[i] << "\n";
    }
    if (events.empty())
        out << "unexpected: nothing\n";
}

} // namespace

std::string ModelName(const DeviceParams &device) {
    std::string name(device.Name);
    // The device itself is told by its address, so `device` must be the entry in Devices and not a
    // copy, which this test would not leave out. Its own name comes first, the others in the order
    // of the table.
    for (const DeviceParams &other : Devices)
        if (&other != &device && SameSilicon(device, other))
            name.append("/").append(other.Name);
    return name;
}

DryrunReport MakeReport(const PlayRecord &play) {
    std::ostringstream out;
    const OpenOcdVerdict &openocd = play.OpenOcd;
    // All three are needed: a play that OpenOCD calls a success is still not clean when it logged
    // an error or a mismatch. ReportVerdict then words it as a failure.
    const bool clean = openocd.Succeeded && !openocd.Mismatch && openocd.Errors.empty();
    // Has to run before ReportMemories, which needs the index to tell which checks were passed.
    const std::size_t failedSdr = ReportVerdict(out, play, clean);
    for (const std::string &error : openocd.Errors)
        out << "OpenOCD: " << error << "\n";
    const bool unplayed = ReportUnplayed(out, play);
    ReportPlayTime(out, play);
    out << "device model: "
        << (play.DeviceNamed ? std::string(play.Device.Name) : ModelName(play.Device)) << "\n";
    ReportMemories(out, play, failedSdr);
    ReportUnexpected(out, play.Dump.Events);
    // A clean play is not enough: a statement left out, a single unexpected event or a device
    // still held in reset fails the file. Whether the programming interface was released is
    // reported but does not decide the result.
    const bool passed = clean && !unplayed && play.Dump.Events.empty() && play.Dump.ResetReleased;
    out << "result: " << (passed ? "the file would succeed" : "the file would fail") << "\n";
    return {out.str(), passed};
}
