// Check figures of whole SVF files made from generated HEX images: line counts, and which
// pages the programming and verification sections hold, in which order, with which bytes.
#include "ihex/ihex.h"
#include "pdi_lines.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ::PrintTo; // cases show by their names in test output

constexpr std::uint32_t PageSize = 512;
constexpr std::uint32_t PageCount = 272;
constexpr std::uint32_t FirstBootPage = 256;
constexpr std::uint32_t FlashBase = 0x00800000;

using Image = std::map<std::uint32_t, std::uint8_t>;

enum class Order { Ascending, Descending };
enum class Base { Segment, Linear };

// Data records of up to 16 bytes that never cross a 16-byte boundary, so none crosses a
// 64 KiB block; an address record (type 02 or 04) wherever the block changes.
std::string HexText(const Image &image, Order order = Order::Ascending, Base base = Base::Segment) {
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> records;
    for (const auto &[address, byte] : image) {
        if (records.empty() || address % 16 == 0 ||
            records.back().first + records.back().second.size() != address)
            records.push_back({address, {}});
        records.back().second.push_back(byte);
    }
    if (order == Order::Descending)
        std::reverse(records.begin(), records.end());
    std::string text;
    std::uint32_t block = 0;
    for (const auto &[address, bytes] : records) {
        if (address >> 16 != block) {
            block = address >> 16;
            const std::uint32_t value = base == Base::Segment ? block << 12 : block;
            const std::uint8_t valueBytes[] = {static_cast<std::uint8_t>(value >> 8),
                                               static_cast<std::uint8_t>(value)};
            text += HexRecord(base == Base::Segment ? 0x02 : 0x04, 0, valueBytes);
        }
        text += HexRecord(0x00, static_cast<std::uint16_t>(address), bytes);
    }
    return text + ":00000001FF\r\n";
}

std::uint8_t Pattern(std::uint32_t address) {
    return static_cast<std::uint8_t>(address ^ (address >> 8) ^ (address >> 13));
}

Image WholePages(const std::vector<std::uint32_t> &pages) {
    Image image;
    for (std::uint32_t page : pages)
        for (std::uint32_t i = 0; i < PageSize; ++i)
            image[page * PageSize + i] = Pattern(page * PageSize + i);
    return image;
}

std::vector<std::uint32_t> AllPages() {
    std::vector<std::uint32_t> pages(PageCount);
    std::iota(pages.begin(), pages.end(), 0u);
    return pages;
}

// The four address characters from line `first` on, least significant first; nullopt unless
// each is a proper scan line with its parity bit.
std::optional<std::uint32_t> AddressAt(const std::vector<std::string> &lines, std::size_t first) {
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string &line = lines.at(first + i);
        if (line.size() != 15 || !line.starts_with("SDR 9 TDI("))
            return std::nullopt;
        const auto byte = static_cast<std::uint8_t>(std::stoul(line.substr(10, 3), nullptr, 16));
        if (line != PdiScanLine(byte))
            return std::nullopt;
        address |= std::uint32_t{byte} << (8 * i);
    }
    return address;
}

std::uint32_t PageOf(std::uint32_t address) {
    return (address - FlashBase) / PageSize;
}

std::uint8_t ImageByte(const Image &image, std::uint32_t address) {
    const auto found = image.find(address);
    return found == image.end() ? 0xFF : found->second;
}

std::string CompareLine(std::uint8_t byte) {
    return "SDR 9 TDI(0FF) TDO(" + PdiChar(byte) + ") MASK(1FF);";
}

// Lines of a page sequence counted from 0: those that change from page to page.
bool ProgramLineVaries(std::size_t k) {
    const bool address = (k >= 25 && k < 30) || (k >= 559 && k < 564); // A26-A30, B11-B15
    const bool data = k >= 37 && k < 37 + PageSize;                    // block D
    return address || data || k == 557;                                // B9, the command
}

bool VerifyLineVaries(std::size_t k) {
    const bool address = k >= 1 && k < 6; // A2-A6
    const bool data = k >= 13 && k < 12 + 2 * PageSize && k % 2;
    return address || data;
}

