/*
 * Reads SVF text back into the operations it spells and supplies kept texts, descriptions and
 * sample images for tests. ReadSvfText cuts the text at CR LF and hands lines to ReadLine, which
 * leaves statements to ReadStatement and its LineReader; a line that fits no operation becomes a
 * test failure. AsSpelled removes from an operation what its text cannot show, so that it can be
 * compared with one read back. SampleJob owns the images that its sections point to.
 */
#include "operations_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>

namespace {

using jtag::HexCase;

constexpr std::string_view SettledRemark =
    "the checks above must pass before anything below is sent";

// A reader of one line that says where it failed.
struct LineReader {
    std::string_view Rest;
    // Once set it stays set, and Take and TakeIf then match nothing. ReadStatement can therefore
    // chain reads without checking each one, because ReadLine looks at the flag at the end.
    bool Failed = false;

    bool Take(std::string_view expected) {
        if (Failed || !Rest.starts_with(expected))
            return Failed = true, false;
        Rest.remove_prefix(expected.size());
        return true;
    }
    bool TakeIf(std::string_view expected) {
        if (Failed || !Rest.starts_with(expected))
            return false;
        Rest.remove_prefix(expected.size());
        return true;
    }
    std::uint32_t Decimal() {
        std::uint32_t value = 0;
        // from_chars takes no sign or leading blank here. It leaves value at 0 when no digit is
        // found or the number exceeds 32 bits, and both fail the line.
        const auto [end, error] = std::from_chars(Rest.data(), Rest.data() + Rest.size(), value);
        if (error != std::errc() || end == Rest.data())
            Failed = true;
        Rest.remove_prefix(static_cast<std::size_t>(end - Rest.data()));
        return value;
    }
    // Exactly as many hex digits as `bits` take, all letters in one case (upper when none).
    std::uint32_t Hex(unsigned bits, HexCase &hexCase) {
        // Rounded up to whole digits: 9 bits take 3, and the check of value >> bits below lets
        // 0x1FF pass but refuses 0x200.
        const std::size_t digits = (bits + 3) / 4;
        std::uint64_t value = 0;
        bool lower = false, upper = false;
        for (std::size_t i = 0; i < digits; ++i) {
            // Past the end of the line a NUL is used, which is no digit, so a short value fails
            // before remove_prefix could cut more than Rest holds.
            const char c = i < Rest.size() ? Rest[i] : '\0';
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10, lower = true;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10, upper = true;
            if (digit < 0)
                return Failed = true, 0;
            value = value << 4 | static_cast<unsigned>(digit);
        }
        if ((lower && upper) || value >> bits != 0)
            Failed = true;
        hexCase = lower ? HexCase::Lower : HexCase::Upper;
        Rest.remove_prefix(digits);
        return static_cast<std::uint32_t>(value);
    }
    // For the values whose case is not handed back, the TDI of an IR scan and the TDO of a DR
    // scan: a lower-case letter fails the line instead of going unnoticed.
    std::uint32_t Hex(unsigned bits) {
        HexCase hexCase = HexCase::Upper;
        const std::uint32_t value = Hex(bits, hexCase);
        if (hexCase != HexCase::Upper)
            Failed = true;
        return value;
    }
    jtag::TapState State() {
        if (TakeIf("RESET"))
            return jtag::TapState::Reset;
        if (!Take("IDLE"))
            return {};
        return jtag::TapState::Idle;
    }
    // After the statement's ';': nothing, or a remark set apart in one of the four ways.
    jtag::Note Remark() {
        if (Failed || Rest.empty())
            return {};
        jtag::Note note;
        // A longer gap must come before the shorter one it begins with. With one tab tried first,
        // two tabs would leave a tab before the slashes and the remark would fail.
        const std::pair<std::string_view, jtag::Gap> gaps[] = {{"\t\t", jtag::Gap::TwoTabs},
                                                               {"\t", jtag::Gap::Tab},
                                                               {"    ", jtag::Gap::FourBlanks},
                                                               {"   ", jtag::Gap::ThreeBlanks}};
        for (const auto &[text, gap] : gaps) {
            if (TakeIf(text)) {
                note.Before = gap;
                break;
            }
        }
        // A remark without text fails, because callers take an empty Text to mean that there is no
        // remark.
        if (!Take("//") || Rest.empty())
            return Failed = true, note;
        note.Text = Rest;
        Rest = {};
        return note;
    }
};

std::optional<Operation> ReadStatement(LineReader &line) {
    if (line.TakeIf("TRST OFF;")) {
        // The remark decides between two operations: none gives TrstOff, and SettledRemark after
        // two tabs gives ChecksSettled. Other remarks are refused. A malformed one may also come
        // back with empty Text, but Failed is then set and ReadLine drops the result.
        const jtag::Note remark = line.Remark();
        if (remark.Text.empty())
            return jtag::TrstOff{};
        if (remark != jtag::Note{SettledRemark, jtag::Gap::TwoTabs})
            return std::nullopt;
        return jtag::ChecksSettled{};
    }
    if (line.TakeIf("ENDIR IDLE;"))
        return jtag::IrScansEndInIdle{};
    if (line.TakeIf("ENDDR IDLE;"))
        return jtag::DrScansEndInIdle{};
    if (line.TakeIf("STATE ")) {
        const jtag::GoToState state = {line.State()};
        return line.Take(";") ? std::optional<Operation>(state) : std::nullopt;
    }
    if (line.TakeIf("RUNTEST ")) {
        jtag::Wait wait = {line.Decimal()};
        line.Take(" TCK;");
        wait.Remark = line.Remark();
        return wait;
    }
    if (line.TakeIf("SIR ")) {
        jtag::IrScan scan{};
        scan.Bits = static_cast<std::uint8_t>(line.Decimal());
        line.Take(" TDI(");
        scan.Tdi = line.Hex(scan.Bits);
        line.Take(");");
        return scan;
    }
    if (line.TakeIf("SDR ")) {
        jtag::DrScan scan{};
        scan.Bits = static_cast<std::uint8_t>(line.Decimal());
        line.Take(" TDI(");
        scan.Tdi = line.Hex(scan.Bits, scan.TdiCase);
        if (line.TakeIf(") TDO(")) {
            scan.Tdo = line.Hex(scan.Bits);
            line.Take(") MASK(");
            scan.Mask = line.Hex(scan.Bits, scan.MaskCase);
            // A scan that compares nothing is written without TDO and MASK.
            if (scan.Mask == 0)
                return std::nullopt;
        }
        line.Take(");");
        scan.Remark = line.Remark();
        return scan;
    }
    return std::nullopt;
}

std::optional<Operation> ReadLine(std::string_view text) {
    if (text.empty())
        return jtag::BlankLine{};
    if (text.starts_with("//"))
        return jtag::Comment{text.substr(2)};
    LineReader line{text};
    std::optional<Operation> operation = ReadStatement(line);
    // ReadStatement may return an operation even after a failed read or with text left over, so
    // both are checked here.
    if (line.Failed || !line.Rest.empty())
        return std::nullopt;
    return operation;
}

bool HasLetter(std::uint32_t value, unsigned bits) {
    // Looks only at the digits a value of this width is written with: 12 bits give shifts 0, 4 and
    // 8, and 0x1A2 has its letter at shift 4.
    for (unsigned shift = 0; shift < bits; shift += 4) {
        if (((value >> shift) & 0xF) >= 10)
            return true;
    }
    return false;
}

} // namespace

