/*
 * Runs the Intel HEX loader over short texts and fixture files and compares outcome, line number
 * and stored bytes with the expected ones. Load writes a text to a temporary file, LoadFile reads
 * it into the shared Image, and UsedBytes turns that into a map from address to byte. Later tests
 * cover memory size, reloading, single hex pairs and files that place the same data with different
 * address records. Image holds only the latest load, so a test must look at it before loading
 * again.
 */
#include "base/hex_digits.h"
#include "cli/image_file.h"
#include "ihex/ihex.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

MemoryImage Image;

// The named file loaded as tolvane loads it, into a map of one memory of that size in `image`.
ImageFileResult LoadFile(const std::string &name, MemoryImage &image,
                         std::uint32_t memorySize = ImageSize, MappedFile *loaded = nullptr) {
    MappedFile map{.Low = &image, .LowSize = memorySize, .WholeMap = false, .EepromPart = nullptr};
    const ImageFileResult result = LoadImageFile(name, Xmega128A1, map);
    if (loaded)
        *loaded = map;
    return result;
}

// One file per test and process, since CTest runs the tests side by side, and other builds'
// suites may run at the same time; removed once loaded.
ImageFileResult Load(const std::string &text, std::uint32_t memorySize = ImageSize,
                     MappedFile *loaded = nullptr) {
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name() + ".hex";
    // Names of parameterised tests contain slashes, as in Lines/HexReader; left in, they would
    // point into directories that do not exist.
    std::replace(name.begin(), name.end(), '/', '_');
    name = testing::TempDir() + "tolvane-" + std::to_string(getpid()) + "-" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before LoadFile opens it. Binary mode keeps each CR and LF as given.
    std::ofstream(name, std::ios::binary) << text;
    const ImageFileResult result = LoadFile(name, Image, memorySize, loaded);
    std::remove(name.c_str());
    return result;
}

// Walks the whole image, so a byte stored where no record points is caught too. Unused bytes must
// still read 0xFF, and Used must be 0 or 1.
std::map<std::uint32_t, std::uint8_t> UsedBytes() {
    std::map<std::uint32_t, std::uint8_t> bytes;
    for (std::uint32_t a = 0; a < ImageSize; ++a) {
        EXPECT_LE(Image.Used[a], 1);
        if (Image.Used[a])
            bytes[a] = Image.Data[a];
        else
            EXPECT_EQ(Image.Data[a], 0xFF) << a;
    }
    return bytes;
}

struct Case {
    // Ends the test's name, so it must be unique within its instantiation and hold only letters,
    // digits and underscores; UnknownType may stand in two of them.
    const char *name;
    std::string text;
    std::uint32_t failedLine; // 0: the file loads
    std::map<std::uint32_t, std::uint8_t> stored;
};

class HexReader : public testing::TestWithParam<Case> {};

TEST_P(HexReader, LoadsOrStopsAtTheFaultyLine) {
    const Case &c = GetParam();
    const ImageFileResult result = Load(c.text);
    EXPECT_EQ(result.Outcome,
              c.failedLine ? ImageFileOutcome::BadRecord : ImageFileOutcome::Loaded);
    EXPECT_EQ(result.Line, c.failedLine);
    // Checked for failing texts too, since bytes stored before the fault stay in the image.
    EXPECT_EQ(UsedBytes(), c.stored);
}

const std::string Eof = ":00000001FF";
// The last pair brings the sum of all bytes to 0 modulo 256: 0x01 + 0x41 is 0x42, and 0x100 - 0x42
// is 0xBE. A must stand above the strings built from it, as objects here are initialised in order.
const std::string A = ":0100000041BE"; // 0x41 at 0

// The longest record: 255 data bytes, 0x00 to 0xFE from 0x100; with its CR LF.
const std::string Longest = [] {
    std::vector<std::uint8_t> data(255);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    return HexRecord(0x00, 0x100, data);
}();
// HexRecord ends with CR LF; swapping those two characters for one LF tries the longest record
// with the other line end.
const std::string LongestLf = Longest.substr(0, Longest.size() - 2) + "\n";

