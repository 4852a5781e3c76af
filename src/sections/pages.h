// The paged memories, flash and EEPROM, and the user signature row, a page of its own: each
// page with data programmed whole, or read back and compared byte by byte.
#pragma once

#include "base/device.h"
#include "base/memory_image.h"
#include "jtag/operations.h"
#include "sections/pdi.h"

#include <cstdint>
#include <string_view>

namespace sections {

// A paged memory as the sections walk it: where it lives in PDI space, how its pages are
// erased, loaded and written, and what the file says while doing so.
struct PagedMemory {
    const DeviceParams &Device;
    const MemoryImage &Image;
    std::uint32_t Base;
    std::uint32_t PageSize;
    std::uint32_t PageCount;
    std::uint8_t EraseBufferCommand;
    std::uint8_t LoadBufferCommand;
    std::uint8_t WritePageCommand;
    // Pages from here on take their own command: the boot section's.
    std::uint32_t FirstBootPage;
    std::uint8_t WriteBootPageCommand;
    std::string_view EraseBufferTitle;
    std::string_view EraseBufferEnd;
    std::string_view LoadBufferTitle;
    jtag::Wait BufferLoadedWait;
    std::string_view WritePageTitle;
    jtag::Wait PageWriteWait;
    std::string_view VerifyTitle;
    std::uint8_t ReadCommand;
};

inline PagedMemory Flash(const DeviceParams &d, const MemoryImage &image) {
    return {
        .Device = d,
        .Image = image,
        .Base = d.FlashBase,
        .PageSize = d.PageSize,
        .PageCount = FlashSize(d) / d.PageSize,
        .EraseBufferCommand = nvm::EraseFlashBuffer,
        .LoadBufferCommand = nvm::LoadFlashBuffer,
        .WritePageCommand = nvm::WriteApplicationPage,
        .FirstBootPage = d.AppSize / d.PageSize,
        .WriteBootPageCommand = nvm::WriteBootPage,
        .EraseBufferTitle = "Erase Flash Page Buffer",
        .EraseBufferEnd = "Erase Flash Page Buffer - END",
        .LoadBufferTitle = "Load Flash Page Buffer",
        .BufferLoadedWait = {100, {"lehet, hogy nem kell majd"}},
        .WritePageTitle = "Erase & Write Application Page",
        .PageWriteWait = {400000, {"page write kb. 12ms @5MHz"}},
        .VerifyTitle = "Verify Flash",
        .ReadCommand = nvm::ReadNvm,
    };
}

inline PagedMemory Eeprom(const DeviceParams &d, const MemoryImage &image) {
    const std::uint32_t pageCount = d.EepromSize / d.EepromPageSize;
    return {
        .Device = d,
        .Image = image,
        .Base = d.EepromBase,
        .PageSize = d.EepromPageSize,
        .PageCount = pageCount,
        .EraseBufferCommand = nvm::EraseEepromBuffer,
        .LoadBufferCommand = nvm::LoadEepromBuffer,
        .WritePageCommand = nvm::WriteEepromPage,
        .FirstBootPage = pageCount, // none: EEPROM has no boot section
        .WriteBootPageCommand = nvm::WriteEepromPage,
        .EraseBufferTitle = "Erase EEPROM Page Buffer",
        .EraseBufferEnd = "Erase EEPROM Page Buffer - END",
        .LoadBufferTitle = "Load EEPROM Page Buffer",
        .BufferLoadedWait = {100},
        .WritePageTitle = "Erase & Write EEPROM Page",
        .PageWriteWait = {400000},
        .VerifyTitle = "Verify EEPROM",
        .ReadCommand = nvm::ReadNvm,
    };
}

// One flash page long, loaded through the flash page buffer at its own addresses and written
// with a command that does not erase it.
inline PagedMemory UserSignatureRow(const DeviceParams &d, const MemoryImage &image) {
    return {
        .Device = d,
        .Image = image,
        .Base = d.UserSignatureBase,
        .PageSize = UserSignatureSize(d),
        .PageCount = 1,
        .EraseBufferCommand = nvm::EraseFlashBuffer,
        .LoadBufferCommand = nvm::LoadFlashBuffer,
        .WritePageCommand = nvm::WriteUserSignature,
        .FirstBootPage = 1, // none
        .WriteBootPageCommand = nvm::WriteUserSignature,
        .EraseBufferTitle = "Erase Flash Page Buffer",
        .EraseBufferEnd = "Erase Flash Page Buffer - END",
        .LoadBufferTitle = "Load Flash Page Buffer",
        .BufferLoadedWait = {100},
        .WritePageTitle = "Write User Signature Row",
        .PageWriteWait = {400000},
        .VerifyTitle = "Verify User Signature Row",
        .ReadCommand = nvm::ReadUserSignature,
    };
}

namespace page_detail {

using jtag::Gap;

// A REPEAT count is one less than the number of times the next instruction runs.
template <jtag::OperationSink Sink> void SendRepeatPage(Sink &out, const PagedMemory &memory) {
    const std::uint32_t count = memory.PageSize - 1;
    out(jtag::Comment{"Set Repeat"});
    out(pdi::Scan(pdi::Repeat, {"REPEAT", Gap::ThreeBlanks}));
    out(pdi::Scan(static_cast<std::uint8_t>(count)));
    out(pdi::Scan(static_cast<std::uint8_t>(count >> 8), {"(CNT = Count-1)", Gap::ThreeBlanks}));
}

// A page write starts on a store into the page; the byte itself is not kept.
template <jtag::OperationSink Sink> void SendPageTrigger(Sink &out, std::uint32_t address) {
    pdi::SendAddressed(out, pdi::StPointer, address);
    out(jtag::Wait{10});
    out(pdi::Scan(pdi::StThroughPointer, {"st PTR++,0x55", Gap::Tab}));
    out(pdi::Scan(0x55));
}

// After the write's wait: a controller still busy, or a buffer still loaded because the write
// was refused, fails here.
template <jtag::OperationSink Sink> void SendStatusCheck(Sink &out, const DeviceParams &device) {
    out(jtag::BlankLine{});
    out(jtag::Comment{" Read NVM Status"});
    pdi::SendAddressed(out, pdi::Lds, device.NvmBase + nvm::StatusRegister);
    out(pdi::Check(0x00, pdi::WholeCharacter, {"NVM status"}, jtag::HexCase::Lower));
    out(jtag::BlankLine{});
}

// The whole page goes into the buffer, unset bytes as 0xFF, because the write replaces the
// whole page.
template <jtag::OperationSink Sink>
void SendPageProgramming(Sink &out, const PagedMemory &memory, std::uint32_t page) {
    const DeviceParams &device = memory.Device;
    const std::uint32_t offset = page * memory.PageSize;
    const std::uint32_t address = memory.Base + offset;

    out(jtag::Comment{memory.EraseBufferTitle});
    pdi::SendNvmCommand(out, device, memory.EraseBufferCommand);
    pdi::SendStore(out, device.NvmBase + nvm::ControlRegisterA, nvm::ExecuteCommand);
    out(jtag::Wait{100});
    out(jtag::Comment{memory.EraseBufferEnd});
    out(jtag::BlankLine{});
    out(jtag::Comment{memory.LoadBufferTitle});
    pdi::SendNvmCommand(out, device, memory.LoadBufferCommand);
    out(jtag::Wait{10});
    out(jtag::Comment{"Start Page Loading"});
    pdi::SendAddressed(out, pdi::StPointer, address);
    out(jtag::Wait{10});
    out(jtag::BlankLine{});
    SendRepeatPage(out, memory);
    out(pdi::Scan(pdi::StThroughPointer, {"St [PTR++], data", Gap::ThreeBlanks}));

    // Through locals: the compiler cannot tell that the file's bytes are not the record's.
    const std::uint8_t *data = memory.Image.Data + offset;
    for (const std::uint8_t *end = data + memory.PageSize; data != end; ++data)
        out(pdi::Scan(*data));

    out(memory.BufferLoadedWait);
    out(jtag::BlankLine{});
    out(jtag::Comment{memory.WritePageTitle});
    pdi::SendNvmCommand(out, device,
                        page < memory.FirstBootPage ? memory.WritePageCommand
                                                    : memory.WriteBootPageCommand);
    out(jtag::Wait{10});
    SendPageTrigger(out, address);
    out(memory.PageWriteWait);
    SendStatusCheck(out, device);
    out(jtag::BlankLine{});
}

template <jtag::OperationSink Sink>
void SendPageVerification(Sink &out, const PagedMemory &memory, std::uint32_t page) {
    const std::uint32_t offset = page * memory.PageSize;
    out(jtag::BlankLine{});
    pdi::SendAddressed(out, pdi::StPointer, memory.Base + offset);
    out(jtag::Wait{10});
    SendRepeatPage(out, memory);
    out(pdi::Scan(pdi::LdThroughPointer, {"LD [PTR++]", Gap::ThreeBlanks}));
    const std::uint8_t *data = memory.Image.Data + offset;
    for (const std::uint8_t *end = data + memory.PageSize; data != end; ++data) {
        // Time for the device to put the next byte out before the scan reads it.
        out(jtag::Wait{25});
        out(pdi::Check(*data));
    }
    out(jtag::BlankLine{});
}

inline bool PageHasData(const PagedMemory &memory, std::uint32_t page) {
    return ImageHasData(memory.Image, page * memory.PageSize, memory.PageSize);
}

} // namespace page_detail

template <jtag::OperationSink Sink> void SendProgramming(Sink &out, const PagedMemory &memory) {
    for (std::uint32_t page = 0; page < memory.PageCount; ++page) {
        if (page_detail::PageHasData(memory, page))
            page_detail::SendPageProgramming(out, memory, page);
    }
}

// The row has no erase-and-write command: a store anywhere in it erases it first, and a slow
// erase fails at its own status check rather than leave the write's commands lost.
template <jtag::OperationSink Sink>
void SendUserSignatureProgramming(Sink &out, const PagedMemory &row) {
    out(jtag::Comment{"Erase User Signature Row"});
    pdi::SendNvmCommand(out, row.Device, nvm::EraseUserSignature);
    out(jtag::Wait{10});
    page_detail::SendPageTrigger(out, row.Base);
    out(row.PageWriteWait);
    page_detail::SendStatusCheck(out, row.Device);
    page_detail::SendPageProgramming(out, row, 0);
}

// The read command stays in force for every read that follows, so it is sent once.
template <jtag::OperationSink Sink> void SendVerification(Sink &out, const PagedMemory &memory) {
    out(jtag::Comment{memory.VerifyTitle});
    pdi::SendNvmCommand(out, memory.Device, memory.ReadCommand);
    for (std::uint32_t page = 0; page < memory.PageCount; ++page) {
        if (page_detail::PageHasData(memory, page))
            page_detail::SendPageVerification(out, memory, page);
    }
}

} // namespace sections