std::string_view Recorder::Keep(std::string_view text) {
    if (text.empty())
        return {};
    // Each text gets its own heap string, so views returned earlier stay valid when texts_ grows.
    // Short strings stored directly in the vector would take their characters along when moved.
    texts_.push_back(std::make_unique<std::string>(text));
    return *texts_.back();
}

std::vector<Operation> ReadSvfText(std::string_view text) {
    std::vector<Operation> operations;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        ++number;
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            // Without CR LF there is no next line to go to, so reading stops. A line that spells
            // no operation is reported and skipped instead, so one run shows further bad lines
            // too.
            ADD_FAILURE() << "line " << number << " has no CR LF";
            break;
        }
        const std::string_view line = text.substr(start, end - start);
        start = end + 2;
        // The four lines of one operation.
        constexpr std::string_view ChainRest = "HDR 0;\r\nTIR 0;\r\nTDR 0;\r\n";
        // The four lines count only together; a lone HIR 0; goes on to ReadLine and is reported.
        // The extra 3 keeps line numbers in later failures right.
        if (line == "HIR 0;" && text.substr(start).starts_with(ChainRest)) {
            start += ChainRest.size();
            number += 3;
            operations.push_back(jtag::AloneOnChain{});
            continue;
        }
        const std::optional<Operation> operation = ReadLine(line);
        if (!operation) {
            ADD_FAILURE() << "line " << number << " spells no operation: " << line;
            continue;
        }
        operations.push_back(*operation);
    }
    return operations;
}

