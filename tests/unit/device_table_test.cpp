// The device table against avr-libc's device headers (the avr/io*.h that avr/io.h includes for
// the part), where they are installed: each row's signature and sizes as the headers define
// them.
#include "base/device.h"
#include "base/megaavr_jtag.h"
#include "base/xmega_pdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

// Rows show by their names in test output.
static void PrintTo(const DeviceParams &device, std::ostream *out) {
    *out << device.Name;
}

namespace {

const std::string AvrInclude = TOLVANE_AVR_INCLUDE;

// What follows the name in the first definition of the macro, in the header or in a header it
// includes at that point ("#include "iom645.h"", as the headers of variants do).
std::optional<std::string> HeaderDefinition(const std::filesystem::path &header,
                                            const std::string &macro) {
    const std::regex definition("^#\\s*define\\s+" + macro + "\\s+(.*)$");
    const std::regex include("^#\\s*include\\s+\"(\\w+\\.h)\"");
    std::ifstream in(header);
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r')) // some headers have CR LF line ends
            line.pop_back();
        if (std::regex_match(line, match, definition))
            return match[1].str();
        if (std::regex_search(line, match, include)) {
            if (auto found = HeaderDefinition(header.parent_path() / match[1].str(), macro))
                return found;
        }
    }
    return std::nullopt;
}

// A definition "(VALUE)" or "0xVV", in the spellings the headers of different avr-libc versions
// use.
std::optional<std::uint32_t> HeaderValue(const std::filesystem::path &header,
                                         const std::string &macro) {
    const std::optional<std::string> defined = HeaderDefinition(header, macro);
    const std::regex value("\\(?\\s*(0[xX][0-9A-Fa-f]+|[0-9]+)[uU]?\\s*\\)?\\s*");
    std::smatch match;
    if (!defined || !std::regex_match(*defined, match, value))
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(match[1].str(), nullptr, 0));
}

// The bit a fuse bit's definition "(unsigned char)~_BV(N)" names, as a mask.
std::optional<std::uint8_t> FuseBit(const std::filesystem::path &header, const std::string &macro) {
    const std::optional<std::string> defined = HeaderDefinition(header, macro);
    const std::regex bit("(\\(unsigned char\\))?\\s*~_BV\\(([0-7])\\).*");
    std::smatch match;
    if (!defined || !std::regex_match(*defined, match, bit))
        return std::nullopt;
    return static_cast<std::uint8_t>(1u << std::stoi(match[2].str()));
}

// The name avr-gcc's -mmcu gives the part: the XMEGA's -d names leave out its "at".
std::string McuName(const DeviceParams &device) {
    return (device.Interface == Protocol::Pdi ? "at" : "") + std::string(device.Name);
}

// The header that avr/io.h includes when the part's macro (__AVR_ATmega128__ for atmega128) is
// defined.
std::optional<std::filesystem::path> DeviceHeader(const DeviceParams &device) {
    const std::regex condition("defined\\s*\\(?\\s*__AVR_" + McuName(device) + "__\\b",
                               std::regex::icase);
    const std::regex include("^#\\s*include\\s*<avr/(\\w+\\.h)>");
    std::ifstream in(AvrInclude + "/avr/io.h");
    bool named = false;
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, condition))
            named = true;
        else if (named && std::regex_search(line, match, include))
            return AvrInclude + "/avr/" + match[1].str();
    }
    return std::nullopt;
}

// The header of the row's part, as avr/io.h names it; the test is skipped without avr-libc.
class DeviceHeaderTest : public testing::TestWithParam<DeviceParams> {
protected:
    void SetUp() override {
        if (AvrInclude.empty())
            GTEST_SKIP() << "avr-libc's headers are not installed (Debian package avr-libc)";
        const std::optional<std::filesystem::path> found = DeviceHeader(GetParam());
        ASSERT_TRUE(found) << "avr/io.h names no header for " << McuName(GetParam());
        ASSERT_TRUE(std::filesystem::exists(*found)) << *found;
        header_ = *found;
    }

    std::filesystem::path header_;
};

