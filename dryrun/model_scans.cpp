#include "model_scans.h"

#include "base/hex_digits.h"
#include "base/xmega_pdi.h"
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
    {model_protocol::NvmRegisterSource, ScanSource::NvmRegister},
    {model_protocol::UnmappedSource, ScanSource::Unmapped},
};

// One line, "BITS TDI TDO SOURCE [NUMBER]"; false for anything else.
bool ParseScan(const std::string &line, unsigned &bits, std::uint64_t &tdi, ModelScan &scan) {
    char *end = nullptr;
    bits = static_cast<unsigned>(std::strtoul(line.c_str(), &end, 10));
    tdi = std::strtoull(end, &end, 16);
    scan.Tdo = std::strtoull(end, &end, 16);
    if (*end != ' ') {
        return false;
    }
    const std::string_view rest(end + 1);
    const std::string_view name = rest.substr(0, rest.find(' '));
    const auto known = std::ranges::find(SourceNames, name, &SourceName::Name);
    if (known == std::end(SourceNames))
        return false;
    scan.Source = known->Source;
    scan.Number = name.size() < rest.size()
                      ? static_cast<std::uint32_t>(
                            std::strtoul(std::string(rest.substr(name.size())).c_str(), nullptr, 0))
                      : 0;
    return true;
}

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

std::optional<std::vector<ModelScan>> ScansOfFile(std::string_view log) {
    std::vector<ModelScan> scans;
    bool marked = false;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        if (end == std::string_view::npos) {
            end = log.size();
        }
        unsigned bits = 0;
        std::uint64_t tdi = 0;
        ModelScan scan{};
        const bool parsed = ParseScan(std::string(log.substr(start, end - start)), bits, tdi, scan);
        start = end + 1;
        if (!parsed) {
            continue;
        }
        if (marked) {
            scans.push_back(scan);
        } else {
            marked = IsMarker(bits, tdi);
        }
    }
    if (!marked) {
        return std::nullopt;
    }
    return scans;
}

std::string DescribeSource(const ModelScan &scan, const DeviceParams &device) {
    switch (scan.Source) {
    case ScanSource::JtagId:
        return "the JTAG ID";
    case ScanSource::Bypass:
        return "the BYPASS register (the instruction was neither IDCODE nor PDICOM)";
    case ScanSource::PdiEmpty:
        return "PDI EMPTY (the PDI was listening, with no answer to send)";
    case ScanSource::PdiDelay:
        return "PDI DELAY (the answer was not ready yet)";
    case ScanSource::PdiRegister:
        return scan.Number == pdi::StatusRegister
                   ? "the PDI STATUS register (NVMEN: the NVM key was accepted)"
               : scan.Number == pdi::ResetRegister
                   ? "the PDI RESET register (0x01: the device is held in reset)"
                   : "PDI control register " + std::to_string(scan.Number);
    case ScanSource::PdiPointer:
        return "the PDI pointer register";
    case ScanSource::Flash:
        return "flash byte at " + HexNumber(scan.Number, 5) + " (page " +
               std::to_string(scan.Number / device.PageSize) + ")";
    case ScanSource::Eeprom:
        return "EEPROM byte at " + HexNumber(scan.Number, 3) + " (page " +
               std::to_string(scan.Number / device.EepromPageSize) + ")";
    case ScanSource::Fuse:
        return "FUSEBYTE" + std::to_string(scan.Number);
    case ScanSource::Lock:
        return "the lock bits";
    case ScanSource::NvmRegister:
        return scan.Number == nvm::StatusRegister
                   ? "the NVM STATUS register (a page or fuse write still running shows NVMBUSY)"
                   : "NVM controller register at " + HexNumber(device.NvmBase + scan.Number, 8);
    default:
        return "PDI address " + HexNumber(scan.Number, 8) + ", which the model does not map";
    }
}
