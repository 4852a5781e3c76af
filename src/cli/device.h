// The one supported device.
#pragma once

#include <cstdint>

struct DeviceParamsRecord {
    std::uint32_t JtagId;
    std::uint32_t AppStart;
    std::uint32_t AppSize;
    std::uint32_t BootStart;
    std::uint32_t BootSize;
    std::uint32_t PageSize;
    std::uint32_t NvmBase;
    std::uint32_t FlashBase;
    std::uint32_t EepromBase;
    std::uint32_t FuseBase;
    std::uint32_t EepromSize;
    std::uint32_t EepromPageSize;
};

extern DeviceParamsRecord DeviceParams;

// Set by the flash programming walk once it reaches the boot section.
extern bool BootPageFlag;

void InitDeviceParams();
