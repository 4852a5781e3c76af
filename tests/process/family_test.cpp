// Every device of the family gets its own page walk, page size, EEPROM and JTAG ID, and its
// own limits on the data it takes. The expected figures are written out here from the
// devices' data sheets, not taken from the program's table.
#include "base/device.h"
#include "ihex/ihex.h"
#include "pdi_lines.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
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

// The megaAVR and AT90 parts: their sizes and IDs from their data sheets.
struct MegaAvrCase {
    const char *Name;
    std::uint32_t FlashSize;
    std::uint32_t PageSize;
    std::uint32_t EepromSize;
    std::uint32_t EepromPageSize;
    const char *JtagId;
};

const std::vector<MegaAvrCase> MegaAvrCases = {
    {"atmega16", 0x4000, 128, 512, 4, "0940303F"},
    {"atmega32", 0x8000, 128, 1024, 4, "0950203F"},
    {"atmega64", 0x10000, 256, 2048, 8, "0960203F"},
    {"atmega1284p", 0x20000, 256, 4096, 8, "0970503F"},
    {"atmega2561", 0x40000, 256, 4096, 8, "0980203F"},
    {"at90usb1287", 0x20000, 256, 4096, 8, "0978203F"},
    {"at90can32", 0x8000, 256, 1024, 8, "0958103F"},
    {"atmega3290pa", 0x8000, 128, 1024, 4, "0950C03F"},
    {"atmega256rfr2", 0x40000, 256, 8192, 8, "0A80203F"},
};

// What a megaAVR programming section says of each page: the word or byte address loaded before
// it (the extended byte, where there is one, as bits 23..16) and the bytes it loads.
struct LoadedPage {
    std::uint32_t Address;
    std::size_t Bytes;
};

// The byte of a "SDR 15 TDI(CCXX);" line whose command is `command`, or -1.
int CommandByte(const std::string &line, unsigned command) {
    char text[32];
    std::snprintf(text, sizeof text, "SDR 15 TDI(%02X", command);
    return line.starts_with(text) ? static_cast<int>(std::stoul(line.substr(13, 2), nullptr, 16))
                                  : -1;
}

std::vector<LoadedPage> LoadedPages(const std::vector<std::string> &lines, const char *title,
                                    const char *dataLine) {
    std::vector<LoadedPage> pages;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != title)
            continue;
        LoadedPage page{0, 0};
        std::size_t at = i + 2;
        for (const unsigned command : {0x0Bu, 0x07u, 0x03u}) {
            if (const int byte = CommandByte(lines.at(at), command); byte >= 0) {
                page.Address |= static_cast<std::uint32_t>(byte) << (command == 0x0B   ? 16
                                                                     : command == 0x07 ? 8
                                                                                       : 0);
                ++at;
            }
        }
        for (; !lines.at(at).starts_with("RUNTEST"); ++at)
            page.Bytes += lines.at(at).starts_with(dataLine) ? 1 : 0;
        pages.push_back(page);
    }
    return pages;
}

class MegaAvrFamilyTest : public ToolTest, public ::testing::WithParamInterface<MegaAvrCase> {};

// The first and the last flash page, at their word addresses (past 64 Ki words with the
// extended byte), each loaded whole; the last EEPROM page; the part's JTAG ID.
TEST_P(MegaAvrFamilyTest, PagesFollowThePart) {
    const MegaAvrCase &c = GetParam();
    WriteFile(Work() / "flash.hex", HexOf({0, c.FlashSize - 1}));
    WriteFile(Work() / "eeprom.hex", HexOf({c.EepromSize - 1}));
    const ToolResult result = Run({{std::string("-d") + c.Name, "-ifflash.hex", "-ieeeprom.hex",
                                    "-e", "-pb", "-vb", "-s", "-ovout.svf"}});
    ASSERT_EQ(result.ExitCode, ExitOk) << result.Stdout << result.Stderr;
    const std::vector<std::string> lines = SvfLines(ReadFile(Work() / "out.svf"));
    EXPECT_EQ(lines.at(12),
              std::string("SDR 32 TDI(FFFFFFFF) TDO(") + c.JtagId + ") MASK(0FFFFFFF);");
    const std::vector<LoadedPage> flash =
        LoadedPages(lines, "//Load and write a flash page", "SDR 8 TDI(");
    ASSERT_EQ(flash.size(), 2u);
    EXPECT_EQ(flash[0].Address, 0u);
    EXPECT_EQ(flash[1].Address, (c.FlashSize - c.PageSize) / 2);
    for (const LoadedPage &page : flash)
        EXPECT_EQ(page.Bytes, c.PageSize);
    const std::vector<LoadedPage> eeprom =
        LoadedPages(lines, "//Load and write an EEPROM page", "SDR 15 TDI(13");
    ASSERT_EQ(eeprom.size(), 1u);
    EXPECT_EQ(eeprom[0].Address, c.EepromSize - c.EepromPageSize);
    EXPECT_EQ(eeprom[0].Bytes, c.EepromPageSize);
}

TEST_P(MegaAvrFamilyTest, DataPastThePartIsRefused) {
    const MegaAvrCase &c = GetParam();
    WriteFile(Work() / "past.hex", HexOf({c.FlashSize}));
    const ToolResult result =
        Run({{std::string("-d") + c.Name, "-ifpast.hex", "-e", "-pf", "-ovout.svf"}});
    char size[16];
    std::snprintf(size, sizeof size, "0x%X", c.FlashSize);
    EXPECT_EQ(result.ExitCode, ExitReported);
    EXPECT_EQ(result.Stdout, std::string("Bad HEX file: past.hex: data at ") + size +
                                 " is beyond the device's flash (" + size + " bytes)\r\n");
}

INSTANTIATE_TEST_SUITE_P(Parts, MegaAvrFamilyTest, ::testing::ValuesIn(MegaAvrCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// Every part of the table gets a file that programs and checks a byte of its flash, checks the
// ID its signature gives and ends released.
TEST_F(ToolTest, EveryPartGetsItsFile) {
    WriteFile(Work() / "flash.hex", HexOf({0}));
    for (const DeviceParams &device : Devices) {
        const ToolResult result = Run({{"-d" + std::string(device.Name), "-ifflash.hex", "-e",
                                        "-pf", "-vf", "-s", "-ovout.svf"}});
        ASSERT_EQ(result.ExitCode, ExitOk) << device.Name << ": " << result.Stdout;
        const std::vector<std::string> lines = SvfLines(ReadFile(Work() / "out.svf"));
        char id[16];
        std::snprintf(id, sizeof id, "%02X%02X03F)", device.Signature[1], device.Signature[2]);
        EXPECT_NE(lines.at(12).find(id), std::string::npos) << device.Name << ": " << lines.at(12);
        EXPECT_EQ(lines.back(), "STATE RESET;") << device.Name;
        std::filesystem::remove(Work() / "out.svf");
    }
}

} // namespace