std::map<std::uint32_t, std::uint8_t> LongestBytes(std::map<std::uint32_t, std::uint8_t> more) {
    for (std::uint32_t i = 0; i < 255; ++i)
        more[0x100 + i] = static_cast<std::uint8_t>(i);
    return more;
}

// Nothing after a Ctrl-Z is read, also past the reader's first block.
const std::string CtrlZBeforeMuchText = A + "\n\x1A" + std::string(70000, 'x');

// Lines of A (14 bytes each) up to two bytes short of the reader's 64 KiB block, so that the
// next line straddles two blocks.
const std::string UpToABlock = [] {
    std::string text;
    // 14 goes into 65534 exactly 4681 times, so the loop stops on that size; another length of A
    // would move the boundary.
    while (text.size() < 65534)
        text += A + "\n";
    return text;
}();

// A line of the wrong length stores nothing, while a bad data digit or checksum is found after
// bytes went in: :0300000041G04276 leaves 0x41 at 0. A CR is dropped wherever it stands, so CR
// alone does not end a line and two records become one of the wrong length. An LF at the end of
// the text adds no empty line, but a second one does and fails.
INSTANTIATE_TEST_SUITE_P(
    Lines, HexReader,
    testing::Values(
        Case{"Empty", "", 0, {}}, Case{"OnlyCtrlZ", "\x1A", 0, {}},
        Case{"OneRecord", A, 0, {{0, 0x41}}},
        Case{"CrLf", A + "\r\n" + Eof + "\r\n", 0, {{0, 0x41}}},
        Case{"StrayCrIgnored", ":01000\r00041BE\n", 0, {{0, 0x41}}},
        Case{"CrOnlyIsOneLongLine", A + "\r" + Eof + "\r", 1, {}},
        Case{"CrOnlySingleRecord", A + "\r", 0, {{0, 0x41}}},
        Case{"CtrlZEndsText", A + "\n\x1Agarbage\n", 0, {{0, 0x41}}},
        Case{"CtrlZAfterLastLine", A + "\x1A", 0, {{0, 0x41}}},
        Case{"CtrlZInsideLine", A + "\x1A" + "junk\nmore junk\n", 0, {{0, 0x41}}},
        Case{"CtrlZBeforeMuchText", CtrlZBeforeMuchText, 0, {{0, 0x41}}},
        Case{"LongestRecordCrLf", Longest + Eof, 0, LongestBytes({})},
        Case{"LongestRecordLf", LongestLf + Eof, 0, LongestBytes({})},
        Case{"LongestRecordLast", Longest.substr(0, Longest.size() - 2), 0, LongestBytes({})},
        Case{"LongestRecordAcrossBlocks", UpToABlock + Longest, 0, LongestBytes({{0, 0x41}})},
        Case{"NoEndOfFileRecord", A + "\n", 0, {{0, 0x41}}},
        Case{"RecordsAfterEndOfFile", Eof + "\n" + A + "\n", 0, {{0, 0x41}}},
        Case{"TwoLineEndsMakeAnEmptyLine", A + "\n\n", 2, {{0, 0x41}}},
        Case{"EmptyLineInside", A + "\n\n" + Eof, 2, {{0, 0x41}}},
        Case{"LeadingBlank", " " + A, 1, {}}, Case{"TrailingTab", A + "\t", 1, {}},
        Case{"LowerCase",
             ":0A0000000102030405060708090aBF",
             0,
             {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}},
        Case{"ShortLine", ":0000", 1, {}}, Case{"NoColon", "0100000041BE", 1, {}},
        Case{"TooLong", std::string(":").append(600, '0'), 1, {}},
        Case{"ZeroLengthData", ":0000000000\n" + A, 0, {{0, 0x41}}},
        Case{"LaterRecordWins", A + "\n:0100000042BD", 0, {{0, 0x42}}},
        Case{"WrongChecksumKeepsBytes", ":0200100041429B\n" + A, 1, {{0x10, 0x41}, {0x11, 0x42}}},
        Case{"BadDigitKeepsEarlierBytes", ":0300000041G04276", 1, {{0, 0x41}}},
        Case{"WrongLength", ":0100000041BE00", 1, {}},
        Case{"BadCountDigit", ":G100000041BE", 1, {}},
        Case{"EndOfFileWithCount", ":01000001FE", 1, {}},
        Case{"EndOfFileBadChecksum", ":00000001FE", 1, {}}),
    [](const auto &info) { return info.param.name; });

