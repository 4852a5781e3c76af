#include "base/device.h"

namespace {

std::string NameList(bool (*listed)(const DeviceParams &device)) {
    std::string names;
    for (const DeviceParams &device : Devices) {
        if (listed(device))
            names += (names.empty() ? "" : ", ") + std::string(device.Name);
    }
    return names;
}

} // namespace

std::string DeviceNameList() {
    return NameList(Supported);
}

std::string PartNameList() {
    return NameList([](const DeviceParams &) { return true; });
}
