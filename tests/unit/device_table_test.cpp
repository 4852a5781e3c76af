// The device table against avr-libc's device headers (avr/ioxNAME.h), where they are installed:
// each row's signature and sizes as the headers define them.
#include "base/device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>

// Rows show by their names in test output.
static void PrintTo(const DeviceParams &device, std::ostream *out) {
    *out << device.Name;
}

namespace {

// The first definition of the macro, "#define NAME (VALUE)" or "#  define NAME 0xVV", in the
// spellings the headers of different avr-libc versions use.
std::optional<std::uint32_t> HeaderValue(const std::string &header, const std::string &macro) {
    const std::regex definition("^#\\s*define\\s+" + macro +
                                "\\s+\\(?\\s*(0[xX][0-9A-Fa-f]+|[0-9]+)[uU]?\\s*\\)?\\s*$");
    std::ifstream in(header);
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, match, definition))
            return static_cast<std::uint32_t>(std::stoul(match[1].str(), nullptr, 0));
    }
    return std::nullopt;
}

class DeviceTable : public testing::TestWithParam<DeviceParams> {};

TEST_P(DeviceTable, AgreesWithAvrLibc) {
    const DeviceParams &device = GetParam();
    if (std::string(TOLVANE_AVR_INCLUDE).empty())
        GTEST_SKIP() << "avr-libc's headers are not installed (Debian package avr-libc)";
    // "xmega128a1" is described by avr/iox128a1.h.
    const std::string header =
        std::string(TOLVANE_AVR_INCLUDE) + "/avr/iox" + std::string(device.Name.substr(5)) + ".h";
    ASSERT_TRUE(std::filesystem::exists(header)) << header;
    const auto expect = [&](const char *macro, std::uint32_t value) {
        const std::optional<std::uint32_t> defined = HeaderValue(header, macro);
        ASSERT_TRUE(defined) << macro << " in " << header;
        EXPECT_EQ(*defined, value) << macro << " in " << header;
    };
    expect("SIGNATURE_0", device.Signature[0]);
    expect("SIGNATURE_1", device.Signature[1]);
    expect("SIGNATURE_2", device.Signature[2]);
    expect("APP_SECTION_SIZE", device.AppSize);
    expect("BOOT_SECTION_SIZE", device.BootSize);
    expect("APP_SECTION_PAGE_SIZE", device.PageSize);
    expect("EEPROM_SIZE", device.EepromSize);
    expect("EEPROM_PAGE_SIZE", device.EepromPageSize);
}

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

// The help text, the manual page and the README name every device -d takes.
TEST_P(DeviceTable, NamedInTheDocuments) {
    for (const char *document : {"resources/help.txt", "man/tolvane.1", "README.md"}) {
        std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/" + document);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        const std::regex name("\\b" + std::string(GetParam().Name) + "\\b");
        EXPECT_TRUE(std::regex_search(text, name)) << document;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceTable, testing::ValuesIn(Devices),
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
                    NameCase{"xmega128a1 ", ""}, NameCase{"atxmega128a1", ""}, NameCase{"", ""}));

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

INSTANTIATE_TEST_SUITE_P(Checks, DeviceIds,
                         testing::Values(IdCase{0x7974C03F, 0x0FFFFFFF, "xmega128a1"},
                                         IdCase{0x0974C03F, 0xFFFFFFFF, "xmega128a1"},
                                         IdCase{0x2984303F, 0x0FFFFFFF, "xmega256a3b"},
                                         IdCase{0x0964203F, 0x0FFFFFFF, "xmega64a3"},
                                         IdCase{0x0974D03F, 0x0FFFF000, "xmega128b1"},
                                         IdCase{0x0975C03F, 0x0FFFFFFF, ""},
                                         IdCase{0x0974C03F, 0x0FFFEFFF, ""},
                                         IdCase{0x7974C03F, 0x00000000, ""}));

TEST(DeviceNameList, EveryNameInTableOrder) {
    EXPECT_EQ(DeviceNameList(),
              "xmega64a1, xmega64a1u, xmega128a1, xmega128a1u, xmega64a3, xmega64a3u, "
              "xmega128a3, xmega128a3u, xmega192a3, xmega192a3u, xmega256a3, xmega256a3u, "
              "xmega256a3b, xmega256a3bu, xmega64b1, xmega64b3, xmega128b1, xmega128b3");
}

} // namespace
