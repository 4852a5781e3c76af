// The chip erase: flash, EEPROM (unless EESAVE) and lock bits, and the checks that it is over.
#pragma once

#include "base/device.h"
#include "jtag/operations.h"
#include "sections/pdi.h"

namespace sections {

template <jtag::OperationSink Sink> void SendChipErase(Sink &out, const DeviceParams &device) {
    out(jtag::Comment{"Chip Erase"});
    pdi::SendNvmCommand(out, device, nvm::ChipErase);
    pdi::SendStore(out, device.NvmBase + nvm::ControlRegisterA, nvm::ExecuteCommand);
    // The chip erase runs from the device's internal oscillator, so its time does not shrink
    // with TCK: the wait is counted at the fastest TCK accepted, 50 MHz, where 25,000,000 TCK
    // are 500 ms. The datasheets give tens of ms for 128 KiB; twice that for the largest XMEGA
    // (256 KiB + 8 KiB of flash, 4 KiB of EEPROM) still leaves a margin of about five. Should
    // it be too short after all, the checks after it fail at their line.
    out(jtag::Wait{25000000, {"chip erase, 500ms @50MHz"}});

    // During the erase the PDI has no access to the NVM and NVMEN reads clear: it is set again
    // when the erase is over.
    out(jtag::BlankLine{});
    out(jtag::Comment{"Check PDI status: NVM access is back once the Chip Erase is over"});
    out(pdi::Scan(pdi::LdcsStatus, {"read PDI status"}));
    out(jtag::Wait{150});
    out(pdi::Check(pdi::NvmEnabled, pdi::WholeCharacter,
                   {"Chip Erase not over, NVM not available >> error", jtag::Gap::Tab},
                   jtag::HexCase::Upper, pdi::LdcsStatus));
    out(jtag::BlankLine{});
    out(jtag::Comment{" Read NVM Status"});
    pdi::SendAddressed(out, pdi::Lds, device.NvmBase + nvm::StatusRegister);
    out(jtag::Wait{150});
    // Only the busy bits count.
    out(pdi::Check(0x00, nvm::Busy | nvm::FlashBusy, {"Chip Erase busy >> error"},
                   jtag::HexCase::Lower));
    out(jtag::BlankLine{});
}

} // namespace sections
