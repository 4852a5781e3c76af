// The pieces of tolvane-dryrun that read what others write (SVF text, OpenOCD's log, the
// model's scan log) and the HEX files it writes.
#include "hex_image.h"
#include "model_scans.h"
#include "openocd.h"
#include "svf_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(OutlineSvf, FindsEachSdrAtTheLineOfItsSemicolon) {
    const SvfOutline outline =
        OutlineSvf("STATE RESET;\r\n"
                   "// SDR 8 TDI(00) TDO(00); in a comment\r\n"
                   "SIR 4 TDI(3); sdr 32 TDI(ffffffff)\r\n"
                   "  TDO(7974C03F)\r\n"
                   "  MASK(0fffffff); SDR 9 TDI(1bb);\t! TDO in a comment\r\n"
                   "SDRX 1;\r\n"
                   "HDR 0;SDR 9 TDI(0ff)\r\n"
                   "TDO(000);");
    EXPECT_EQ(outline.Statements, 7u);
    const std::vector<SdrStatement> expected = {{5, 3, true}, {5, 4, false}, {8, 7, true}};
    ASSERT_EQ(outline.Sdrs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(outline.Sdrs[i].Line, expected[i].Line) << i;
        EXPECT_EQ(outline.Sdrs[i].Statement, expected[i].Statement) << i;
        EXPECT_EQ(outline.Sdrs[i].ChecksTdo, expected[i].ChecksTdo) << i;
    }
}

TEST(SvfLine, FoldsWhiteSpaceAndStopsAtTheEnd) {
    const std::string text = "A;\r\nSDR 9\t\tTDI(0ff);   //NVM status\r\n";
    EXPECT_EQ(SvfLine(text, 2), "SDR 9 TDI(0ff); //NVM status");
    EXPECT_EQ(SvfLine(text, 1), "A;");
    EXPECT_EQ(SvfLine(text, 4), "");
}

constexpr const char *FailedLog = "Warn : gdb services need one or more targets defined\n"
                                  "svf processing file: \"/m.svf\"\n"
                                  "svf file programmed successfully for 1 commands with 0 errors\n"
                                  "svf processing file: \"/p.svf\"\n"
                                  "Error: tdo check error at line 3188\n"
                                  "Error:     READ = 0x110\n"
                                  "Error:     WANT = 0x1ef\n"
                                  "Error:     MASK = 0x1ff\n"
                                  "Error: fail to run command at line 4078\n"
                                  "Error: tdo check error at line 3188\n"
                                  "Error:     READ = 0x111\n"
                                  "Error:     WANT = 0x1ee\n"
                                  "Error:     MASK = 0x1fe\n"
                                  "Time used: 0m0s110ms \n"
                                  "svf file programmed failed\n";

TEST(ReadOpenOcdLog, TakesTheFirstMismatchOfTheUsersFile) {
    const OpenOcdVerdict verdict = ReadOpenOcdLog(FailedLog, "/p.svf");
    EXPECT_TRUE(verdict.Played);
    EXPECT_FALSE(verdict.Succeeded);
    ASSERT_TRUE(verdict.Mismatch);
    EXPECT_EQ(verdict.Mismatch->Line, 3188u);
    EXPECT_EQ(verdict.Mismatch->Read, "0x110");
    EXPECT_EQ(verdict.Mismatch->Want, "0x1ef");
    EXPECT_EQ(verdict.Mismatch->Mask, "0x1ff");
    EXPECT_TRUE(verdict.Errors.empty()) << verdict.Errors.front();
}

TEST(ReadOpenOcdLog, SuccessOfTheMarkerAloneIsNoPlay) {
    const OpenOcdVerdict marker = ReadOpenOcdLog(FailedLog, "/other.svf");
    EXPECT_FALSE(marker.Played);
    const OpenOcdVerdict passed =
        ReadOpenOcdLog("Error: JTAG tap: xmega.cpu  expected 1 of 1: 0x7974c03f\n"
                       "svf processing file: \"/p.svf\"\n"
                       "svf file programmed successfully for 6604 commands with 0 errors\n",
                       "/p.svf");
    EXPECT_TRUE(passed.Succeeded);
    EXPECT_EQ(passed.Commands, 6604u);
    EXPECT_FALSE(passed.Mismatch);
    EXPECT_EQ(passed.Errors,
              std::vector<std::string>{"JTAG tap: xmega.cpu  expected 1 of 1: 0x7974c03f"});
}

TEST(ScansOfFile, StartAfterTheMarker) {
    EXPECT_FALSE(ScansOfFile("672 FFFFFFFFFFFFFFFF 7974C03F id\n"));
    const auto scans = ScansOfFile("672 FFFFFFFFFFFFFFFF 7974C03F id\n"
                                   "24 D5A3C1 7974C03F id\n"
                                   "9 FF 110 flash 0x20005\n"
                                   "9 80 102 pdi-register 0\n"
                                   "9 FF 1EB empty\n");
    ASSERT_TRUE(scans);
    ASSERT_EQ(scans->size(), 3u);
    EXPECT_EQ(DescribeSource((*scans)[0]), "flash byte at 0x20005 (page 256)");
    EXPECT_EQ((*scans)[0].Tdo, 0x110u);
    EXPECT_EQ((*scans)[1].Source, ScanSource::PdiRegister);
    EXPECT_EQ((*scans)[2].Source, ScanSource::PdiEmpty);
}

struct HexCase {
    const char *Name;
    std::vector<std::pair<std::size_t, std::uint8_t>> Bytes;
    std::size_t Size;
    const char *Text;
};
using ::testing::TestWithParam;
class HexTextTest : public TestWithParam<HexCase> {};

TEST_P(HexTextTest, WritesRecordsAsAvrObjcopy) {
    std::vector<std::uint8_t> memory(GetParam().Size, 0xFF);
    for (const auto &[address, byte] : GetParam().Bytes) {
        memory[address] = byte;
    }
    EXPECT_EQ(HexText(memory), GetParam().Text);
}

// avr-objcopy's records, cut at 0xFF bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, HexTextTest,
    ::testing::Values(
        HexCase{"Erased", {}, 0x800, ":00000001FF\r\n"},
        HexCase{"RunsSplitAtErasedBytesAndAt16",
                {{0, 0x00}, {1, 0x01}, {3, 0x03}, {15, 0x0F}, {16, 0x10}},
                0x800,
                ":020000000001FD\r\n:0100030003F9\r\n:01000F000FE1\r\n:0100100010DF\r\n"
                ":00000001FF\r\n"},
        HexCase{"SegmentRecordsPast64KiB",
                {{0xFFFF, 0x01}, {0x10000, 0x02}, {0x21FFF, 0x03}},
                0x22000,
                ":01FFFF000100\r\n:020000021000EC\r\n:0100000002FD\r\n:020000022000DC\r\n"
                ":011FFF0003DE\r\n:00000001FF\r\n"},
        // avr-objcopy -I binary -O ihex --change-addresses 0x1FFFE, less its start record.
        HexCase{"RunAcrossASegment",
                {{0x1FFFE, 0x01}, {0x1FFFF, 0x02}, {0x20000, 0x03}, {0x20001, 0x04}},
                0x22000,
                ":020000021000EC\r\n:02FFFE000102FE\r\n:020000022000DC\r\n:020000000304F7\r\n"
                ":00000001FF\r\n"}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