// A type 02 value times 16 is the base, and offsets wrap at 0x10000 within the segment: with
// 0x1000, two bytes from offset 0xFFFF go to 0x1FFFF and 0x10000. A type 04 base, in the next
// group, runs on to 0x20000 instead. The image ends at 0x7FFFF, which 0x7FFF0 + 0xF just reaches;
// the next byte fails the line but the first stays.
INSTANTIATE_TEST_SUITE_P(
    Addresses, HexReader,
    testing::Values(
        Case{"OffsetWrapsInSegment", ":02FFFF0041427D", 0, {{0xFFFF, 0x41}, {0x0000, 0x42}}},
        Case{"SegmentBase", ":020000021000EC\n" + A, 0, {{0x10000, 0x41}}},
        Case{"SegmentWrapStaysInSegment",
             ":020000021000EC\n:02FFFF0041427D",
             0,
             {{0x1FFFF, 0x41}, {0x10000, 0x42}}},
        Case{"LastAddress", ":0200000270008C\n:01FFFF00778A", 0, {{0x7FFFF, 0x77}}},
        Case{
            "PastImageKeepsEarlierBytes", ":020000027FFF7E\n:02000F007788F0", 2, {{0x7FFFF, 0x77}}},
        Case{"PastImage", ":0200000280007C\n" + A, 2, {}},
        Case{"SegmentChecksum", ":020000021000ED\n" + A, 1, {}},
        Case{"SegmentWrongCount", ":0300000210000000EB", 1, {}},
        Case{"UnknownType", ":0000000600FA", 1, {}}),
    [](const auto &info) { return info.param.name; });

// Address records as avr-objcopy, srec_cat and vendor tools write them.
INSTANTIATE_TEST_SUITE_P(
    AddressRecords, HexReader,
    testing::Values(
        Case{"StartSegmentAddress", ":0400000320000000D9\n" + A, 0, {{0, 0x41}}},
        Case{"StartLinearAddress", ":0400000500020000F5\n" + A, 0, {{0, 0x41}}},
        Case{"StartAddressChecksum", ":0400000320000000D8", 1, {}},
        Case{"StartAddressAsShortRecord", ":020000032000DB", 1, {}},
        Case{"StartAddressCountMismatch", ":0500000320000000D8", 1, {}},
        Case{"LinearBase", ":020000040001F9\n" + A, 0, {{0x10000, 0x41}}},
        Case{"LinearBaseCrosses64KiB",
             ":020000040001F9\n:02FFFF0041427D",
             0,
             {{0x1FFFF, 0x41}, {0x20000, 0x42}}},
        Case{"LinearBaseChecksum", ":020000040001F8", 1, {}},
        Case{"LinearBaseWrongCount", ":0400000400010000F7", 1, {}},
        Case{"LinearBaseLongLine", ":020000040001F900", 1, {}},
        Case{"LinearPastImage", ":020000040007F3\n:02FFFF0041427D", 2, {{0x7FFFF, 0x41}}},
        Case{"SegmentThenLinear", ":020000021000EC\n:020000040000FA\n" + A, 0, {{0, 0x41}}},
        Case{"LinearThenSegmentWraps",
             ":020000040001F9\n:020000021000EC\n:02FFFF0041427D",
             0,
             {{0x1FFFF, 0x41}, {0x10000, 0x42}}},
        Case{"UnknownType", ":0000000600FA", 1, {}}),
    [](const auto &info) { return info.param.name; });

TEST(HexReaderFile, MissingFileIsNotFound) {
    EXPECT_EQ(LoadFile(testing::TempDir() + "no-such-file.hex", Image).Outcome,
              ImageFileOutcome::NotFound);
}