// Where a page sequence holds its page's address and data.
struct PageLayout {
    std::string_view Marker; // a fixed line of this sequence alone
    std::size_t MarkerLine;
    std::size_t AddressLine; // the first of the four address characters
    std::size_t DataLine;    // the line of the page's byte 0
    std::size_t DataStride;
    std::size_t Lines;
    std::string (*Expected)(std::uint8_t byte);
    bool (*Varies)(std::size_t line);
};

const PageLayout ProgramLayout = {"//Start Page Loading", 24, 26, 37, 1, 578, PdiScanLine,
                                  ProgramLineVaries};
const PageLayout VerifyLayout = {
    "SDR 9 TDI(024);   //LD [PTR++]", 11, 2, 13, 2, 1037, CompareLine, VerifyLineVaries};
constexpr std::size_t ProgramCommandLine = 557; // B9

struct SectionPages {
    std::vector<std::uint32_t> Pages; // in the order written
    std::vector<std::size_t> Starts;  // the line index of each page's sequence
};

// The pages of one section; checks their data lines against the image (when one is given).
// The sequences follow each other without a gap, and but for the lines that carry a page's
// address, command and data each is a copy of the first.
SectionPages ReadPages(const std::vector<std::string> &lines, const PageLayout &layout,
                       const Image *image) {
    SectionPages section;
    for (std::size_t i = layout.MarkerLine; i < lines.size(); ++i) {
        if (lines[i] != layout.Marker)
            continue;
        const std::size_t start = i - layout.MarkerLine;
        const auto address = AddressAt(lines, start + layout.AddressLine);
        if (!address) {
            ADD_FAILURE() << "no page address near line " << i + 1;
            continue;
        }
        section.Pages.push_back(PageOf(*address));
        section.Starts.push_back(start);
        for (std::uint32_t k = 0; image && k < PageSize; ++k) {
            const std::string &line = lines.at(start + layout.DataLine + k * layout.DataStride);
            if (line != layout.Expected(ImageByte(*image, *address - FlashBase + k))) {
                ADD_FAILURE() << "page " << PageOf(*address) << " byte " << k << ": " << line;
                break;
            }
        }
    }
    const std::vector<std::size_t> &starts = section.Starts;
    for (std::size_t n = 1; n < starts.size(); ++n) {
        EXPECT_EQ(starts[n], starts[n - 1] + layout.Lines) << "page sequence " << n;
        for (std::size_t k = 0; k < layout.Lines; ++k)
            if (!layout.Varies(k) && lines.at(starts[n] + k) != lines[starts[0] + k]) {
                ADD_FAILURE() << "line " << k + 1 << " of page sequence " << n << ": "
                              << lines[starts[n] + k];
                return section;
            }
    }
    return section;
}

struct Sections {
    SectionPages Programmed;
    SectionPages Verified;
    std::vector<std::size_t> VerifyHeaders; // line indexes of "//Verify Flash"
};

Sections ReadSections(const std::vector<std::string> &lines, const Image *image) {
    Sections sections{
        ReadPages(lines, ProgramLayout, image), ReadPages(lines, VerifyLayout, image), {}};
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "//Verify Flash")
            sections.VerifyHeaders.push_back(i);
    for (std::size_t n = 0; n < sections.Programmed.Pages.size(); ++n) {
        const std::uint32_t page = sections.Programmed.Pages[n];
        EXPECT_EQ(lines.at(sections.Programmed.Starts[n] + ProgramCommandLine),
                  PdiScanLine(page >= FirstBootPage ? 0x2D : 0x25))
            << "page " << page;
    }
    return sections;
}

bool Has(const std::vector<std::string> &options, const std::string &option) {
    return std::find(options.begin(), options.end(), option) != options.end();
}

struct FigureCase {
    const char *Name;
    std::vector<std::uint32_t> Pages; // pages filled whole with data
    Order Records;
    std::vector<std::string> Options; // besides -d, -if and -ov
    std::size_t Lines;
};

// The opening and closing are 50 lines, 55 with -s; one settling line stands before each step
// that changes the device, and before the closing, wherever a check precedes it.
constexpr std::size_t Settling = 1;

