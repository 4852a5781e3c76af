// Every device of the family gets its own page walk, page size, EEPROM and JTAG ID, and its
// own limits on the data it takes. The expected figures are written out here from the
// devices' data sheets, not taken from the program's table.
#include "ihex/ihex.h"
#include "pdi_lines.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using ::PrintTo; // cases show by their names in test output

struct FamilyCase {
    const char *Name; // as -d takes it
    std::uint32_t AppSize;
    std::uint32_t BootSize;
    std::uint32_t PageSize;
    std::uint32_t EepromSize;
    const char *JtagId; // as the ID check line spells it
};

const std::vector<FamilyCase> FamilyCases = {
    {"xmega64a1", 0x10000, 0x1000, 256, 2048, "0964E03F"},
    {"xmega128a1", 0x20000, 0x2000, 512, 2048, "7974C03F"},
    {"xmega128a1u", 0x20000, 0x2000, 512, 2048, "0974C03F"},
    {"xmega64a3u", 0x10000, 0x1000, 256, 2048, "0964203F"},
    {"xmega128a3", 0x20000, 0x2000, 512, 2048, "0974203F"},
    {"xmega192a3u", 0x30000, 0x2000, 512, 2048, "0974403F"},
    {"xmega256a3", 0x40000, 0x2000, 512, 4096, "0984203F"},
    {"xmega256a3bu", 0x40000, 0x2000, 512, 4096, "0984303F"},
    {"xmega64b3", 0x10000, 0x1000, 256, 2048, "0965103F"},
    {"xmega128b1", 0x20000, 0x2000, 256, 2048, "0974D03F"},
};

constexpr std::uint32_t FlashBase = 0x00800000;
constexpr std::uint32_t EepromBase = 0x008C0000;
constexpr std::uint32_t EepromPageSize = 32;

// One data byte at each address, under a type 04 record wherever the 64 KiB block changes.
std::string HexOf(const std::vector<std::uint32_t> &addresses) {
    std::string text;
    std::uint32_t block = 0;
    for (std::uint32_t address : addresses) {
        if (address >> 16 != block) {
            block = address >> 16;
            const std::uint8_t value[] = {static_cast<std::uint8_t>(block >> 8),
                                          static_cast<std::uint8_t>(block)};
            text += HexRecord(0x04, 0, value);
        }
        const std::uint8_t data[] = {static_cast<std::uint8_t>(address * 7 + 1)};
        text += HexRecord(0x00, static_cast<std::uint16_t>(address), data);
    }
    return text + ":00000001FF\r\n";
}

// The address of the four scans after an ST to the pointer register (0x6B).
std::uint32_t PointerAt(const std::vector<std::string> &lines, std::size_t at) {
    EXPECT_EQ(lines.at(at), PdiScanLine(0x6B));
    std::uint32_t address = 0;
    for (int i = 0; i < 4; ++i) {
        const std::string &line = lines.at(at + 1 + static_cast<std::size_t>(i));
        address |= static_cast<std::uint32_t>(std::stoul(line.substr(10, 3), nullptr, 16) & 0xFF)
                   << (8 * i);
    }
    return address;
}

// What one page of a programming section says: its address, its REPEAT count, how many
// data bytes it sends, and the NVM command that writes it.
struct ProgrammedPage {
    std::uint32_t Address;
    std::string Count;
    std::size_t DataLines;
    std::string WriteCommand;
};

std::vector<ProgrammedPage> ProgrammedPages(const std::vector<std::string> &lines) {
    std::vector<ProgrammedPage> pages;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "//Start Page Loading")
            continue;
        ProgrammedPage page{PointerAt(lines, i + 1), {}, 0, {}};
        std::size_t at = i + 1;
        while (lines.at(at) != "SDR 9 TDI(1A1);   //REPEAT")
            ++at;
        page.Count = lines.at(at + 1) + " " + lines.at(at + 2);
        EXPECT_EQ(lines.at(at + 3), "SDR 9 TDI(164);   //St [PTR++], data");
        for (at += 4; lines.at(at).starts_with("SDR 9 TDI("); ++at)
            ++page.DataLines;
        while (!lines.at(at).starts_with("//Erase & Write"))
            ++at;
        // A store of the command into the NVM command register: opcode, four address bytes.
        page.WriteCommand = lines.at(at + 6);
        pages.push_back(page);
    }
    return pages;
}

// The verified pages: their addresses and how many bytes each compares.
std::vector<std::pair<std::uint32_t, std::size_t>>
VerifiedPages(const std::vector<std::string> &lines) {
    std::vector<std::pair<std::uint32_t, std::size_t>> pages;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "SDR 9 TDI(024);   //LD [PTR++]")
            continue;
        std::size_t compares = 0;
        for (std::size_t at = i + 1; lines.at(at).starts_with("RUNTEST 25 TCK;"); at += 2)
            compares += lines.at(at + 1).starts_with("SDR 9 TDI(0FF) TDO(") ? 1 : 0;
        // The pointer is set ten lines before: its five scans, a wait, the REPEAT's four lines.
        pages.emplace_back(PointerAt(lines, i - 10), compares);
    }
    return pages;
}