// A bad record is reported before data past the memory, and the first byte past it is named.
TEST(HexReaderFile, DataPastTheMemoryIsRefusedAfterTheLoad) {
    const std::string pastEnd = ":020000021000EC\n:02FFFF0041427D"; // 0x1FFFF and 0x10000
    MappedFile map{};
    ImageFileResult result = Load(pastEnd, 0x10000, &map);
    EXPECT_EQ(result.Outcome, ImageFileOutcome::Outside);
    // The lowest address outside is expected, although 0x1FFFF comes earlier in the text.
    EXPECT_EQ(map.Outside, 0x10000u);
    EXPECT_EQ(Load(pastEnd, 0x20000).Outcome, ImageFileOutcome::Loaded);
    // The third record would need BE as its checksum. It decides the result although the lines
    // above already lie outside the memory, so the text is read to its end before the size counts.
    result = Load(pastEnd + "\n:0100000041BF", 0x10000);
    EXPECT_EQ(result.Outcome, ImageFileOutcome::BadRecord);
    EXPECT_EQ(result.Line, 3u);
}

TEST(HexReaderFile, SecondLoadStartsFromAnEmptyImage) {
    // Leaves a byte at 0x10000 that the second load must clear, or UsedBytes returns two entries.
    Load(":020000021000EC\n" + A);
    Load(A);
    EXPECT_EQ(UsedBytes(), (std::map<std::uint32_t, std::uint8_t>{{0, 0x41}}));
}

struct PairCase {
    std::string text;
    int value; // -1 when refused
};

class HexPair : public testing::TestWithParam<PairCase> {};

TEST_P(HexPair, ReadsOneOrTwoDigits) {
    // No case yields 0x5A, so the test sees whether a refused text left byte untouched.
    // ParseHexPair returns true on failure.
    std::uint8_t byte = 0x5A;
    const bool failed = ParseHexPair(GetParam().text, byte);
    EXPECT_EQ(failed, GetParam().value < 0);
    EXPECT_EQ(byte, GetParam().value < 0 ? 0x5A : GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, HexPair,
                         testing::Values(PairCase{"7", 7}, PairCase{"0a", 10}, PairCase{"FF", 255},
                                         PairCase{"fF", 255}, PairCase{"00", 0}, PairCase{"", -1},
                                         PairCase{" 7", -1}, PairCase{"7 ", -1}, PairCase{"-1", -1},
                                         PairCase{"G0", -1}, PairCase{"$7", -1},
                                         PairCase{"123", -1}));

} // namespace

namespace {

// Files written by real tools load to the same image as the type 02 form of the same data.
class ToolchainFile : public testing::TestWithParam<std::pair<const char *, const char *>> {};

MemoryImage Expected;

TEST_P(ToolchainFile, LoadsLikeItsSegmentForm) {
    const std::string dir = TOLVANE_SOURCE_DIR "/";
    const ImageFileResult result = LoadFile(dir + GetParam().first, Image);
    // ASSERT ends the test here, since comparing images after a failed load would say nothing.
    ASSERT_EQ(result.Outcome, ImageFileOutcome::Loaded) << result.Line << ": " << result.Reason;
    ASSERT_EQ(LoadFile(dir + GetParam().second, Expected).Outcome, ImageFileOutcome::Loaded);
    // A stored 0xFF looks like an unused byte in Data, so Used has to match as well.
    EXPECT_TRUE(std::equal(Image.Used, Image.Used + ImageSize, Expected.Used));
    EXPECT_TRUE(std::equal(Image.Data, Image.Data + ImageSize, Expected.Data));
    // Two empty images would also be equal, so at least one byte must be used.
    EXPECT_GT(std::count(Image.Used, Image.Used + ImageSize, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, ToolchainFile,
                         testing::Values(std::pair{"tests/fixtures/toolchain/boot-objcopy.hex",
                                                   "tests/fixtures/toolchain/boot-type02.hex"},
                                         std::pair{
                                             "tests/fixtures/toolchain/blink-srec_cat.hex",
                                             "tests/fixtures/toolchain/blink-srec_cat-type02.hex"},
                                         std::pair{"tests/fixtures/toolchain/blink-srec_cat.hex",
                                                   "examples/atxmega128a1-blink.hex"}));

} // namespace
