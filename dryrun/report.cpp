#include "report.h"

#include "base/xmega_pdi.h"
#include "model/protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>

namespace {

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

bool FromPdi(ScanSource source) {
    return source != ScanSource::JtagId && source != ScanSource::Bypass;
}

// OpenOCD's "0x1ef" with what it means as a PDI character.
std::string PdiValue(const std::string &text, bool pdi) {
    if (!pdi) {
        return text;
    }
    const std::uint64_t value = std::strtoull(text.c_str(), nullptr, 16);
    if (value == pdi::Empty) {
        return text + " (EMPTY)";
    }
    if (value == pdi::Delay) {
        return text + " (DELAY)";
    }
    return text + " (byte 0x" + Hex2(static_cast<unsigned>(value)) + ")";
}

// What the file compared before it stopped: the played SDRs with a TDO check up to the one
// that failed, and what the device answered to each.
struct Compared {
    std::set<std::uint32_t> FlashPages;
    std::set<std::uint32_t> EepromPages;
    std::map<std::uint32_t, std::uint8_t> Fuses;
    std::vector<std::uint8_t> Locks;
};

Compared ComparedScans(const PlayRecord &play, std::size_t end) {
    Compared compared;
    for (std::size_t i = 0; i < end && i < play.Scans.size(); ++i) {
        if (!play.Outline.Sdrs[i].ChecksTdo) {
            continue;
        }
        const ModelScan &scan = play.Scans[i];
        const auto byte = static_cast<std::uint8_t>(scan.Tdo);
        switch (scan.Source) {
        case ScanSource::Flash:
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
        default:
            break;
        }
    }
    return compared;
}

struct Written {
    std::set<std::uint32_t> FlashPages;
    std::set<std::uint32_t> EepromPages;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> Fuses;
    std::vector<std::uint8_t> Locks;
    int ChipErases = 0;
};

Written WrittenByModel(const std::vector<std::string> &writes) {
    Written written;
    for (const std::string &line : writes) {
        std::istringstream fields(line);
        std::string what;
        std::string number;
        std::string value;
        fields >> what >> number >> value;
        const auto n = static_cast<std::uint32_t>(std::strtoul(number.c_str(), nullptr, 0));
        if (what == model_protocol::FlashPageWritten) {
            written.FlashPages.insert(n);
        } else if (what == model_protocol::EepromPageWritten) {
            written.EepromPages.insert(n);
        } else if (what == model_protocol::FuseWritten) {
            written.Fuses.emplace_back(
                n, static_cast<std::uint8_t>(std::strtoul(value.c_str(), nullptr, 0)));
        } else if (what == model_protocol::LockWritten) {
            written.Locks.push_back(static_cast<std::uint8_t>(n));
        } else if (what == model_protocol::ChipErased) {
            ++written.ChipErases;
        }
    }
    return written;
}

std::string ByteList(const std::vector<std::uint8_t> &bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += (text.empty() ? "0x" : ", 0x") + Hex2(byte);
    }
    return text.empty() ? "none" : text;
}

template <typename Fuses> std::string FuseList(const Fuses &fuses) {
    std::string text;
    for (const auto &[n, byte] : fuses) {
        text += (text.empty() ? "" : ", ") + std::string("FUSEBYTE") + std::to_string(n) + " 0x" +
                Hex2(byte);
    }
    return text.empty() ? "none" : text;
}

std::string Quoted(const PlayRecord &play, std::uint32_t line) {
    const auto found = play.Lines.find(line);
    return found == play.Lines.end() ? std::string() : found->second;
}

void ReportMismatch(std::ostringstream &out, const PlayRecord &play, const TdoMismatch &mismatch,
                    std::size_t sdr) {
    out << "failed at line " << mismatch.Line << ": " << Quoted(play, mismatch.Line) << "\n";
    if (sdr >= play.Scans.size()) {
        out << "  the device returned " << mismatch.Read << ", the file expected " << mismatch.Want
            << " (mask " << mismatch.Mask << ")\n";
        return;
    }
    const ModelScan &scan = play.Scans[sdr];
    const bool pdi = FromPdi(scan.Source);
    out << "  checking " << DescribeSource(scan, play.Device) << ": the device returned "
        << PdiValue(mismatch.Read, pdi) << ", the file expected " << PdiValue(mismatch.Want, pdi)
        << " (mask " << mismatch.Mask << ")\n";
}

constexpr const char *UnplayedReasons[] = {
    "it follows another statement's ';' on its line, and OpenOCD plays only the first "
    "statement of a line",
    "it ends on the last line, which has no line end, and OpenOCD skips such a line",
    "no ';' ends it, so it is no statement a player runs",
};

