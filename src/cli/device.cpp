/*
 * Fills the global device record with fixed values; until InitDeviceParams runs, its fields are
 * all zero.
 */
#include "cli/device.h"

DeviceParamsRecord DeviceParams;
bool BootPageFlag;

void InitDeviceParams() {
    DeviceParams = {
        .JtagId = 0x7974C03F,
        .AppStart = 0x00000000,
        .AppSize = 0x00020000,
        .BootStart = 0x00020000,
        .BootSize = 0x00002000,
        .PageSize = 0x00000200,
        .NvmBase = 0x01000000,
        .FlashBase = 0x00800000,
        .EepromBase = 0x008C0000,
        .FuseBase = 0x008F0020,
        .EepromSize = 0x800,
        .EepromPageSize = 0x20,
    };
    // Clears what an earlier programming walk may have left set.
    BootPageFlag = false;
}
