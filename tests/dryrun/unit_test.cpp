// The pieces of tolvane-dryrun that read what others write (SVF text, OpenOCD's log, the
// model's scan log) and the HEX files it writes.
#include "hex_image.h"
#include "model_scans.h"
#include "openocd.h"
#include "printable.h"
#include "report.h"
#include "svf_text.h"
#include "tool.h"
#include "xsvf_text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <vector>

namespace {

using ::PrintTo;
using namespace std::string_literals;

// Runs the outliner over text held in memory. A std::string rather than a C string goes in, so
// bytes after a NUL still reach OutlineSvf, which the NUL cases need.
FileOutline Outline(const std::string &text) {
    std::istringstream in(text);
    return OutlineSvf(in);
}

// Compares the outline's SDRs with the expected ones in order. An expected entry reads {line,
// number of the statement in the file, checks TDO}. The size is asserted first, because a shorter
// list would otherwise be indexed past its end. That assertion leaves this helper only, so the
// calling test goes on after it fails.
void ExpectScans(const FileOutline &outline, const std::vector<SdrStatement> &expected) {
    ASSERT_EQ(outline.Sdrs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The index is streamed so that a failure tells which SDR differs, since the message comes
        // from this helper and not from the case.
        EXPECT_EQ(outline.Sdrs[i].Line, expected[i].Line) << i;
        EXPECT_EQ(outline.Sdrs[i].Statement, expected[i].Statement) << i;
        EXPECT_EQ(outline.Sdrs[i].ChecksTdo, expected[i].ChecksTdo) << i;
    }
}

// Compares two optional findings. The assertion ends the helper when just one of them is set, and
// the return below covers both being empty, so the dereferences further down have a value on both
// sides.
void ExpectUnplayed(const std::optional<UnplayedStatement> &unplayed,
                    const std::optional<UnplayedStatement> &expected) {
    ASSERT_EQ(unplayed.has_value(), expected.has_value());
    if (!expected)
        return;
    EXPECT_EQ(unplayed->Line, expected->Line);
    EXPECT_EQ(unplayed->Statement, expected->Statement);
    EXPECT_EQ(unplayed->Why, expected->Why);
}

TEST(OutlineSvf, FindsEachSdrAtTheLineOfItsSemicolon) {
    // The text mixes CR LF with a bare LF, lower case with upper case, a tab, and both comment
    // forms (// and !), each with SVF words inside that must not be taken for statements.
    const FileOutline outline = Outline("STATE RESET;\r\n"
                                        "// SDR 8 TDI(00) TDO(00); in a comment\r\n"
                                        "SIR 4 TDI(3);\r\n"
                                        "sdr 32 TDI(ffffffff)\r\n"
                                        "  TDO(7974C03F)\r\n"
                                        "  MASK(0fffffff);\r\n"
                                        "SDR 9 TDI(1bb);\t! TDO; in a comment\r\n"
                                        "SDRX 1;\r\n"
                                        "HDR 0;\r\n"
                                        "SDR 9 TDI(0ff)\r\n"
                                        "TDO(000);\n");
    EXPECT_EQ(outline.Statements, 7u);
    EXPECT_FALSE(outline.FirstUnplayed);
    ExpectScans(outline, {{6, 3, true}, {7, 4, false}, {11, 7, true}});
}

// One text and the ID check expected of it. Name becomes the end of the test's name, so it must be
// unique in its suite and made of letters, digits and underscores.
struct IdCheckCase {
    const char *Name;
    const char *Text;
    // Empty when no SDR of the text is a 32-bit scan with a TDO to check.
    std::optional<IdCheck> Expected;
};
// GoogleTest calls this to show the parameter of a failed case. Without it a struct that cannot be
// streamed is printed as raw bytes.
void PrintTo(const IdCheckCase &c, std::ostream *out) {
    *out << c.Name;
}
class IdCheckTest : public ::testing::TestWithParam<IdCheckCase> {};

// The JTAG ID a file expects: the TDO of its first 32-bit SDR that checks one, under its MASK.
TEST_P(IdCheckTest, FindsTheFirst32BitCheck) {
    const std::optional<IdCheck> found = Outline(GetParam().Text).FirstIdCheck;
    // Asserted, since the comparisons below dereference both optionals once one is known to be
    // set.
    ASSERT_EQ(found.has_value(), GetParam().Expected.has_value());
    if (found) {
        EXPECT_EQ(found->Id, GetParam().Expected->Id);
        EXPECT_EQ(found->Mask, GetParam().Expected->Mask);
    }
}

// The cases pin down how the operands are read. Blanks inside the parentheses are skipped, so (
// 0984 303f ) gives 0x0984303F; a missing MASK means every bit counts, 0xFFFFFFFF; SMASK must not
// be mistaken for MASK, even when it comes first. In FirstOfTwo the first SDR has no TDO and is
// passed over, so the second one supplies 0x0964203F and the third is ignored.
INSTANTIATE_TEST_SUITE_P(
    Files, IdCheckTest,
    ::testing::Values(
        IdCheckCase{"AsTolvaneWritesIt",
                    "SIR 4 TDI(3);\r\nSDR 32 TDI(ffffffff) TDO(7974C03F) MASK(0fffffff);\r\n",
                    IdCheck{0x7974C03F, 0x0FFFFFFF}},
        IdCheckCase{"BlanksAndNoMask", "SDR 32 TDI(0)\n tdo ( 0984 303f ) SMASK(0);\n",
                    IdCheck{0x0984303F, 0xFFFFFFFF}},
        IdCheckCase{"MaskAfterSmask",
                    "SDR 32 TDI(0) SMASK(ffffffff) MASK(0FFFF000) TDO(0974D03F);\n",
                    IdCheck{0x0974D03F, 0x0FFFF000}},
        IdCheckCase{"FirstOfTwo",
                    "SDR 32 TDI(0);\nSDR 32 TDI(0) TDO(0964203F);\nSDR 32 TDI(0) "
                    "TDO(7974C03F);\n",
                    IdCheck{0x0964203F, 0xFFFFFFFF}},
        IdCheckCase{"OtherLength", "SDR 9 TDI(0ff) TDO(000);\n", std::nullopt},
        IdCheckCase{"InAComment", "// SDR 32 TDI(0) TDO(7974C03F);\nSDR 9 TDI(1bb);\n",
                    std::nullopt}),
    [](const auto &info) { return info.param.Name; });

struct UnplayedCase {
    const char *Name;
    // A std::string, because some cases hold NUL bytes; their literals carry the s suffix so that
    // the text is not cut at the first one.
    std::string Text;
    // Counts statements that reach their semicolon, including those OpenOCD leaves out. The one
    // cut off in CutInAStatement is not counted, though FirstUnplayed still gives it the number 2.
    std::uint32_t Statements;
    std::optional<UnplayedStatement> FirstUnplayed;
    std::size_t Sdrs; // that OpenOCD plays
};
class UnplayedTest : public ::testing::TestWithParam<UnplayedCase> {};

// OpenOCD 0.12 takes one statement a line and drops a last line without a line end.
TEST_P(UnplayedTest, NamesTheFirstStatementOpenOcdLeavesOut) {
    const FileOutline outline = Outline(GetParam().Text);
    // The two counts differ on purpose: Statements covers what the file holds, Sdrs what is
    // played. For SecondOnALine that is 2 statements but no SDR, as the only SDR follows another
    // statement on its line.
    EXPECT_EQ(outline.Statements, GetParam().Statements);
    EXPECT_EQ(outline.Sdrs.size(), GetParam().Sdrs);
    ExpectUnplayed(outline.FirstUnplayed, GetParam().FirstUnplayed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnplayedTest,
    ::testing::Values(
        UnplayedCase{"OnePerLine", "SIR 4 TDI(3);\nSDR 8 TDI(00);\n", 2, std::nullopt, 1},
        UnplayedCase{"CommentAfterTheSemicolon", "SIR 4 TDI(3); // x; y\nSDR 8 TDI(00); ! z;\n", 2,
                     std::nullopt, 1},
        UnplayedCase{"SecondOnALine",
                     "SIR 4 TDI(3); SDR 32 TDI(00000000) TDO(0BA00477) MASK(0FFFFFFF);\n", 2,
                     UnplayedStatement{1, 2, Unplayed::AfterAnother}, 0},
        UnplayedCase{"BeginsAfterAnotherEndsBelow",
                     "SIR 4 TDI(3); SDR 8\nTDI(00);\nSDR 8 TDI(00);\n", 3,
                     UnplayedStatement{1, 2, Unplayed::AfterAnother}, 1},
        UnplayedCase{"CrAloneIsNoLineEnd", "SIR 4 TDI(3);\rSDR 8 TDI(00);\r\n", 2,
                     UnplayedStatement{1, 2, Unplayed::AfterAnother}, 0},
        UnplayedCase{"LastLineWithoutLineEnd", "SIR 4 TDI(3);\nSDR 8\nTDI(00) TDO(00);", 2,
                     UnplayedStatement{2, 2, Unplayed::NoLineEnd}, 0},
        UnplayedCase{"CommentOnTheLastLine", "SIR 4 TDI(3);\nSDR 8 TDI(00); // end", 2,
                     UnplayedStatement{2, 2, Unplayed::NoLineEnd}, 0},
        UnplayedCase{"CutInAStatement", "SIR 4 TDI(3);\nSDR 8 TDI(0", 1,
                     UnplayedStatement{2, 2, Unplayed::NoSemicolon}, 0},
        UnplayedCase{"OnlyACommentAfterTheLast", "SIR 4 TDI(3);\n! end; of file", 1, std::nullopt,
                     0},
        UnplayedCase{"CommentHoldingSemicolons", "! a; b; c;\n// d;\n", 0, std::nullopt, 0},
        // OpenOCD runs an empty statement on a line of its own (and fails on it); one that it
        // drops is no loss.
        UnplayedCase{"EmptyStatementOnItsOwnLine", "SIR 4 TDI(3);\n  ;\nSDR 8 TDI(00);\n", 3,
                     std::nullopt, 1},
        UnplayedCase{"EmptyStatementAfterAnother", "SIR 4 TDI(3);;\nSDR 8 TDI(00); ;\n", 2,
                     std::nullopt, 1},
        UnplayedCase{"EmptyStatementOnTheLastLine", "SIR 4 TDI(3);\n;", 1, std::nullopt, 0},
        // At a NUL byte OpenOCD stops reading, as at the end of the file, unless it drops the
        // byte with the rest of a line after a ';' or with a comment.
        UnplayedCase{"NulInAStatement", "SIR 4 TDI(3);\nSDR 8 \0TDI(00);\nSDR 8 TDI(00);\n"s, 3,
                     UnplayedStatement{2, 2, Unplayed::AfterNul}, 0},
        UnplayedCase{"NulBetweenStatements", "SIR 4 TDI(3);\n\0\nSDR 8 TDI(00);\n"s, 2,
                     UnplayedStatement{2, 2, Unplayed::AfterNul}, 0},
        UnplayedCase{"NulInAStatementBegunAbove", "SDR 8\nTDI(00)\0;\nSDR 8 TDI(00);\n"s, 2,
                     UnplayedStatement{2, 1, Unplayed::AfterNul}, 0},
        UnplayedCase{"NulAfterTheSemicolon", "SDR 8 TDI(00);\0\nSDR 8 TDI(00);\n"s, 2, std::nullopt,
                     2},
        UnplayedCase{"NulInAComment", "SDR 8 TDI(00); // \0\n! \0\nSDR 8 TDI(00);\n"s, 2,
                     std::nullopt, 2},
        UnplayedCase{"NulThatNoStatementFollows", "SDR 8 TDI(00);\n\0\n! end\n"s, 1, std::nullopt,
                     1}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(OutlineSvf, CountsTheTckOfScansAndWaits) {
    // HDR and TDR add their bits to each SDR, HIR adds its bits to each SIR. The RUNTEST lines
    // give a count alone, a count with a time, a time alone, and a count of another clock.
    const FileOutline outline = Outline("HDR 2;\nTDR 1;\nHIR 3;\n"
                                        "SIR 4 TDI(3);\n"
                                        "SDR 9 TDI(1bb);\n"
                                        "RUNTEST 400000 TCK;\n"
                                        "RUNTEST IDLE 10 TCK 1E-3 SEC MAXIMUM 1 SEC;\n"
                                        "RUNTEST 0.5 SEC ENDSTATE IDLE;\n"
                                        "RUNTEST 7 SCK;\n");
    // The SIR takes its 4 bits and the 3 of HIR, the SDR its 9 bits, the 2 of HDR and the 1 of
    // TDR, 19 in all. Only these shifted bits are counted, not the steps between TAP states.
    EXPECT_EQ(outline.ScanTck, (4u + 3u) + (9u + 2u + 1u));
    // 400000 and 10 TCK. The 7 SCK are left out, as they are no TCK.
    EXPECT_EQ(outline.WaitTck, 400010u);
    // 1E-3 and 0.5 seconds. The MAXIMUM of 1 second is an upper limit and adds nothing to the
    // wait.
    EXPECT_DOUBLE_EQ(outline.WaitSeconds, 0.501);
}

// FREQUENCY statements that OpenOCD plays.
TEST(OutlineSvf, CountsFrequencyStatements) {
    // Of the four mentions two count: the first, and the one in lower case without a value. The
    // third follows another statement on its line, where OpenOCD drops it, and the fourth is a
    // comment.
    const FileOutline outline =
        Outline("FREQUENCY 1E6 HZ;\nfrequency;\nSIR 4 TDI(3); FREQUENCY 2E6 HZ;\n! FREQUENCY;\n");
    EXPECT_EQ(outline.Frequencies, 2u);
}

struct PrintableCase {
    const char *Name;
    // A std::string, so that a NUL can be part of the text to show.
    std::string Text;
    std::string Shown;
};
class PrintableTest : public ::testing::TestWithParam<PrintableCase> {};

// Printable must leave ordinary text alone and turn the rest into \x and two hex digits for each
// byte. A backslash in the text stays as it is, so the result is for reading and cannot be turned
// back into the bytes without doubt.
TEST_P(PrintableTest, EscapesWhatATerminalWouldActOn) {
    EXPECT_EQ(Printable(GetParam().Text), GetParam().Shown);
}

// Valid UTF-8 of two, three and four bytes passes unchanged. NoUtf8 joins the ways a sequence can
// be wrong: FF, which begins none; C0 AF, an overlong form; ED A0 80, a surrogate; and E2 80, cut
// before its third byte. Each of those bytes is escaped by itself, so none is lost from the
// output.
INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableTest,
    ::testing::Values(PrintableCase{"Plain", "SDR 9 TDI(0ff); // a\\b", "SDR 9 TDI(0ff); // a\\b"},
                      PrintableCase{"Controls", "a\x1B[2J\tb\r\n\x7F"s + '\0',
                                    "a\\x1B[2J\\x09b\\x0D\\x0A\\x7F\\x00"},
                      PrintableCase{"Utf8", "é … 𝄞", "é … 𝄞"},
                      // U+009B is a terminal's CSI as much as ESC [ is.
                      PrintableCase{"C1Control",
                                    "a\xC2\x9B"
                                    "2J",
                                    "a\\xC2\\x9B2J"},
                      PrintableCase{"NoUtf8", "\xFF\xC0\xAF\xED\xA0\x80\xE2\x80",
                                    "\\xFF\\xC0\\xAF\\xED\\xA0\\x80\\xE2\\x80"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(SvfLines, FoldsWhiteSpaceAndStopsAtTheEnd) {
    // The runs of tabs and blanks shrink to one blank each, and the CR before the LF goes.
    std::istringstream text("A;\r\nSDR 9\t\tTDI(0ff);   //NVM status\r\n");
    const std::map<std::uint32_t, std::string> lines = SvfLines(text, {1, 2, 4});
    const std::map<std::uint32_t, std::string> expected = {{1, "A;"},
                                                           {2, "SDR 9 TDI(0ff); //NVM status"}};
    EXPECT_EQ(lines, expected);
}

// A quoted line cannot clear the terminal or end the report's line.
TEST(SvfLines, EscapesControlBytes) {
    std::istringstream text("SDR 8 TDI(00); // \x1B[2J\r\n"s + '\0' + "\n");
    const std::map<std::uint32_t, std::string> lines = SvfLines(text, {1, 2});
    const std::map<std::uint32_t, std::string> expected = {{1, "SDR 8 TDI(00); // \\x1B[2J"},
                                                           {2, "\\x00"}};
    EXPECT_EQ(lines, expected);
}

// A huge line stays one readable line of the report.
TEST(SvfLines, CutsALongLine) {
    std::istringstream text("SDR 4000 TDI(" + std::string(1000, '0') + ");\nA;\n");
    const std::map<std::uint32_t, std::string> lines = SvfLines(text, {1, 2});
    // The line is cut after 200 characters: the 13 of "SDR 4000 TDI(" and 187 zeros, then a blank
    // and an ellipsis to show that something is missing.
    EXPECT_EQ(lines.at(1), "SDR 4000 TDI(" + std::string(187, '0') + " …");
    EXPECT_EQ(lines.at(2), "A;");
}

// A log of two plays, of which the first succeeds and the second fails. The failing check is
// logged twice with different values, 0x110 and then 0x111, with the failed command between them,
// so the tests can tell whether the first report is kept and whether one play's outcome leaks into
// the other.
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

TEST(ReadOpenOcdLog, KeepsACommandThatFailedWithoutAMismatch) {
    const OpenOcdVerdict verdict = ReadOpenOcdLog("svf processing file: \"/p.svf\"\n"
                                                  "Error: fail to run command at line 2\n"
                                                  "svf file programmed failed\n",
                                                  "/p.svf");
    EXPECT_FALSE(verdict.Succeeded);
    // With no TDO mismatch in the log this line is the only reason for the failure and must be
    // kept, less its "Error: " prefix. When there is a mismatch, as in FailedLog, the same kind of
    // line is left out of Errors.
    EXPECT_EQ(verdict.Errors, std::vector<std::string>{"fail to run command at line 2"});
}

TEST(ReadOpenOcdLog, NamesALostConnectionToTheModel) {
    const OpenOcdVerdict verdict = ReadOpenOcdLog(
        "svf processing file: \"/p.svf\"\n"
        "Error: Error on socket 'remote_bitbang_putc': errno==11, message: Resource temporarily "
        "unavailable.\n"
        "Error: Error on socket 'remote_bitbang_putc': errno==32, message: Broken pipe.\n"
        "svf file programmed failed\n",
        "/p.svf");
    // The first of the two socket errors is the one kept: errno 11 comes before the broken pipe,
    // which would say less about how the trouble began.
    ASSERT_TRUE(verdict.LostModel);
    EXPECT_EQ(*verdict.LostModel, "Error on socket 'remote_bitbang_putc': errno==11, message: "
                                  "Resource temporarily unavailable.");
}

TEST(ReadOpenOcdLog, SuccessOfTheMarkerAloneIsNoPlay) {
    // FailedLog holds a play that succeeded, but of /m.svf. Asking for a file the log never names
    // must not pick up that success.
    const OpenOcdVerdict marker = ReadOpenOcdLog(FailedLog, "/other.svf");
    EXPECT_FALSE(marker.Played);
    // The error here is logged before the line that starts the play. It goes to StartErrors, so
    // that it neither makes the play fail nor shows up among the play's own Errors.
    const OpenOcdVerdict passed =
        ReadOpenOcdLog("Error: JTAG tap: xmega.cpu  expected 1 of 1: 0x7974c03f\n"
                       "svf processing file: \"/p.svf\"\n"
                       "svf file programmed successfully for 6604 commands with 0 errors\n",
                       "/p.svf");
    EXPECT_TRUE(passed.Succeeded);
    // The count is taken from the success line of the file asked for.
    EXPECT_EQ(passed.Commands, 6604u);
    EXPECT_FALSE(passed.Mismatch);
    EXPECT_TRUE(passed.Errors.empty());
    EXPECT_EQ(passed.StartErrors,
              std::vector<std::string>{"JTAG tap: xmega.cpu  expected 1 of 1: 0x7974c03f"});
}

// An XSVF file from its bytes, an instruction a line.
std::string Xsvf(std::initializer_list<std::initializer_list<int>> instructions) {
    std::string bytes;
    for (const auto &instruction : instructions)
        for (int byte : instruction)
            bytes += static_cast<char>(byte);
    return bytes;
}

// The counterpart of Outline for XSVF. The bytes go in as a std::string with its length, for XSVF
// is full of zero bytes.
FileOutline XsvfOutline(const std::string &bytes) {
    std::istringstream in(bytes);
    return OutlineXsvf(in);
}

// Each instruction at its offset; the comment has its NUL.
const std::string WholeXsvf = Xsvf({
    {0x07, 0x00},                                           // 0: XREPEAT 0
    {0x04, 0x00, 0x00, 0x00, 0x0A},                         // 2: XRUNTEST 10 µs
    {0x02, 0x04, 0x03},                                     // 7: XSIR 4 bits
    {0x08, 0x00, 0x00, 0x00, 0x20},                         // 10: XSDRSIZE 32
    {0x01, 0x0F, 0xFF, 0xFF, 0xFF},                         // 15: XTDOMASK
    {0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0x79, 0x74, 0xC0, 0x3F}, // 20: XSDRTDO, the JTAG ID
    {0x03, 0x00, 0x00, 0x00, 0x00},                         // 29: XSDR, compared
    {0x08, 0x00, 0x00, 0x00, 0x09},                         // 34: XSDRSIZE 9
    {0x01, 0x00, 0x00},                                     // 39: XTDOMASK 0
    {0x03, 0x01, 0xBB},                                     // 42: XSDR, not compared
    {0x16, 'h', 'i', 0x00},                                 // 45: XCOMMENT
    {0x17, 0x01, 0x01, 0x00, 0x00, 0x03, 0xE8},             // 49: XWAIT 1000 µs
    {0x00},                                                 // 56: XCOMPLETE
});

TEST(OutlineXsvf, FindsEachScanAtTheOffsetOfItsInstruction) {
    const FileOutline outline = XsvfOutline(WholeXsvf);
    EXPECT_EQ(outline.Format, FileFormat::Xsvf);
    // The comment and XCOMPLETE count as instructions too, so the numbers used in the cases below
    // run from 1 for XREPEAT to 13 for XCOMPLETE.
    EXPECT_EQ(outline.Statements, 13u);
    EXPECT_FALSE(outline.FirstUnplayed);
    // For XSVF the first value is the offset of the instruction. The XSDR at 29 has no TDO of its
    // own but is compared with that of the XSDRTDO before it, so it checks; the XSDR at 42 comes
    // after an all-zero XTDOMASK, under which no bit can differ, so it does not.
    ExpectScans(outline, {{20, 6, true}, {29, 7, true}, {42, 10, false}});
    ASSERT_TRUE(outline.FirstIdCheck);
    // The ID is the second half of the XSDRTDO's 8 data bytes, 79 74 C0 3F with the highest byte
    // first; the first half is TDI. The mask was set earlier, by the XTDOMASK at 15.
    EXPECT_EQ(outline.FirstIdCheck->Id, 0x7974C03Fu);
    EXPECT_EQ(outline.FirstIdCheck->Mask, 0x0FFFFFFFu);
    // Bits of the instruction scan and the three data scans; XRUNTEST after each of the four,
    // and the XWAIT.
    EXPECT_EQ(outline.ScanTck, 4u + 32 + 32 + 9);
    // XRUNTEST and XWAIT are taken as microseconds, so nothing is added to the TCK waits: 4 times
    // 10 and 1000 make the 1040 below.
    EXPECT_EQ(outline.WaitTck, 0u);
    EXPECT_DOUBLE_EQ(outline.WaitSeconds, 1040e-6);
}

struct XsvfEndCase {
    const char *Name;
    // A std::string, as a C string would end at the first zero byte.
    std::string Bytes;
    // Line is an offset here and Statement the number of the instruction at it. Empty when the
    // file is played to its end.
    std::optional<UnplayedStatement> Expected;
    // Scans that are whole and come before the player stops; the one that is cut short is not
    // among them.
    std::size_t Scans;
};
void PrintTo(const XsvfEndCase &c, std::ostream *out) {
    *out << c.Name;
}
class XsvfEndTest : public ::testing::TestWithParam<XsvfEndCase> {};

// OpenOCD calls a play a success at the end of the file, wherever it ends.
TEST_P(XsvfEndTest, FindsWhereThePlayerStopsShort) {
    // Both the scans and the stopping point are checked, since a scan cut in half must be reported
    // as unplayed without also being listed as a scan.
    const FileOutline outline = XsvfOutline(GetParam().Bytes);
    EXPECT_EQ(outline.Sdrs.size(), GetParam().Scans);
    ExpectUnplayed(outline.FirstUnplayed, GetParam().Expected);
}

// Most cases cut WholeXsvf at a chosen byte. 27 bytes end inside the XSDRTDO that runs from 20 to
// 28, so instruction 6 at offset 20 is named and no scan is whole. 48 bytes hold the comment's two
// letters but not its NUL. 56 bytes drop just the XCOMPLETE, and the place named is where it
// should have stood, offset 56 as number 13. Bytes after it are named at 57 as number 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, XsvfEndTest,
    ::testing::Values(
        XsvfEndCase{"Whole", WholeXsvf, std::nullopt, 3},
        XsvfEndCase{"CutInAVector", WholeXsvf.substr(0, 27), {{20, 6, Unplayed::CutShort}}, 0},
        XsvfEndCase{"CutInANumber", WholeXsvf.substr(0, 5), {{2, 2, Unplayed::CutShort}}, 0},
        XsvfEndCase{
            "CommentWithoutItsNul", WholeXsvf.substr(0, 48), {{45, 11, Unplayed::CutShort}}, 3},
        XsvfEndCase{"NoXcomplete", WholeXsvf.substr(0, 56), {{56, 13, Unplayed::NoComplete}}, 3},
        XsvfEndCase{"BytesAfterXcomplete",
                    WholeXsvf + Xsvf({{0x02, 0x04, 0x03}}),
                    {{57, 14, Unplayed::AfterComplete}},
                    3},
        XsvfEndCase{"XsdrbThatOpenOcdDoesNotPlay",
                    WholeXsvf.substr(0, 45) + Xsvf({{0x0C, 0x00, 0x00}, {0x00}}),
                    {{45, 11, Unplayed::NotEverywhere}},
                    3},
        XsvfEndCase{"XwaitstateThatLibxsvfMisreads",
                    Xsvf({{0x18, 0x01, 0x01, 0, 0, 0, 1, 0, 0, 0, 1}, {0x00}}),
                    {{0, 1, Unplayed::NotEverywhere}},
                    0}),
    [](const auto &info) { return std::string(info.param.Name); });

// SVF text begins with a statement, a comment or white space.
TEST(StartsXsvf, TellsAnInstructionFromText) {
    // The values from 0x09 to 0x0D are left out here on purpose: they are white space as well as
    // XSVF instruction codes, 0x09 being XSDRTDO, and the list below has them as text. A file that
    // begins with one of them is therefore read as SVF.
    constexpr unsigned char Instructions[] = {0x00, 0x01, 0x07, 0x12, 0x16, 0x1C, 0x1F};
    constexpr unsigned char Text[] = {'\t', '\n', '\v', '\f', '\r', ' ', '!', '/', 'S', 's', 0xEF};
    for (unsigned char first : Instructions)
        EXPECT_TRUE(StartsXsvf(first)) << int{first};
    for (unsigned char first : Text)
        EXPECT_FALSE(StartsXsvf(first)) << int{first};
}

TEST(XsvfInstructions, SaysWhatEachShiftsAndCompares) {
    // The first 45 bytes of WholeXsvf are followed by a new XSDRSIZE at 45 and an XSDRTDO at 50.
    // That puts a scan behind a change of size with no XTDOMASK in between.
    std::istringstream in(WholeXsvf.substr(0, 45) +
                          Xsvf({{0x08, 0x00, 0x00, 0x00, 0x09}, {0x09, 0x00, 0xFF, 0x00, 0x0C}}));
    // The offsets asked for must be those of instructions. The reader still has to go through
    // everything before them, because size, mask and expected TDO come from earlier instructions.
    const std::map<std::uint32_t, std::string> shown =
        XsvfInstructions(in, {7, 20, 29, 42, 45, 50});
    EXPECT_EQ(shown.at(7), "XSIR");
    EXPECT_EQ(shown.at(20), "XSDRTDO, 32 bits: TDI(FFFFFFFF) TDO(7974C03F) MASK(0FFFFFFF)");
    // TDI is the instruction's own, while TDO comes from the XSDRTDO at 20 and the mask from the
    // XTDOMASK at 15. The wording says so, or a reader would look for the TDO at offset 29 in
    // vain.
    EXPECT_EQ(shown.at(29),
              "XSDR, 32 bits: TDI(00000000), compared with the last XSDRTDO's TDO(7974C03F) "
              "MASK(0FFFFFFF)");
    // 9 bits fill two bytes, 01 BB, but are shown with the three digits they need. The mask is
    // zero, so no comparison is mentioned.
    EXPECT_EQ(shown.at(42), "XSDR, 9 bits: TDI(1BB)");
    EXPECT_EQ(shown.at(45), "XSDRSIZE");
    // XSDRSIZE leaves the mask unset, as OpenOCD leaves its new buffer.
    EXPECT_EQ(shown.at(50), "XSDRTDO, 9 bits: TDI(0FF) TDO(00C) MASK(unset)");
    // With 27 bytes the XSDRTDO is known by its code but its vectors are incomplete. It is still
    // named, with the reason in place of the values.
    std::istringstream cut(WholeXsvf.substr(0, 27));
    EXPECT_EQ(XsvfInstructions(cut, {20}).at(20), "XSDRTDO, cut short by the end of the file");
}

// As OpenOCD 0.12 logs an XSVF play with a mismatch that was tried twice.
constexpr const char *FailedXsvfLog =
    "svf processing file: \"marker.svf\"\n"
    "svf file programmed successfully for 1 commands with 0 errors\n"
    "Warn : XSVF support in OpenOCD is limited. Consider using SVF instead\n"
    "xsvf processing file: \"/p.xsvf\"\n"
    "Warn : Bad value '00c0' captured during DR or IR scan:\n"
    "Warn :  check_value: 0x0000\n"
    "Warn :  check_mask: 0x01ff\n"
    "XSDRTDO mismatch\n"
    "Warn : Bad value '00c1' captured during DR or IR scan:\n"
    "Warn :  check_value: 0x0001\n"
    "Warn :  check_mask: 0x01fe\n"
    "XSDRTDO mismatch\n"
    "TDO mismatch, somewhere near offset 1892 in xsvf file, aborting\n";

// One log and the mismatch expected from it. SVF and XSVF plays word their mismatches differently,
// and both must end up in the same fields.
struct MismatchLogCase {
    const char *Name;
    const char *Log;
    const char *File;
    FileFormat Format;
    TdoMismatch Expected; // Line: of an XSVF file, the offset
};
void PrintTo(const MismatchLogCase &c, std::ostream *out) {
    *out << c.Name;
}
class MismatchLogTest : public ::testing::TestWithParam<MismatchLogCase> {};

// A scan tried again, or compared again when OpenOCD gives up, tells its values again.
TEST_P(MismatchLogTest, TakesTheFirstMismatchOfTheUsersFile) {
    // The format is passed along with the file, as it decides which line starts the play and how a
    // mismatch is worded.
    const OpenOcdVerdict verdict =
        ReadOpenOcdLog(GetParam().Log, GetParam().File, GetParam().Format);
    EXPECT_TRUE(verdict.Played);
    EXPECT_FALSE(verdict.Succeeded);
    // Asserted before the dereferences below.
    ASSERT_TRUE(verdict.Mismatch);
    EXPECT_EQ(verdict.Mismatch->Line, GetParam().Expected.Line);
    EXPECT_EQ(verdict.Mismatch->Read, GetParam().Expected.Read);
    EXPECT_EQ(verdict.Mismatch->Want, GetParam().Expected.Want);
    EXPECT_EQ(verdict.Mismatch->Mask, GetParam().Expected.Mask);
    // The streamed part is evaluated only when the check fails, that is when Errors has an
    // element, so front() is not called on an empty list. Errors must be empty because the
    // mismatch already explains the failed command.
    EXPECT_TRUE(verdict.Errors.empty()) << verdict.Errors.front();
    EXPECT_FALSE(verdict.LostModel);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MismatchLogTest,
    ::testing::Values(MismatchLogCase{"Svf", FailedLog, "/p.svf", FileFormat::Svf,
                                      TdoMismatch{3188, "0x110", "0x1ef", "0x1ff"}},
                      MismatchLogCase{"Xsvf", FailedXsvfLog, "/p.xsvf", FileFormat::Xsvf,
                                      TdoMismatch{1892, "0x00c0", "0x0000", "0x01ff"}}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(ReadOpenOcdLog, AnXsvfPlayIsNoSvfPlay) {
    // The text "svf processing file" is also part of "xsvf processing file", so a plain search for
    // it would find the XSVF play. The call without a format asks for an SVF play and must not
    // find one.
    EXPECT_FALSE(ReadOpenOcdLog(FailedXsvfLog, "/p.xsvf").Played);
    EXPECT_FALSE(ReadOpenOcdLog(FailedLog, "/p.svf", FileFormat::Xsvf).Played);
}

TEST(ReadOpenOcdLog, KeepsWhyAnXsvfPlayWasGivenUp) {
    // The success line of an XSVF play has no count of commands, unlike that of SVF, and must be
    // accepted without one.
    const OpenOcdVerdict passed = ReadOpenOcdLog("xsvf processing file: \"/p.xsvf\"\n"
                                                 "XSVF file programmed successfully\n",
                                                 "/p.xsvf", FileFormat::Xsvf);
    EXPECT_TRUE(passed.Succeeded);
    EXPECT_FALSE(passed.Mismatch);
    const OpenOcdVerdict given =
        ReadOpenOcdLog("xsvf processing file: \"/p.xsvf\"\n"
                       "Error: unsupported XSDRB\n"
                       "unsupported xsvf command (0x01) at offset 1892, aborting\n",
                       "/p.xsvf", FileFormat::Xsvf);
    EXPECT_FALSE(given.Succeeded);
    EXPECT_FALSE(given.Mismatch);
    // The closing line has no "Error: " prefix and still belongs to the reasons. It names an
    // offset just as a mismatch does, but must not be taken for one.
    EXPECT_EQ(given.Errors, (std::vector<std::string>{
                                "unsupported XSDRB",
                                "unsupported xsvf command (0x01) at offset 1892, aborting"}));
}

TEST(ScansOfFile, StartAfterTheMarker) {
    // The log has a scan but not the 24-bit one with D5A3C1, which is the marker. The result is
    // empty then, which is not the same as a file without scans.
    EXPECT_FALSE(ScansOfFile("672 FFFFFFFFFFFFFFFF 7974C03F id\n"));
    const auto scans = ScansOfFile("672 FFFFFFFFFFFFFFFF 7974C03F id\n"
                                   "24 D5A3C1 7974C03F id\n"
                                   "9 FF 110 flash 0x20005\n"
                                   "9 80 102 pdi-register 0\n"
                                   "9 FF 1EB empty\n"
                                   "9 FF 12A usersig 0x1FF\n");
    ASSERT_TRUE(scans);
    const std::vector<ModelScan> &found = scans->Scans;
    // The scans of the log before the marker, and the marker itself, are not counted, so index 0
    // is the first scan of the file, the flash byte.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(DescribeSource(found[3], Xmega128A1), "user signature byte at 0x1FF");
    // Page 256 is 0x20005 divided by the 512-byte page of this device. The smaller 256-byte page
    // of the next one makes it 512 for the same address.
    EXPECT_EQ(DescribeSource(found[0], Xmega128A1), "flash byte at 0x20005 (page 256)");
    // The page is the device's.
    EXPECT_EQ(DescribeSource(found[0], *FindDevice("xmega128b1")),
              "flash byte at 0x20005 (page 512)");
    EXPECT_EQ(found[0].Tdo, 0x110u);
    EXPECT_EQ(found[1].Source, ScanSource::PdiRegister);
    EXPECT_EQ(found[2].Source, ScanSource::PdiEmpty);
}

// What the updates of the file's scans did is put at those scans; what came before the marker
// is not the file's.
TEST(ScansOfFile, PutWritesAndEventsAtTheirScans) {
    // A write or events line belongs to the scan logged just before it, by its index after the
    // marker.
    const auto scans = ScansOfFile("672 FFFFFFFFFFFFFFFF 7974C03F id\n"
                                   "events 1\n"
                                   "24 D5A3C1 7974C03F id\n"
                                   "9 FF 110 flash 0x20005\n"
                                   "write chip-erase\n"
                                   "9 80 102 pdi-register 0\n"
                                   "events 3\n"
                                   "9 FF 1EB empty\n"
                                   "write flash-page 3\n"
                                   "write reset released\n"
                                   "writes nothing\n");
    ASSERT_TRUE(scans);
    EXPECT_EQ(scans->Scans.size(), 3u);
    // "writes nothing" is not among them: the word must be write by itself, not just a beginning
    // that matches.
    ASSERT_EQ(scans->Writes.size(), 3u);
    // The chip erase follows the flash scan, index 0. The two writes at the end both follow the
    // empty one, index 2, so one scan may have more than one write, kept in the order of the log.
    EXPECT_EQ(scans->Writes[0].Scan, 0u);
    EXPECT_EQ(scans->Writes[0].What, "chip-erase");
    EXPECT_EQ(scans->Writes[1].Scan, 2u);
    EXPECT_EQ(scans->Writes[1].What, "flash-page 3");
    EXPECT_EQ(scans->Writes[2].What, "reset released");
    // The count before the marker is kept apart, so that events caused by the earlier scans can be
    // told from those of the file.
    EXPECT_EQ(scans->EventsBefore, 1u);
    ASSERT_EQ(scans->Events.size(), 1u);
    EXPECT_EQ(scans->Events[0].Scan, 1u);
    // The number is kept as the log has it, without taking off the 1 counted before the marker.
    EXPECT_EQ(scans->Events[0].Count, 3u);
}

// A play of SDRs at lines 10 on, of which the first checks TDO and fails, unless `clean`.
struct ReportedPlay {
    // The fields are open so that a test can change them after construction. Report reads them
    // anew at each call, so one play can be reported, changed and reported again.
    std::map<std::uint32_t, std::string> Lines;
    FileOutline Outline;
    OpenOcdVerdict OpenOcd;
    FileScans Scans;
    ModelDump Dump;

    explicit ReportedPlay(bool clean) {
        // Outline.Sdrs and Scans.Scans get one entry each per turn and must stay in step: a write
        // at scan index i is reported at the line of SDR i, which is 10 + i.
        for (std::uint32_t n = 0; n < 6; ++n) {
            Outline.Sdrs.push_back({10 + n, 1 + n, n == 0});
            Scans.Scans.push_back({0x1FF, ScanSource::PdiEmpty, 0});
        }
        Outline.Statements = 6;
        OpenOcd.Played = true;
        OpenOcd.Succeeded = clean;
        OpenOcd.Commands = clean ? 6 : 0;
        // The line is that of the first SDR, the one that checks TDO, so the failure can be
        // matched to scan 0 and what follows it.
        if (!clean)
            OpenOcd.Mismatch = TdoMismatch{10, "0x1ff", "0x1eb", "0x1ff"};
        Dump.ResetReleased = true;
    }
    // The last value is the clock in kHz that the play time is worked out with. `named` says that
    // the user chose the device by name.
    std::string Report(bool named = false) const {
        return MakeReport({Lines, Outline, OpenOcd, Scans, Dump, Xmega128A1, named, 5000}).Text;
    }
};

// What the scans after the failing one did, a line each, pages written one after the other as
// one line.
TEST(MakeReport, ListsWhatReachedTheDeviceAfterTheFailure) {
    ReportedPlay play(false);
    play.Scans.Writes = {{0, "flash-page 7"},  {1, "chip-erase"},   {2, "flash-page 0"},
                         {3, "flash-page 1"},  {3, "flash-page 2"}, {4, "flash-page 128"},
                         {5, "eeprom-page 3"}, {5, "fuse 2 0xBF"},  {5, "lock 0xFC"},
                         {5, "reset released"}};
    const std::string text = play.Report();
    EXPECT_NE(text.find("\n  played after it into the device all the same (OpenOCD compares "
                        "queued checks late):\n"
                        "    line 11: chip erase\n"
                        "    lines 12-14: flash pages 0-2, 128 written\n"
                        "    line 15: EEPROM page 3 written\n"
                        "    line 15: FUSEBYTE2 0xBF written\n"
                        "    line 15: lock bits 0xFC written\n"
                        "    line 15: reset released\n"),
              std::string::npos)
        << text;
    // Only the write of the failing scan is left, so nothing came after it. The report must say so
    // rather than leave the heading without a list.
    play.Scans.Writes.resize(1);
    EXPECT_NE(play.Report().find("\n  played after it into the device: nothing that changes it\n"),
              std::string::npos);
}

// The row's line comes only with a file that reaches the row, so that every other report
// stays as it was; its erase and write are named where they reached the device.
TEST(MakeReport, TellsOfTheUserSignatureRowWhenTheFileReachesIt) {
    ReportedPlay play(true);
    // The dump holds a row of 512 erased bytes. Having a row in the device is not enough to bring
    // up the line, as the next check shows.
    play.Dump.UserSignature.assign(512, 0xFF);
    EXPECT_EQ(play.Report().find("user signature"), std::string::npos);
    // Two scans read the row at its last and first address, and both return FF, which is what the
    // dump holds.
    play.Scans.Scans[1] = {0x0FF, ScanSource::UserSignature, 0x1FF};
    play.Scans.Scans[2] = {0x0FF, ScanSource::UserSignature, 0x000};
    // A read counts as verified only when the file compares it, so the flags are set for these two
    // SDRs; that gives the "2 of 512".
    play.Outline.Sdrs[1].ChecksTdo = play.Outline.Sdrs[2].ChecksTdo = true;
    play.Dump.Writes = {"usersig-erase", "usersig-write"};
    EXPECT_NE(play.Report().find("\nlock bits written: none; read: none; held: FF\n"
                                 "user signature row erased: 1, written: 1; bytes verified: 2 of "
                                 "512\n"),
              std::string::npos)
        << play.Report();

    ReportedPlay failed(false);
    failed.Scans.Writes = {{2, "usersig-erase"}, {4, "usersig-write"}};
    EXPECT_NE(failed.Report().find("\n    line 12: user signature row erased\n"
                                   "    line 14: user signature row written\n"),
              std::string::npos)
        << failed.Report();
}

// An XSVF file's places are the offsets of its instructions, and its waits are time.
TEST(MakeReport, NamesTheOffsetsOfAnXsvfFile) {
    ReportedPlay failed(false);
    failed.Outline.Format = FileFormat::Xsvf;
    // At 5000 kHz, 50000 TCK take 0.01 s; with the 0.5 s of waits the play time is 0.51 s.
    failed.Outline.ScanTck = 50000;
    failed.Outline.WaitSeconds = 0.5;
    // The text quoted for the failing place is looked up by its offset, 10, the same key that
    // serves for line numbers in SVF.
    failed.Lines = {{10, "XSDRTDO, 9 bits: TDI(0FF) TDO(0EB) MASK(1FF)"}};
    failed.Scans.Writes = {{2, "flash-page 7"}, {3, "flash-page 8"}};
    std::string text = failed.Report();
    EXPECT_NE(text.find("instructions: 6; OpenOCD: stopped at offset 10, a TDO mismatch\n"
                        "failed at offset 10: XSDRTDO, 9 bits: TDI(0FF) TDO(0EB) MASK(1FF)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n    offsets 12-13: flash pages 7-8 written\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nplay time: 0.51 s at 5000 kHz (scans 50000 TCK, 0.01 s; XRUNTEST and "
                        "XWAIT waits 0.50 s)\n"),
              std::string::npos)
        << text;
    ReportedPlay cut(true);
    cut.Outline.Format = FileFormat::Xsvf;
    // OpenOCD's verdict stays a success here. The unplayed end alone must turn the result into a
    // failure, and the report has to give both facts.
    cut.Outline.FirstUnplayed = {{100, 7, Unplayed::NoComplete}};
    text = cut.Report();
    EXPECT_NE(text.find("instructions: 6; OpenOCD: played the file with no error\n"
                        "not played: instruction 7 at offset 100: the file ends here without "
                        "XCOMPLETE, so it may have been cut short; OpenOCD calls the play a "
                        "success all the same\nplay time: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nresult: the file would fail\n"), std::string::npos) << text;
}

// Each kind of event once, with its count and its first three cases.
TEST(MakeReport, NamesEachKindOfEventOnce) {
    ReportedPlay play(true);
    // Five events with the same wording and different numbers. They are one kind, since the
    // numbers are replaced by an ellipsis when the kinds are compared.
    for (int n = 1; n <= 5; ++n)
        play.Dump.Events.push_back("tck " + std::to_string(n) + ": write of 0x0" +
                                   std::to_string(n) + " to flash 0x0080000" + std::to_string(n) +
                                   " without NVM access");
    play.Dump.Events.push_back("tck 9: wrong NVM key 0x1289AB45CDD888FF");
    // The sixth event of the first kind comes after one of another kind, so grouping must not
    // depend on events being neighbours.
    play.Dump.Events.push_back("tck 10: write of 0x10 to flash 0x00800010 without NVM access");
    const std::string text = play.Report();
    // Kinds appear in the order of their first event. Six events are counted and three quoted,
    // while a kind that occurs once is written out on one line with its values. The result is a
    // failure although OpenOCD reported success.
    EXPECT_NE(text.find("\nunexpected, 6 times: write of … to flash … without NVM access\n"
                        "  tck 1: write of 0x01 to flash 0x00800001 without NVM access\n"
                        "  tck 2: write of 0x02 to flash 0x00800002 without NVM access\n"
                        "  tck 3: write of 0x03 to flash 0x00800003 without NVM access\n"
                        "unexpected: tck 9: wrong NVM key 0x1289AB45CDD888FF\n"
                        "result: the file would fail\n"),
              std::string::npos)
        << text;
}

// A U part and its partner have one ID and the same sizes: the model is both, unless the user
// named one.
TEST(MakeReport, NamesTheModelWithItsPartner) {
    // The device that was asked for comes first and its partner second, so the order turns round
    // for the U part. A device without a partner stands alone.
    EXPECT_EQ(ModelName(*FindDevice("xmega256a3b")), "xmega256a3b/xmega256a3bu");
    EXPECT_EQ(ModelName(*FindDevice("xmega256a3bu")), "xmega256a3bu/xmega256a3b");
    EXPECT_EQ(ModelName(*FindDevice("xmega64b1")), "xmega64b1");
    ReportedPlay play(true);
    EXPECT_NE(play.Report().find("\ndevice model: xmega128a1/xmega128a1u\n"), std::string::npos);
    EXPECT_NE(play.Report(true).find("\ndevice model: xmega128a1\n"), std::string::npos);
}

struct HexCase {
    const char *Name;
    // Address and value of the bytes that are not erased. Addresses must be below Size, as the
    // test writes them without a check.
    std::vector<std::pair<std::size_t, std::uint8_t>> Bytes;
    std::size_t Size;
    const char *Text;
};
using ::testing::TestWithParam;
class HexTextTest : public TestWithParam<HexCase> {};

TEST_P(HexTextTest, WritesRecordsAsAvrObjcopy) {
    // Memory starts erased, so the bytes a case does not name are 0xFF and must be missing from
    // the records.
    std::vector<std::uint8_t> memory(GetParam().Size, 0xFF);
    for (const auto &[address, byte] : GetParam().Bytes) {
        memory[address] = byte;
    }
    // A record is a byte count, a 16-bit address, a type, the data and a checksum that brings the
    // sum to zero: 02 0000 00 00 01 adds up to 3, hence FD. Records also break at addresses
    // divisible by 16, so bytes 15 and 16 are apart though they are neighbours. Past 64 KiB a type
    // 02 record gives the segment, which counts times 16: 0x1000 stands for 0x10000, and a run
    // across 0x20000 is split there.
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
