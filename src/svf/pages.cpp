#include "cli/device.h"
#include "cli/options.h"
#include "svf/nvm.h"
#include "svf/svf.h"

namespace {

constexpr auto CompareLines = MakePdiLineTable("SDR 9 TDI(0FF) TDO(XXX) MASK(1FF);");

// A paged memory as the sections walk it: where it lives in PDI space, how its pages are
// erased, loaded and written, and what the file says while doing so.
struct PagedMemory {
    const MemoryImage &Image;
    std::uint32_t Base;
    std::uint32_t PageSize;
    std::uint32_t PageCount;
    std::uint8_t EraseBufferCommand;
    std::uint8_t LoadBufferCommand;
    // Asked for every page in order, written or not.
    std::uint8_t (*WritePageCommand)(std::uint32_t page);
    std::string_view EraseBufferTitle;
    std::string_view EraseBufferEnd;
    std::string_view LoadBufferTitle;
    std::string_view BufferLoadedWait;
    std::string_view WritePageTitle;
    std::string_view PageWriteWait;
    std::string_view VerifyTitle;
};

// The boot section takes its own command; once the walk reaches it, every later page is a
// boot page.
std::uint8_t FlashWriteCommand(std::uint32_t page) {
    if (page >= DeviceParams.AppSize / DeviceParams.PageSize)
        BootPageFlag = true;
    return BootPageFlag ? nvm::WriteBootPage : nvm::WriteApplicationPage;
}

std::uint8_t EepromWriteCommand(std::uint32_t) {
    return nvm::WriteEepromPage;
}

PagedMemory Flash() {
    const DeviceParamsRecord &d = DeviceParams;
    return {
        .Image = FlashImage,
        .Base = d.FlashBase,
        .PageSize = d.PageSize,
        .PageCount = (d.AppSize + d.BootSize) / d.PageSize,
        .EraseBufferCommand = nvm::EraseFlashBuffer,
        .LoadBufferCommand = nvm::LoadFlashBuffer,
        .WritePageCommand = FlashWriteCommand,
        .EraseBufferTitle = "//Erase Flash Page Buffer",
        .EraseBufferEnd = "//Erase Flash Page Buffer - END",
        .LoadBufferTitle = "//Load Flash Page Buffer",
        .BufferLoadedWait = "RUNTEST 100 TCK;\t\t//lehet, hogy nem kell majd",
        .WritePageTitle = "//Erase & Write Application Page",
        .PageWriteWait = "RUNTEST 400000 TCK;\t\t//page write kb. 12ms @5MHz",
        .VerifyTitle = "//Verify Flash",
    };
}

PagedMemory Eeprom() {
    const DeviceParamsRecord &d = DeviceParams;
    return {
        .Image = EepromImage,
        .Base = d.EepromBase,
        .PageSize = d.EepromPageSize,
        .PageCount = d.EepromSize / d.EepromPageSize,
        .EraseBufferCommand = nvm::EraseEepromBuffer,
        .LoadBufferCommand = nvm::LoadEepromBuffer,
        .WritePageCommand = EepromWriteCommand,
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
void WriteRepeatPage(const PagedMemory &memory) {
    const std::uint32_t count = memory.PageSize - 1;
    WriteSvfLine("//Set Repeat");
    WriteSvfLine("SDR 9 TDI(1A1);   //REPEAT");
    WritePdiByte(static_cast<std::uint8_t>(count));
    WriteSvfLine({"SDR 9 TDI(", PdiCharText(static_cast<std::uint8_t>(count >> 8)),
                  ");   //(CNT = Count-1)"});
}

// The whole page goes into the buffer, unset bytes as 0xFF, because the write replaces the
// whole page.
void WritePageProgramming(const PagedMemory &memory, std::uint32_t page,
                          std::uint8_t writeCommand) {
    const std::uint32_t offset = page * memory.PageSize;
    const std::uint32_t address = memory.Base + offset;

    WriteSvfLine(memory.EraseBufferTitle);
    WriteNvmCommand(memory.EraseBufferCommand);
    WritePdiStore(pdi::Sts, DeviceParams.NvmBase + nvm::ControlRegisterA, nvm::ExecuteCommand);
    WriteSvfLine("RUNTEST 100 TCK;");
    WriteSvfLine(memory.EraseBufferEnd);
    WriteSvfLine("");
    WriteSvfLine(memory.LoadBufferTitle);
    WriteNvmCommand(memory.LoadBufferCommand);
    WriteSvfLine("RUNTEST 10 TCK;");
    WriteSvfLine("//Start Page Loading");
    WritePdiAddress(pdi::StPointer, address);
    WriteSvfLine("RUNTEST 10 TCK;");
    WriteSvfLine("");
    WriteRepeatPage(memory);
    WriteSvfLine("SDR 9 TDI(164);   //St [PTR++], data");

    for (std::uint32_t i = 0; i < memory.PageSize; ++i)
        WritePdiByte(memory.Image.Data[offset + i]);

    WriteSvfLine(memory.BufferLoadedWait);
    WriteSvfLine("");
    WriteSvfLine(memory.WritePageTitle);
    WriteNvmCommand(writeCommand);
    WriteSvfLine("RUNTEST 10 TCK;");
    WritePdiAddress(pdi::StPointer, address);
    WriteSvfLine("RUNTEST 10 TCK;");
    // The erase-and-write command starts on a store into the page; the byte itself is not kept.
    WriteSvfLine("SDR 9 TDI(164);\t//st PTR++,0x55");
    WriteSvfLine("SDR 9 TDI(055);");
    WriteSvfLine(memory.PageWriteWait);
    WriteSvfLine("");
    WriteSvfLine("// Read NVM Status");
    WritePdiAddress(pdi::Lds, DeviceParams.NvmBase + nvm::StatusRegister);
    WriteSvfLine("SDR 9 TDI(0ff) TDO(000) MASK(1FF);\t\t//NVM status");
    WriteSvfLine("");
    WriteSvfLine("");
}

void WritePageVerification(const PagedMemory &memory, std::uint32_t page) {
    const std::uint32_t offset = page * memory.PageSize;
    WriteSvfLine("");
    WritePdiAddress(pdi::StPointer, memory.Base + offset);
    WriteSvfLine("RUNTEST 10 TCK;");
    WriteRepeatPage(memory);
    WriteSvfLine("SDR 9 TDI(024);   //LD [PTR++]");
    for (std::uint32_t i = 0; i < memory.PageSize; ++i) {
        // Time for the device to put the next byte out before the scan reads it.
        WriteSvfLine("RUNTEST 25 TCK;");
        WriteSvfLine(LineOf(CompareLines, memory.Image.Data[offset + i]));
    }
    WriteSvfLine("");
}

void WriteMemoryProgramming(const PagedMemory &memory) {
    for (std::uint32_t page = 0; page < memory.PageCount; ++page) {
        const std::uint8_t writeCommand = memory.WritePageCommand(page);
        if (PageHasData(memory.Image, page * memory.PageSize, memory.PageSize))
            WritePageProgramming(memory, page, writeCommand);
    }
}

// The read command stays in force for every read that follows, so it is sent once.
void WriteMemoryVerification(const PagedMemory &memory) {
    WriteSvfLine(memory.VerifyTitle);
    WriteNvmCommand(nvm::ReadNvm);
    for (std::uint32_t page = 0; page < memory.PageCount; ++page) {
        if (PageHasData(memory.Image, page * memory.PageSize, memory.PageSize))
            WritePageVerification(memory, page);
    }
}

} // namespace

bool PageHasData(const MemoryImage &image, std::uint32_t pageOffset, std::uint32_t pageSize) {
    for (std::uint32_t i = 0; i < pageSize; ++i) {
        if (image.Used[pageOffset + i])
            return true;
    }
    return false;
}

void WriteFlashProgramming() {
    if (RunOptions.HaveFlashFile && RunOptions.ProgramFlash)
        WriteMemoryProgramming(Flash());
}

void WriteFlashVerification() {
    if (RunOptions.HaveFlashFile && RunOptions.VerifyFlash)
        WriteMemoryVerification(Flash());
}

void WriteEepromProgramming() {
    if (RunOptions.HaveEepromFile && RunOptions.ProgramEeprom)
        WriteMemoryProgramming(Eeprom());
}

void WriteEepromVerification() {
    if (RunOptions.HaveEepromFile && RunOptions.VerifyEeprom)
        WriteMemoryVerification(Eeprom());
}
