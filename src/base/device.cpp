#include "base/device.h"

std::string DeviceNameList() {
    std::string names;
    for (const DeviceParams &device : Devices) {
        if (Supported(device))
            names += (names.empty() ? "" : ", ") + std::string(device.Name);
    }
    return names;
}