// A file that OpenOCD plays only in part would leave a board short of what it means, with
// OpenOCD's word for success.
bool ReportUnplayed(std::ostringstream &out, const PlayRecord &play) {
    const OpenOcdVerdict &openocd = play.OpenOcd;
    if (const std::optional<UnplayedStatement> &unplayed = play.Outline.FirstUnplayed) {
        out << "not played: statement " << unplayed->Statement << " at line " << unplayed->Line
            << ": " << UnplayedReasons[static_cast<int>(unplayed->Why)] << "\n  "
            << Quoted(play, unplayed->Line) << "\n";
        return true;
    }
    if (openocd.Succeeded && openocd.Commands < play.Outline.Statements) {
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
    const SvfOutline &outline = play.Outline;
    const std::uint64_t cycles = outline.ScanTck + outline.WaitTck;
    const double seconds =
        static_cast<double>(cycles) / (static_cast<double>(play.TckKhz) * 1000.0) +
        outline.WaitSeconds;
    out << "play time: " << Seconds(seconds) << " at " << play.TckKhz << " kHz (" << cycles
        << " TCK: scans " << outline.ScanTck << ", RUNTEST waits " << outline.WaitTck;
    if (outline.WaitSeconds > 0) {
        out << "; timed RUNTEST waits " << Seconds(outline.WaitSeconds);
    }
    out << ")\n";
}

} // namespace

DryrunReport MakeReport(const PlayRecord &play) {
    std::ostringstream out;
    const OpenOcdVerdict &openocd = play.OpenOcd;
    const bool clean = openocd.Succeeded && !openocd.Mismatch && openocd.Errors.empty();
    out << "statements: " << play.Outline.Statements << "; OpenOCD: ";
    std::size_t failedSdr = play.Outline.Sdrs.size();
    if (clean) {
        out << "played " << openocd.Commands << " with no error\n";
    } else if (openocd.Mismatch) {
        out << "stopped at line " << openocd.Mismatch->Line << ", a TDO mismatch\n";
        for (std::size_t i = 0; i < play.Outline.Sdrs.size(); ++i) {
            if (play.Outline.Sdrs[i].Line == openocd.Mismatch->Line &&
                play.Outline.Sdrs[i].ChecksTdo) {
                failedSdr = i;
                break;
            }
        }
        ReportMismatch(out, play, *openocd.Mismatch, failedSdr);
    } else {
        out << "the play failed; it " << openocd.Ended << "\n";
    }
    for (const std::string &error : openocd.Errors) {
        out << "OpenOCD: " << error << "\n";
    }
    const bool unplayed = ReportUnplayed(out, play);
    ReportPlayTime(out, play);
    out << "device model: " << play.Device.Name << "\n";

    const Compared compared = ComparedScans(play, failedSdr);
    const Written written = WrittenByModel(play.Dump.Writes);
    const std::uint32_t firstBootPage = play.Device.AppSize / play.Device.PageSize;
    const auto bootPages = std::ranges::count_if(
        written.FlashPages, [&](std::uint32_t page) { return page >= firstBootPage; });
    if (written.ChipErases) {
        out << "chip erases: " << written.ChipErases << "\n";
    }
    out << "flash pages written: " << written.FlashPages.size() << " (application "
        << written.FlashPages.size() - bootPages << ", boot " << bootPages
        << "); verified: " << compared.FlashPages.size() << "\n";
    out << "EEPROM pages written: " << written.EepromPages.size()
        << "; verified: " << compared.EepromPages.size() << "\n";
    std::string held;
    for (std::size_t n = play.Dump.Fuses.size(); n-- > 0;) {
        held += Hex2(play.Dump.Fuses[n]);
    }
    out << "fuses written: " << FuseList(written.Fuses) << "; read: " << FuseList(compared.Fuses)
        << "; held: " << held << " (FUSE5 first)\n";
    out << "lock bits written: " << ByteList(written.Locks)
        << "; read: " << ByteList(compared.Locks) << "; held: " << Hex2(play.Dump.Lock) << "\n";
    out << "device: " << (play.Dump.ResetReleased ? "released from reset" : "still held in reset")
        << ", " << (play.Dump.PdiReleased ? "PDI released" : "PDI still selected") << "\n";
    for (const std::string &event : play.Dump.Events) {
        out << "unexpected: " << event << "\n";
    }
    if (play.Dump.Events.empty()) {
        out << "unexpected: nothing\n";
    }
    const bool passed = clean && !unplayed && play.Dump.Events.empty() && play.Dump.ResetReleased;
    out << "result: " << (passed ? "the file would succeed" : "the file would fail") << "\n";
    return {out.str(), passed};
}