TEST_P(DeviceHeaderTest, AgreesWithAvrLibc) {
    const DeviceParams &device = GetParam();
    const std::filesystem::path &header = header_;
    const auto expect = [&](const char *macro, std::uint32_t value) {
        const std::optional<std::uint32_t> defined = HeaderValue(header, macro);
        ASSERT_TRUE(defined) << macro << " in " << header;
        EXPECT_EQ(*defined, value) << macro << " in " << header;
    };
    expect("SIGNATURE_0", device.Signature[0]);
    expect("SIGNATURE_1", device.Signature[1]);
    expect("SIGNATURE_2", device.Signature[2]);
    expect("FUSE_MEMORY_SIZE", device.FuseBytes);
    if (device.Interface == Protocol::Pdi) {
        expect("APP_SECTION_SIZE", device.AppSize);
        expect("BOOT_SECTION_SIZE", device.BootSize);
        expect("APP_SECTION_PAGE_SIZE", device.PageSize);
        expect("EEPROM_SIZE", device.EepromSize);
        expect("EEPROM_PAGE_SIZE", device.EepromPageSize);
        expect("USER_SIGNATURES_SIZE", UserSignatureSize(device));
    } else {
        expect("FLASHEND", FlashSize(device) - 1);
        expect("SPM_PAGESIZE", device.PageSize);
        expect("E2END", device.EepromSize - 1);
        expect("E2PAGESIZE", device.EepromPageSize);
    }
}

// The value of an enumerator "NAME = (0xVV<<0)," as the XMEGA headers define the NVM commands.
std::optional<std::uint32_t> EnumeratorValue(const std::filesystem::path &header,
                                             const std::string &name) {
    const std::regex definition("^\\s*" + name + "\\s*=\\s*\\((0x[0-9A-Fa-f]+)<<0\\),.*");
    std::ifstream in(header);
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r'))
            line.pop_back();
        if (std::regex_match(line, match, definition))
            return static_cast<std::uint32_t>(std::stoul(match[1].str(), nullptr, 16));
    }
    return std::nullopt;
}

class XmegaHeaderTest : public DeviceHeaderTest {};

// The NVM commands of the user signature row, which no file of a build shows.
TEST_P(XmegaHeaderTest, UserSignatureCommandsAgreeWithAvrLibc) {
    for (const auto &[name, command] :
         {std::pair{"NVM_CMD_READ_USER_SIG_ROW_gc", nvm::ReadUserSignature},
          std::pair{"NVM_CMD_ERASE_USER_SIG_ROW_gc", nvm::EraseUserSignature},
          std::pair{"NVM_CMD_WRITE_USER_SIG_ROW_gc", nvm::WriteUserSignature}}) {
        const std::optional<std::uint32_t> defined = EnumeratorValue(header_, name);
        ASSERT_TRUE(defined) << name << " in " << header_;
        EXPECT_EQ(*defined, command) << name << " in " << header_;
    }
}

