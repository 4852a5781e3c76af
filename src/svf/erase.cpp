#include "base/xmega_pdi.h"
#include "svf/pdi.h"
#include "svf/sections.h"

#include <span>
#include <string_view>

namespace {

// The chip erase runs from the device's internal oscillator, so its time does not shrink with
// TCK: the wait is counted at the fastest TCK accepted, 50 MHz, where 25,000,000 TCK are
// 500 ms. The datasheets give tens of ms for 128 KiB; twice that for the largest XMEGA
// (256 KiB + 8 KiB of flash, 4 KiB of EEPROM) still leaves a margin of about five. Should it be
// too short after all, the checks after it fail at their line.
constexpr std::string_view EraseWait = "RUNTEST 25000000 TCK;\t\t//chip erase, 500ms @50MHz";

// During the erase the PDI has no access to the NVM and NVMEN reads clear: it is set again
// when the erase is over.
constexpr std::string_view CheckNvmAccess[] = {
    "",
    "//Check PDI status: NVM access is back once the Chip Erase is over",
    "SDR 9 TDI(180);\t\t//read PDI status",
    "RUNTEST 150 TCK;",
    "SDR 9 TDI(180) TDO(102) MASK(1FF);\t//Chip Erase not over, NVM not available >> error",
    "",
    "// Read NVM Status",
};

} // namespace

void WriteChipErase(SvfFile &file, const DeviceParams &device) {
    file.WriteLine("//Chip Erase");
    WriteNvmCommand(file, device, nvm::ChipErase);
    WritePdiStore(file, pdi::Sts, device.NvmBase + nvm::ControlRegisterA, nvm::ExecuteCommand);
    file.WriteLine(EraseWait);
    for (std::string_view line : CheckNvmAccess)
        file.WriteLine(line);
    WritePdiAddress(file, pdi::Lds, device.NvmBase + nvm::StatusRegister);
    file.WriteLine("RUNTEST 150 TCK;");
    // Only the busy bits count: NVMBUSY and FBUSY.
    file.WriteLine("SDR 9 TDI(0ff) TDO(000) MASK(0C0);\t\t//Chip Erase busy >> error");
    file.WriteLine("");
}
