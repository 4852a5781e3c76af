/*
 * Joins the device table's names into one comma-separated string.
 */
#include "base/device.h"

std::string DeviceNameList() {
    std::string names;
    for (const DeviceParams &device : Devices)
        names += (names.empty() ? "" : ", ") + std::string(device.Name);
    return names;
}
