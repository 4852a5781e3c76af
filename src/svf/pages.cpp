/*
 * Writes the SVF lines that program flash and EEPROM page by page and that read the pages back for
 * comparison. Each exported function builds a PagedMemory, by Flash or Eeprom, and hands it to one
 * of two page loops, so both memories share the same code and differ only in the record's values.
 * Programming and verification pick their pages by the same test, and a page without data gets no
 * lines in either. The lines assume an open PDI session with access to the NVM, and their order is
 * the order in which the device gets them.
 */
#include "base/xmega_pdi.h"
#include "svf/pdi.h"
#include "svf/sections.h"

namespace {

// TDI sends the idle byte 0xFF, whose eight ones give parity 0, while the device's answer comes
// out. The mask covers all nine bits, so the parity bit is compared too: 0x01 is expected as 101.
constexpr auto CompareLines = MakePdiLineTable("SDR 9 TDI(0FF) TDO(XXX) MASK(1FF);");

// A paged memory as the sections walk it: where it lives in PDI space, how its pages are
// erased, loaded and written, and what the file says while doing so.
struct PagedMemory {
    // References, not copies: the device and the image must outlive the record, which here lives
    // only for one call.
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
    std::string_view BufferLoadedWait;
    std::string_view WritePageTitle;
    std::string_view PageWriteWait;
    std::string_view VerifyTitle;
};

PagedMemory Flash(const DeviceParams &d, const MemoryImage &image) {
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
        .EraseBufferTitle = "//Erase Flash Page Buffer",
        .EraseBufferEnd = "//Erase Flash Page Buffer - END",
        .LoadBufferTitle = "//Load Flash Page Buffer",
        .BufferLoadedWait = "RUNTEST 100 TCK;\t\t//lehet, hogy nem kell majd",
        .WritePageTitle = "//Erase & Write Application Page",
        .PageWriteWait = "RUNTEST 400000 TCK;\t\t//page write kb. 12ms @5MHz",
        .VerifyTitle = "//Verify Flash",
    };
}

PagedMemory Eeprom(const DeviceParams &d, const MemoryImage &image) {
    // With 2048 bytes in pages of 32 this gives 64, and pages 0 to 63 all stay below
    // FirstBootPage.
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
        .EraseBufferTitle = "//Erase EEPROM Page Buffer",
        .EraseBufferEnd = "//Erase EEPROM Page Buffer - END",
        .LoadBufferTitle = "//Load EEPROM Page Buffer",
        .BufferLoadedWait = "RUNTEST 100 TCK;",
        .WritePageTitle = "//Erase & Write EEPROM Page",
        .PageWriteWait = "RUNTEST 400000 TCK;",
        .VerifyTitle = "//Verify EEPROM",
    };
}

// A REPEAT count is one less than the number of times the next instruction runs.
void WriteRepeatPage(SvfFile &file, const PagedMemory &memory) {
    // The count goes out as two bytes, low first: a 512-byte page gives 511, 0x1FF, sent as FF and
    // then 01. PageSize must be from 1 to 65536 to fit.
    const std::uint32_t count = memory.PageSize - 1;
    file.WriteLine("//Set Repeat");
    file.WriteLine("SDR 9 TDI(1A1);   //REPEAT");
    WritePdiByte(file, static_cast<std::uint8_t>(count));
    file.WriteLine({"SDR 9 TDI(", PdiCharText(static_cast<std::uint8_t>(count >> 8)),
                    ");   //(CNT = Count-1)"});
}

