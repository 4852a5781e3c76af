// A device's fuse bytes as the dry run reads and shows them: an XMEGA's FUSEBYTE0 to 5, a
// megaAVR's low, high and (on most) extended fuse.
#pragma once

#include "base/device.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "FUSEBYTE2", or "low fuse", "high fuse", "extended fuse".
std::string FuseName(const DeviceParams &device, std::uint32_t fuse);

// How the report and --fuses order them, highest first: "FUSE5 first", "extended fuse first".
std::string FuseOrder(const DeviceParams &device);

// The fuses as tolvane's -f gives them, two hex digits a fuse byte, highest first, into the
// device's fuse bytes, lowest first; false with the one line that says what it must be.
bool ReadFuseText(std::string_view text, const DeviceParams &device,
                  std::vector<std::uint8_t> &fuses, std::string &problem);

// The fuses of a device no file has touched: all 0xFF, but a megaAVR's JTAGEN programmed, as
// the part could not be reached through its JTAG port otherwise.
std::vector<std::uint8_t> UntouchedFuses(const DeviceParams &device);