const std::vector<FigureCase> FigureCases = {
    {"OneApplicationPage", {7}, Order::Ascending, {"-pf"}, 50 + 2 * Settling + 578},
    {"OneBootPageVerified", {263}, Order::Ascending, {"-vf"}, 50 + Settling + 7 + 1037},
    {"AllPagesProgrammed", AllPages(), Order::Ascending, {"-pf"}, 50 + 2 * Settling + 157'216},
    {"AllPagesVerified", AllPages(), Order::Ascending, {"-vf"}, 50 + Settling + 282'071},
    {"EverythingSelected",
     AllPages(),
     Order::Ascending,
     {"-s", "-pf", "-vf", "-fFFFFFFFFFFFF", "-F"},
     55 + 3 * Settling + 157'216 + 282'071 + 41 + 42},
    {"DescendingRecords",
     {0, 1, 127, 128, 255, 256, 271},
     Order::Descending,
     {"-pf", "-vf"},
     50 + 2 * Settling + 7 * 578 + 7 + 7 * 1037},
    {"FusesProgrammed", {}, Order::Ascending, {"-f0011223344AB"}, 50 + Settling + 41},
    {"FusesVerified",
     {3},
     Order::Ascending,
     {"-vf", "-f0011223344AB", "-F"},
     50 + 2 * Settling + 7 + 1037 + 41 + 42},
};

class FigureTest : public ToolTest, public ::testing::WithParamInterface<FigureCase> {};

TEST_P(FigureTest, LinesAndPages) {
    const FigureCase &c = GetParam();
    const Image image = WholePages(c.Pages);
    WriteFile(Work() / "flash.hex", HexText(image, c.Records));
    std::vector<std::string> arguments = {"-dxmega128a1", "-ifflash.hex"};
    arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
    arguments.push_back("-ovout.svf");
    const ToolResult result = Run({arguments});
    ASSERT_EQ(result.ExitCode, 0) << result.Stdout << result.Stderr;

    const std::vector<std::string> lines = SvfLines(ReadFile(Work() / "out.svf"));
    EXPECT_EQ(lines.size(), c.Lines);
    const Sections sections = ReadSections(lines, &image);
    const std::vector<std::uint32_t> none;
    EXPECT_EQ(sections.Programmed.Pages, Has(c.Options, "-pf") ? c.Pages : none);
    EXPECT_EQ(sections.Verified.Pages, Has(c.Options, "-vf") ? c.Pages : none);
    EXPECT_EQ(sections.VerifyHeaders.size(), Has(c.Options, "-vf") ? 1u : 0u);
    // Programming ends where verification begins; its header is 7 lines long.
    if (!sections.Programmed.Starts.empty() && !sections.VerifyHeaders.empty()) {
        EXPECT_EQ(sections.Programmed.Starts.back() + ProgramLayout.Lines,
                  sections.VerifyHeaders.front());
    }
    if (!sections.Verified.Starts.empty() && !sections.VerifyHeaders.empty()) {
        EXPECT_EQ(sections.VerifyHeaders.front() + 7, sections.Verified.Starts.front());
    }
}

INSTANTIATE_TEST_SUITE_P(Figures, FigureTest, ::testing::ValuesIn(FigureCases),
                         [](const auto &info) { return info.param.Name; });

// The shipped example: the pages written and read back are exactly those its image touches
// (code at 0x00000-0x002AF, a table at 0x10000, boot code at 0x20000).
TEST_F(ToolTest, ExampleTouchesItsPages) {
    const fs::path example = fs::path(TOLVANE_EXAMPLES) / "atxmega128a1-blink.hex";
    const ToolResult result =
        Run({{"-dxmega128a1", "-if" + example.string(), "-pf", "-vf", "-ovout.svf"}});
    ASSERT_EQ(result.ExitCode, 0) << result.Stdout << result.Stderr;
    const std::vector<std::string> lines = SvfLines(ReadFile(Work() / "out.svf"));
    EXPECT_EQ(lines.size(), 50 + 2 * Settling + 4 * 578 + 7 + 4 * 1037);
    const Sections sections = ReadSections(lines, nullptr);
    const std::vector<std::uint32_t> touched = {0, 1, 128, 256};
    EXPECT_EQ(sections.Programmed.Pages, touched);
    EXPECT_EQ(sections.Verified.Pages, touched);
}

// Data at 0x22000 and above lies beyond the 272 flash pages: the run refuses it, names the
// first such address and writes no SVF file.
struct BeyondCase {
    const char *Name;
    std::vector<std::uint32_t> Addresses;
    std::string Line;
};

const std::vector<BeyondCase> BeyondCases = {
    {"FirstAddressBeyond",
     {0x21FFF, 0x22000, 0x22001},
     "Bad HEX file: flash.hex: data at 0x22000 is beyond the device's flash (0x22000 bytes)"},
    {"LastAddress",
     {0x100, 0x7FFFF},
     "Bad HEX file: flash.hex: data at 0x7FFFF is beyond the device's flash (0x22000 bytes)"},
};

class BeyondFlashTest : public ToolTest, public ::testing::WithParamInterface<BeyondCase> {};

TEST_P(BeyondFlashTest, Refused) {
    const BeyondCase &c = GetParam();
    Image image;
    for (std::uint32_t address : c.Addresses)
        image[address] = 0x12;
    WriteFile(Work() / "flash.hex", HexText(image));
    const ToolResult result = Run({{"-dxmega128a1", "-ifflash.hex", "-pf", "-vf", "-ovout.svf"}});
    EXPECT_EQ(result.Stdout, c.Line + "\r\n");
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_FALSE(fs::exists(Work() / "out.svf"));
}

INSTANTIATE_TEST_SUITE_P(Figures, BeyondFlashTest, ::testing::ValuesIn(BeyondCases),
                         [](const auto &info) { return info.param.Name; });

// Linear base records (type 04) place the bytes where segment records (type 02) do.
TEST_F(ToolTest, LinearAndSegmentRecordsAgree) {
    const Image image = WholePages({0, 128, 200, 256, 271});
    WriteFile(Work() / "segment.hex", HexText(image, Order::Ascending, Base::Segment));
    WriteFile(Work() / "linear.hex", HexText(image, Order::Descending, Base::Linear));
    ASSERT_EQ(Run({{"-dxmega128a1", "-ifsegment.hex", "-pf", "-vf", "-ovsegment.svf"}}).ExitCode,
              0);
    ASSERT_EQ(Run({{"-dxmega128a1", "-iflinear.hex", "-pf", "-vf", "-ovlinear.svf"}}).ExitCode, 0);
    const std::string linear = ReadFile(Work() / "linear.svf");
    EXPECT_TRUE(linear == ReadFile(Work() / "segment.svf"));
    const Sections sections = ReadSections(SvfLines(linear), &image);
    EXPECT_EQ(sections.Programmed.Pages, (std::vector<std::uint32_t>{0, 128, 200, 256, 271}));
}

// FUSE3 never reaches the file and bit 0 of FUSE4 is always written as 0; every other bit
// counts.
struct FusePairCase {
    const char *Name;
    std::string First;
    std::string Second;
    bool SameFile;
};

const std::vector<FusePairCase> FusePairCases = {
    {"Fuse3Ignored", "0011223344AB", "0011FF3344AB", true},
    {"Fuse4Bit0Ignored", "0010223344AB", "0011223344AB", true},
    {"Fuse4Bit1Counts", "0013223344AB", "0011223344AB", false},
    {"Fuse5Counts", "8011223344AB", "0011223344AB", false},
    {"Fuse2Counts", "0011223244AB", "0011223344AB", false},
    {"Fuse0Counts", "0011223344AA", "0011223344AB", false},
};

class FusePairTest : public ToolTest, public ::testing::WithParamInterface<FusePairCase> {};

TEST_P(FusePairTest, FilesCompare) {
    const FusePairCase &c = GetParam();
    ASSERT_EQ(Run({{"-dxmega128a1", "-f" + c.First, "-F", "-ovfirst.svf"}}).ExitCode, 0);
    ASSERT_EQ(Run({{"-dxmega128a1", "-f" + c.Second, "-F", "-ovsecond.svf"}}).ExitCode, 0);
    const std::string first = ReadFile(Work() / "first.svf");
    EXPECT_EQ(SvfLines(first).size(), 50u + 2 * Settling + 41u + 42u);
    EXPECT_EQ(first == ReadFile(Work() / "second.svf"), c.SameFile);
}

INSTANTIATE_TEST_SUITE_P(Figures, FusePairTest, ::testing::ValuesIn(FusePairCases),
                         [](const auto &info) { return info.param.Name; });

} // namespace