// The fuse bits that the programming of each family names for all its parts sit where each
// part's header puts them.
TEST_P(DeviceHeaderTest, FuseBitsAgreeWithAvrLibc) {
    const DeviceParams &device = GetParam();
    struct Bit {
        const char *Macro;
        std::uint8_t Mask;
    };
    const std::vector<Bit> bits =
        device.Interface == Protocol::Pdi
            ? std::vector<Bit>{{"FUSE_JTAGEN", JtagEnableBit}}
            : std::vector<Bit>{{"FUSE_JTAGEN", megaavr_jtag::JtagEnableBit},
                               {"FUSE_EESAVE", megaavr_jtag::EesaveBit}};
    for (const Bit &bit : bits) {
        const std::optional<std::uint8_t> defined = FuseBit(header_, bit.Macro);
        ASSERT_TRUE(defined) << bit.Macro << " in " << header_;
        EXPECT_EQ(*defined, bit.Mask) << bit.Macro << " in " << header_;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceHeaderTest, testing::ValuesIn(Devices),
                         [](const auto &info) { return std::string(info.param.Name); });

std::vector<DeviceParams> XmegaRows() {
    std::vector<DeviceParams> rows;
    std::ranges::copy_if(Devices, std::back_inserter(rows), [](const DeviceParams &device) {
        return device.Interface == Protocol::Pdi;
    });
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, XmegaHeaderTest, testing::ValuesIn(XmegaRows()),
                         [](const auto &info) { return std::string(info.param.Name); });

class DeviceTable : public testing::TestWithParam<DeviceParams> {};

// The ID the file checks names the part: its part number is signature bytes 1 and 2, then
// Atmel's manufacturer code 0x01F and the fixed 1.
TEST_P(DeviceTable, JtagIdNamesThePart) {
    const DeviceParams &device = GetParam();
    const std::uint32_t part = std::uint32_t{device.Signature[1]} << 8 | device.Signature[2];
    EXPECT_EQ(device.JtagId & ~JtagIdVersionMask, part << 12 | 0x01F << 1 | 1);
}

// Every section divides into whole pages, and the boot section starts on a page.
TEST_P(DeviceTable, SectionsAreWholePages) {
    const DeviceParams &device = GetParam();
    EXPECT_EQ(device.AppSize % device.PageSize, 0u);
    EXPECT_EQ(device.BootSize % device.PageSize, 0u);
    EXPECT_EQ(device.EepromSize % device.EepromPageSize, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceTable, testing::ValuesIn(Devices),
                         [](const auto &info) { return std::string(info.param.Name); });

// Parts that share a signature are one die: what a lookup by JTAG ID finds first serves for all.
TEST(DeviceTableRows, SharingAnIdShareEverySize) {
    for (const DeviceParams &a : Devices) {
        for (const DeviceParams &b : Devices) {
            if (a.Signature != b.Signature)
                continue;
            EXPECT_EQ(a.Interface, b.Interface) << a.Name << " and " << b.Name;
            EXPECT_EQ(a.JtagId & ~JtagIdVersionMask, b.JtagId & ~JtagIdVersionMask)
                << a.Name << " and " << b.Name;
            EXPECT_EQ(a.AppSize, b.AppSize) << a.Name << " and " << b.Name;
            EXPECT_EQ(a.BootSize, b.BootSize) << a.Name << " and " << b.Name;
            EXPECT_EQ(a.PageSize, b.PageSize) << a.Name << " and " << b.Name;
            EXPECT_EQ(a.EepromSize, b.EepromSize) << a.Name << " and " << b.Name;
            EXPECT_EQ(a.EepromPageSize, b.EepromPageSize) << a.Name << " and " << b.Name;
            EXPECT_EQ(a.FuseBytes, b.FuseBytes) << a.Name << " and " << b.Name;
        }
    }
}

struct PartIdCase {
    std::string Name;
    std::uint32_t PartNumber;
};

class PartIds : public testing::TestWithParam<PartIdCase> {};

// The part numbers that OpenOCD's megaAVR flash driver and the datasheets give.
TEST_P(PartIds, AsOthersReadThem) {
    const auto part = std::ranges::find(Devices, GetParam().Name, &DeviceParams::Name);
    ASSERT_NE(part, std::end(Devices));
    EXPECT_EQ((part->JtagId & JtagIdPartMask) >> 12, GetParam().PartNumber);
}

INSTANTIATE_TEST_SUITE_P(
    Published, PartIds,
    testing::Values(PartIdCase{"atmega64", 0x9602}, PartIdCase{"atmega128", 0x9702},
                    PartIdCase{"atmega324p", 0x9508}, PartIdCase{"atmega324pa", 0x9511},
                    PartIdCase{"atmega644p", 0x960A}, PartIdCase{"atmega1284p", 0x9705},
                    PartIdCase{"atmega32u4", 0x9587}, PartIdCase{"at90usb1286", 0x9782},
                    PartIdCase{"at90can128", 0x9781}, PartIdCase{"atmega128rfa1", 0xA701},
                    PartIdCase{"atmega256rfr2", 0xA802}),
    [](const auto &info) { return info.param.Name; });

class SupportedDevice : public testing::TestWithParam<DeviceParams> {};

// The help text, the manual page and the README name every device -d takes.
TEST_P(SupportedDevice, NamedInTheDocuments) {
    for (const char *document : {"resources/help.txt", "man/tolvane.1", "README.md"}) {
        std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/" + document);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        const std::regex name("\\b" + std::string(GetParam().Name) + "\\b");
        EXPECT_TRUE(std::regex_search(text, name)) << document;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SupportedDevice, testing::ValuesIn(Devices),
                         [](const auto &info) { return std::string(info.param.Name); });

struct NameCase {
    std::string Given;
    std::string Found; // empty for none
};

class DeviceNames : public testing::TestWithParam<NameCase> {};

TEST_P(DeviceNames, FoundWithoutRegardToCase) {
    const DeviceParams *device = FindDevice(GetParam().Given);
    EXPECT_EQ(device ? std::string(device->Name) : "", GetParam().Found);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, DeviceNames,
    testing::Values(NameCase{"xmega128a1", "xmega128a1"}, NameCase{"XMEGA256A3BU", "xmega256a3bu"},
                    NameCase{"xMeGa64B3", "xmega64b3"}, NameCase{"xmega256a3b", "xmega256a3b"},
                    NameCase{"xmega256a3", "xmega256a3"}, NameCase{"xmega128a4u", ""},
                    NameCase{"xmega128a1 ", ""}, NameCase{"atxmega128a1", ""}, NameCase{"", ""},
                    NameCase{"atmega128", "atmega128"}, NameCase{"AT90CAN128", "at90can128"},
                    NameCase{"atmega2564RFR2", "atmega2564rfr2"}, NameCase{"atmega8", ""},
                    NameCase{"atmega164p", ""}));

struct IdCase {
    std::uint32_t Id;
    std::uint32_t Mask;
    std::string Found; // empty for none
};

class DeviceIds : public testing::TestWithParam<IdCase> {};

TEST_P(DeviceIds, FoundByPartNumber) {
    const DeviceParams *device = FindDeviceByJtagId(GetParam().Id, GetParam().Mask);
    EXPECT_EQ(device ? std::string(device->Name) : "", GetParam().Found);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, DeviceIds,
    testing::Values(
        IdCase{0x7974C03F, 0x0FFFFFFF, "xmega128a1"}, IdCase{0x0974C03F, 0xFFFFFFFF, "xmega128a1"},
        IdCase{0x2984303F, 0x0FFFFFFF, "xmega256a3b"}, IdCase{0x0964203F, 0x0FFFFFFF, "xmega64a3"},
        IdCase{0x0974D03F, 0x0FFFF000, "xmega128b1"}, IdCase{0x0975C03F, 0x0FFFFFFF, ""},
        IdCase{0x0974C03F, 0x0FFFEFFF, ""}, IdCase{0x7974C03F, 0x00000000, ""},
        IdCase{0x8970203F, 0x0FFFFFFF, "atmega128"}, IdCase{0x3978103F, 0x0FFFFFFF, "at90can128"},
        IdCase{0x0940303F, 0xFFFFFFFF, "atmega16"}, IdCase{0x0940303F, 0x0FFF0FFF, ""}));

// A file's ID check chooses the first row of its part number: every row of that number must be
// the same silicon, or the choice would pick sizes at random.
TEST(DeviceIds, RowsOfOnePartNumberAreOneSilicon) {
    for (const DeviceParams &device : Devices) {
        const DeviceParams *first = FindDeviceByJtagId(device.JtagId, 0x0FFFFFFF);
        ASSERT_NE(first, nullptr) << device.Name;
        EXPECT_TRUE(SameSilicon(*first, device)) << device.Name << " and " << first->Name;
        EXPECT_EQ(first->Interface, device.Interface) << device.Name;
    }
}

TEST(DeviceNameList, EveryNameInTableOrder) {
    const std::string names = DeviceNameList();
    EXPECT_TRUE(names.starts_with(
        "xmega64a1, xmega64a1u, xmega128a1, xmega128a1u, xmega64a3, xmega64a3u, "
        "xmega128a3, xmega128a3u, xmega192a3, xmega192a3u, xmega256a3, xmega256a3u, "
        "xmega256a3b, xmega256a3bu, xmega64b1, xmega64b3, xmega128b1, xmega128b3, atmega16, "
        "atmega16a, atmega32, "))
        << names;
    EXPECT_TRUE(names.ends_with(", atmega256rfr2, atmega2564rfr2")) << names;
    const std::regex separator(", ");
    EXPECT_EQ(std::distance(std::sregex_iterator(names.begin(), names.end(), separator), {}),
              std::ssize(Devices) - 1);
}

} // namespace