// The whole page goes into the buffer, unset bytes as 0xFF, because the write replaces the
// whole page.
void WritePageProgramming(SvfFile &file, const PagedMemory &memory, std::uint32_t page) {
    const std::uint32_t offset = page * memory.PageSize;
    const std::uint32_t address = memory.Base + offset;

    file.WriteLine(memory.EraseBufferTitle);
    WriteNvmCommand(file, memory.Device, memory.EraseBufferCommand);
    // This command is started through control register A, unlike the load and page write commands
    // below, which act on stores through the pointer.
    WritePdiStore(file, pdi::Sts, memory.Device.NvmBase + nvm::ControlRegisterA,
                  nvm::ExecuteCommand);
    file.WriteLine("RUNTEST 100 TCK;");
    file.WriteLine(memory.EraseBufferEnd);
    file.WriteLine("");
    file.WriteLine(memory.LoadBufferTitle);
    WriteNvmCommand(file, memory.Device, memory.LoadBufferCommand);
    file.WriteLine("RUNTEST 10 TCK;");
    file.WriteLine("//Start Page Loading");
    WritePdiAddress(file, pdi::StPointer, address);
    file.WriteLine("RUNTEST 10 TCK;");
    file.WriteLine("");
    WriteRepeatPage(file, memory);
    file.WriteLine("SDR 9 TDI(164);   //St [PTR++], data");

    // Exactly PageSize bytes must follow, matching the repeat count; with fewer, the device would
    // take the next instruction's characters as data.
    for (std::uint32_t i = 0; i < memory.PageSize; ++i)
        WritePdiByte(file, memory.Image.Data[offset + i]);

    file.WriteLine(memory.BufferLoadedWait);
    file.WriteLine("");
    file.WriteLine(memory.WritePageTitle);
    // With an AppSize of 128 KiB and 512-byte pages FirstBootPage is 256: page 255 takes the
    // application command, page 256 the boot one.
    WriteNvmCommand(file, memory.Device,
                    page < memory.FirstBootPage ? memory.WritePageCommand
                                                : memory.WriteBootPageCommand);
    file.WriteLine("RUNTEST 10 TCK;");
    // The load left the pointer just past the page, so it is set back; otherwise the triggering
    // store would fall into the next page.
    WritePdiAddress(file, pdi::StPointer, address);
    file.WriteLine("RUNTEST 10 TCK;");
    // The erase-and-write command starts on a store into the page; the byte itself is not kept.
    file.WriteLine("SDR 9 TDI(164);\t//st PTR++,0x55");
    file.WriteLine("SDR 9 TDI(055);");
    file.WriteLine(memory.PageWriteWait);
    file.WriteLine("");
    file.WriteLine("// Read NVM Status");
    WritePdiAddress(file, pdi::Lds, memory.Device.NvmBase + nvm::StatusRegister);
    // The whole status byte must read zero, whose parity bit is zero too; a write still running
    // fails here.
    file.WriteLine("SDR 9 TDI(0ff) TDO(000) MASK(1FF);\t\t//NVM status");
    file.WriteLine("");
    file.WriteLine("");
}

// Relies on the read command that WriteMemoryVerification has already sent. One LD, repeated
// PageSize times, feeds the compare scans, so their number must match the count.
void WritePageVerification(SvfFile &file, const PagedMemory &memory, std::uint32_t page) {
    const std::uint32_t offset = page * memory.PageSize;
    file.WriteLine("");
    WritePdiAddress(file, pdi::StPointer, memory.Base + offset);
    file.WriteLine("RUNTEST 10 TCK;");
    WriteRepeatPage(file, memory);
    file.WriteLine("SDR 9 TDI(024);   //LD [PTR++]");
    for (std::uint32_t i = 0; i < memory.PageSize; ++i) {
        // Time for the device to put the next byte out before the scan reads it.
        file.WriteLine("RUNTEST 25 TCK;");
        file.WriteLine(LineOf(CompareLines, memory.Image.Data[offset + i]));
    }
    file.WriteLine("");
}

bool PageHasData(const PagedMemory &memory, std::uint32_t page) {
    return ImageHasData(memory.Image, page * memory.PageSize, memory.PageSize);
}

void WriteMemoryProgramming(SvfFile &file, const PagedMemory &memory) {
    for (std::uint32_t page = 0; page < memory.PageCount; ++page) {
        if (PageHasData(memory, page))
            WritePageProgramming(file, memory, page);
    }
}

// The read command stays in force for every read that follows, so it is sent once.
void WriteMemoryVerification(SvfFile &file, const PagedMemory &memory) {
    file.WriteLine(memory.VerifyTitle);
    WriteNvmCommand(file, memory.Device, nvm::ReadNvm);
    for (std::uint32_t page = 0; page < memory.PageCount; ++page) {
        if (PageHasData(memory, page))
            WritePageVerification(file, memory, page);
    }
}

} // namespace

void WriteFlashProgramming(SvfFile &file, const DeviceParams &device, const MemoryImage &image) {
    WriteMemoryProgramming(file, Flash(device, image));
}

// Must get the image that was programmed, since the image decides both which pages are read and
// what they should hold.
void WriteFlashVerification(SvfFile &file, const DeviceParams &device, const MemoryImage &image) {
    WriteMemoryVerification(file, Flash(device, image));
}

void WriteEepromProgramming(SvfFile &file, const DeviceParams &device, const MemoryImage &image) {
    WriteMemoryProgramming(file, Eeprom(device, image));
}

void WriteEepromVerification(SvfFile &file, const DeviceParams &device, const MemoryImage &image) {
    WriteMemoryVerification(file, Eeprom(device, image));
}
