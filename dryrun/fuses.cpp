/*
 * Names, parses and defaults a device's fuse bytes, with the protocol choosing between megaAVR
 * wording and numbered FUSEBYTEs. Vectors run lowest fuse first while text runs highest first, so
 * the highest index, FuseBytes - 1, is the one FuseOrder names.
 */
#include "fuses.h"

#include "base/hex_digits.h"
#include "base/megaavr_jtag.h"

namespace {

bool MegaAvr(const DeviceParams &device) {
    return device.Interface == Protocol::MegaAvrJtag;
}

} // namespace

std::string FuseName(const DeviceParams &device, std::uint32_t fuse) {
    if (MegaAvr(device))
        return std::string(megaavr_jtag::FuseNames[fuse]) + " fuse";
    return "FUSEBYTE" + std::to_string(fuse);
}

std::string FuseOrder(const DeviceParams &device) {
    if (MegaAvr(device))
        return FuseName(device, device.FuseBytes - 1) + " first";
    return "FUSE" + std::to_string(device.FuseBytes - 1) + " first";
}

bool ReadFuseText(std::string_view text, const DeviceParams &device,
                  std::vector<std::uint8_t> &fuses, std::string &problem) {
    fuses.assign(device.FuseBytes, 0xFF);
    // The length is tested first, so the parser only sees two digits for each fuse byte.
    const bool read = text.size() == 2 * fuses.size() && ParseHexBytesHighestFirst(text, fuses);
    if (!read) {
        // Indexed by FuseBytes: 2 gives "four", 3 "six", 6 "twelve". A device with another count
        // needs its own entry.
        constexpr std::string_view Counts[] = {"", "", "four", "six", "", "", "twelve"};
        problem = "bad value for --fuses: " + std::string(text) + " (" +
                  std::string(Counts[device.FuseBytes]) + " hex digits, " + FuseOrder(device) + ")";
    }
    return read;
}

std::vector<std::uint8_t> UntouchedFuses(const DeviceParams &device) {
    std::vector<std::uint8_t> fuses(device.FuseBytes, 0xFF);
    // A programmed fuse bit reads 0, so JTAGEN is cleared, not set.
    if (MegaAvr(device))
        fuses[megaavr_jtag::HighFuse] &= static_cast<std::uint8_t>(~megaavr_jtag::JtagEnableBit);
    return fuses;
}