// Digits alone show no letter case, and the reader then gives Upper. An 8-bit Tdi of 0x12 marked
// Lower is spelled 12 and reads back as Upper, so its mark is changed; 0x1A keeps it. TDI and mask
// are treated separately.
Operation AsSpelled(const Operation &operation) {
    const auto *scan = std::get_if<jtag::DrScan>(&operation);
    if (!scan)
        return operation;
    jtag::DrScan spelled = *scan;
    if (!HasLetter(spelled.Tdi, spelled.Bits))
        spelled.TdiCase = HexCase::Upper;
    if (!HasLetter(spelled.Mask, spelled.Bits))
        spelled.MaskCase = HexCase::Upper;
    return spelled;
}

std::string Describe(const Operation &operation) {
    // Indexed by operation.index(), so the names must stand in the order of the alternatives in
    // Operation, with one for each.
    constexpr const char *Names[] = {"IR scan",
                                     "DR scan",
                                     "wait",
                                     "state",
                                     "IR scans end in Idle",
                                     "DR scans end in Idle",
                                     "chain",
                                     "TRST off",
                                     "settled",
                                     "comment",
                                     "blank line"};
    std::ostringstream text;
    text << Names[operation.index()] << std::hex << std::showbase;
    const auto note = [&](const jtag::Note &remark) {
        if (!remark.Text.empty())
            text << " gap " << static_cast<int>(remark.Before) << " //" << remark.Text;
    };
    const auto lower = [](HexCase hexCase) { return hexCase == HexCase::Lower ? " (lower)" : ""; };
    std::visit(
        [&](const auto &record) {
            using Record = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<Record, jtag::IrScan>) {
                // The plus makes an int of the 8-bit width, which would otherwise print as a
                // character. Number bases stick to a stream, so hex is set again after the decimal
                // width.
                text << " " << std::dec << +record.Bits << std::hex << " " << record.Tdi;
            } else if constexpr (std::is_same_v<Record, jtag::DrScan>) {
                text << " " << std::dec << +record.Bits << std::hex << " TDI " << record.Tdi
                     << lower(record.TdiCase) << " TDO " << record.Tdo << " mask " << record.Mask
                     << lower(record.MaskCase);
                note(record.Remark);
            } else if constexpr (std::is_same_v<Record, jtag::Wait>) {
                text << " " << std::dec << record.Tck;
                note(record.Remark);
            } else if constexpr (requires { record.State; }) {
                text << " " << static_cast<int>(record.State);
            } else if constexpr (std::is_same_v<Record, jtag::Comment>) {
                text << " " << record.Text;
            }
        },
        operation);
    return text.str();
}

SampleJob::SampleJob(const DeviceParams &device, bool everyPage) {
    std::fill(std::begin(flash_->Data), std::end(flash_->Data), 0xFF);
    std::fill(std::begin(eeprom_->Data), std::end(eeprom_->Data), 0xFF);
    for (std::uint32_t address : {0x0000u, 0x0001u, device.AppSize + 3}) {
        flash_->Data[address] = static_cast<std::uint8_t>(address * 37 + 5);
        flash_->Used[address] = 1;
    }
    for (std::uint32_t address = 0; everyPage && address < FlashSize(device); ++address) {
        // address * 7 alone would repeat every 256 bytes. The added address / 251 makes such
        // blocks differ: address 0 holds 0, while 256 gives 1792 + 1, cut to 1. The loop also
        // overwrites the three bytes set above.
        flash_->Data[address] = static_cast<std::uint8_t>(address * 7 + address / 251);
        flash_->Used[address] = 1;
    }
    eeprom_->Data[40] = 0xA5;
    eeprom_->Used[40] = 1;
    std::fill(std::begin(row_->Data), std::end(row_->Data), 0xFF);
    // A megaAVR has no row, and run control gives it none.
    if (const std::uint32_t size = UserSignatureSize(device); size > 0) {
        row_->Data[size - 1] = 0x5A;
        row_->Used[size - 1] = 1;
    } else {
        // Sections then passes null for both user signature entries.
        row_.reset();
    }
}

// The result points into this SampleJob, which must outlive it. Programming and verifying share
// one image per memory, so a verify expects just what was programmed.
JobSections SampleJob::Sections(bool everything) const {
    if (!everything)
        return {};
    return {.CheckJtagId = true,
            .ChipErase = true,
            .ProgramFlash = flash_.get(),
            .VerifyFlash = flash_.get(),
            .ProgramEeprom = eeprom_.get(),
            .VerifyEeprom = eeprom_.get(),
            .ProgramUserSignature = row_.get(),
            .VerifyUserSignature = row_.get(),
            .ProgramFuses = &fuses_,
            .VerifyFuses = &fuses_,
            .ProgramLock = &lock_,
            .VerifyLock = &lock_};
}