std::string CountScans(std::uint32_t size) {
    const std::uint32_t count = size - 1;
    return PdiScanLine(static_cast<std::uint8_t>(count)) + " " +
           PdiScanLine(static_cast<std::uint8_t>(count >> 8)).insert(15, "   //(CNT = Count-1)");
}

class FamilyTest : public ToolTest, public ::testing::WithParamInterface<FamilyCase> {};

// The first page, the last application page and the last boot page of the flash, and the
// last EEPROM page: each written whole with its section's command and read back whole.
TEST_P(FamilyTest, PagesFollowTheDevice) {
    const FamilyCase &c = GetParam();
    const std::uint32_t flashSize = c.AppSize + c.BootSize;
    WriteFile(Work() / "flash.hex", HexOf({0, c.AppSize - 1, flashSize - 1}));
    WriteFile(Work() / "eeprom.hex", HexOf({c.EepromSize - 1}));
    const ToolResult result = Run({{std::string("-d") + c.Name, "-ifflash.hex", "-ieeeprom.hex",
                                    "-pb", "-vb", "-s", "-ovout.svf"}});
    ASSERT_EQ(result.ExitCode, ExitOk) << result.Stdout << result.Stderr;
    const std::vector<std::string> lines = SvfLines(ReadFile(Work() / "out.svf"));

    EXPECT_EQ(lines.at(12),
              std::string("SDR 32 TDI(ffffffff) TDO(") + c.JtagId + ") MASK(0fffffff);");
    const std::vector<ProgrammedPage> pages = ProgrammedPages(lines);
    ASSERT_EQ(pages.size(), 4u);
    const std::uint32_t expected[] = {FlashBase, FlashBase + c.AppSize - c.PageSize,
                                      FlashBase + flashSize - c.PageSize,
                                      EepromBase + c.EepromSize - EepromPageSize};
    const std::uint8_t commands[] = {0x25, 0x25, 0x2D, 0x35};
    for (std::size_t n = 0; n < 4; ++n) {
        const std::uint32_t size = n < 3 ? c.PageSize : EepromPageSize;
        EXPECT_EQ(pages[n].Address, expected[n]) << "page " << n;
        EXPECT_EQ(pages[n].Count, CountScans(size)) << "page " << n;
        EXPECT_EQ(pages[n].DataLines, size) << "page " << n;
        EXPECT_EQ(pages[n].WriteCommand, PdiScanLine(commands[n])) << "page " << n;
    }
    const auto verified = VerifiedPages(lines);
    ASSERT_EQ(verified.size(), 4u);
    for (std::size_t n = 0; n < 4; ++n) {
        EXPECT_EQ(verified[n].first, expected[n]) << "page " << n;
        EXPECT_EQ(verified[n].second, n < 3 ? c.PageSize : EepromPageSize) << "page " << n;
    }
}

// The last byte of each memory is taken; one byte more is refused with the device's size,
// and taken by a device with more of that memory.
TEST_P(FamilyTest, DataPastTheDeviceIsRefused) {
    const FamilyCase &c = GetParam();
    const std::uint32_t flashSize = c.AppSize + c.BootSize;
    WriteFile(Work() / "last.hex", HexOf({flashSize - 1}));
    WriteFile(Work() / "past.hex", HexOf({flashSize}));
    WriteFile(Work() / "last.eep", HexOf({c.EepromSize - 1}));
    WriteFile(Work() / "past.eep", HexOf({c.EepromSize}));
    const std::string device = std::string("-d") + c.Name;
    const auto run = [&](const std::string &device, const std::string &input) {
        return Run({{device, input, "-ovout.svf"}});
    };
    EXPECT_EQ(run(device, "-iflast.hex").ExitCode, ExitOk);
    EXPECT_EQ(run(device, "-ielast.eep").ExitCode, ExitOk);
    char size[16];
    std::snprintf(size, sizeof size, "0x%X", flashSize);
    ToolResult result = run(device, "-ifpast.hex");
    EXPECT_EQ(result.ExitCode, ExitReported);
    EXPECT_EQ(result.Stdout, std::string("Bad HEX file: past.hex: data at ") + size +
                                 " is beyond the device's flash (" + size + " bytes)\r\n");
    std::snprintf(size, sizeof size, "0x%X", c.EepromSize);
    result = run(device, "-iepast.eep");
    EXPECT_EQ(result.ExitCode, ExitReported);
    EXPECT_EQ(result.Stdout, std::string("Bad HEX file: past.eep: data at ") + size +
                                 " is beyond the device's EEPROM (" + size + " bytes)\r\n");
    if (flashSize < 0x42000) {
        EXPECT_EQ(run("-dxmega256a3bu", "-ifpast.hex").ExitCode, ExitOk);
    }
    if (c.EepromSize < 4096) {
        EXPECT_EQ(run("-dxmega256a3", "-iepast.eep").ExitCode, ExitOk);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, FamilyTest, ::testing::ValuesIn(FamilyCases),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
