// tolvane-dryrun run as a process, on SVF files that the built tolvane writes for the shipped
// example.
#include "hex_image.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string Examples = TOLVANE_EXAMPLES;
const std::string FlashHex = Examples + "/atxmega128a1-blink.hex";
const std::string EepromHex = Examples + "/atxmega128a1-blink-eeprom.hex";

class DryrunTest : public ToolTest {
protected:
    // `setup` runs in the shell first, such as "PATH=empty".
    ToolResult Dryrun(const std::vector<std::string> &arguments,
                      const std::string &setup = "") const {
        return Run({arguments, setup, "", TOLVANE_DRYRUN});
    }

    // An SVF file for the example, as tolvane writes it with these options.
    std::string Svf(const std::vector<std::string> &options) const {
        const std::string svf = (Work() / "file.svf").string();
        std::vector<std::string> arguments = {"-dxmega128a1", "-if" + FlashHex, "-ie" + EepromHex};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("-ov" + svf);
        const ToolResult made = Run({arguments, "", "", TOLVANE});
        EXPECT_EQ(made.ExitCode, 0) << made.Stdout;
        return svf;
    }
};

std::vector<std::uint8_t> Loaded(const std::string &name, std::uint32_t size) {
    HexContents contents;
    std::string error;
    EXPECT_TRUE(ReadHexFile(name, size, "memory", contents, error)) << error;
    return contents.Data;
}

TEST_F(DryrunTest, ExampleProgrammedHoldsItsHexFiles) {
    const std::string svf = Svf({"-pb", "-vb", "-s"});
    const std::string flashOut = (Work() / "flash-out.hex").string();
    const std::string eepromOut = (Work() / "eeprom-out.hex").string();
    const ToolResult result = Dryrun({"--flash-out", flashOut, "--eeprom-out", eepromOut, svf});
    EXPECT_EQ(result.ExitCode, 0) << result.Stdout << result.Stderr;
    // Not a terminal: the report alone, no progress line.
    EXPECT_EQ(result.Stdout.find("statements: "), 0u) << result.Stdout;
    EXPECT_NE(result.Stdout.find("\nflash pages written: 4 (application 3, boot 1); verified: 4\n"),
              std::string::npos)
        << result.Stdout;
    EXPECT_NE(result.Stdout.find("\nEEPROM pages written: 1; verified: 1\n"), std::string::npos)
        << result.Stdout;
    EXPECT_EQ(Loaded(flashOut, 0x22000), Loaded(FlashHex, 0x22000));
    EXPECT_EQ(Loaded(eepromOut, 0x800), Loaded(EepromHex, 0x800));
}

struct PlayCase {
    const char *Name;
    std::vector<std::string> TolvaneOptions;
    std::vector<std::string> DryrunOptions;
    int ExitCode;
    std::vector<std::string> Reported; // each somewhere on standard output
};
class PlayTest : public DryrunTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayTest, ExitsAndReports) {
    std::vector<std::string> arguments = GetParam().DryrunOptions;
    arguments.push_back(Svf(GetParam().TolvaneOptions));
    const ToolResult result = Dryrun(arguments);
    EXPECT_EQ(result.ExitCode, GetParam().ExitCode) << result.Stdout << result.Stderr;
    for (const std::string &text : GetParam().Reported) {
        EXPECT_NE(result.Stdout.find(text), std::string::npos) << text << "\n" << result.Stdout;
    }
}

// The opening of a file without -s is 46 lines: its flash verification compares byte 0 at
// line 67; with -s the JTAG ID is compared at line 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayTest,
    ::testing::Values(
        PlayCase{"VerifyErased",
                 {"-vf"},
                 {},
                 1,
                 {"failed at line 67: SDR 9 TDI(0FF) TDO(00C) MASK(1FF);\n",
                  "checking flash byte at 0x00000 (page 0): the device returned 0x0ff (byte "
                  "0xFF), the file expected 0x00c (byte 0x0C)",
                  "\nresult: the file would fail\n"}},
        PlayCase{"VerifyProgrammed",
                 {"-vf"},
                 {"--flash", FlashHex},
                 0,
                 {"\nflash pages written: 0 (application 0, boot 0); verified: 4\n",
                  "\nresult: the file would succeed\n"}},
        PlayCase{"OtherJtagId",
                 {"-s"},
                 {"--jtag-id", "0x7975C03F"},
                 1,
                 {"failed at line 13: SDR 32 TDI(ffffffff) TDO(7974C03F) MASK(0fffffff);\n",
                  "checking the JTAG ID: the device returned 0x7975c03f, the file expected "
                  "0x7974c03f"}},
        PlayCase{"OtherVersionOfTheId",
                 {"-s"},
                 {"--jtag-id", "0x8974C03F"},
                 0,
                 {"\nresult: the file would succeed\n"}}),
    [](const auto &info) { return std::string(info.param.Name); });

struct UsageCase {
    const char *Name;
    std::vector<std::string> Arguments;
    std::string Setup;
    std::string Stderr; // the first line
};
class UsageTest : public DryrunTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, ExitsWith2AndSaysWhy) {
    std::filesystem::create_directory(Work() / "empty");
    std::ofstream(Work() / "x.svf") << "STATE RESET;\n";
    const ToolResult result = Dryrun(GetParam().Arguments, GetParam().Setup);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Stderr.substr(0, result.Stderr.find('\n') + 1), GetParam().Stderr);
    EXPECT_EQ(result.Stdout, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageTest,
    ::testing::Values(
        UsageCase{"MissingSvf",
                  {"missing.svf"},
                  "",
                  "tolvane-dryrun: cannot read missing.svf: not a file\n"},
        UsageCase{"NoOpenOcdOnPath",
                  {"missing.svf"},
                  "PATH=empty",
                  "tolvane-dryrun: openocd not found on PATH (Debian: apt install openocd)\n"},
        UsageCase{"NoSvfGiven", {"--lock", "FC"}, "", "tolvane-dryrun: no SVF file given\n"},
        UsageCase{"BadFuses",
                  {"--fuses", "FFFFFFFFFF", "x.svf"},
                  "",
                  "tolvane-dryrun: bad value for --fuses: FFFFFFFFFF (twelve hex digits, FUSE5 "
                  "first)\n"},
        UsageCase{"MissingFlashHex",
                  {"--flash", "none.hex", "x.svf"},
                  "",
                  "tolvane-dryrun: HEX file not found: none.hex\n"}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
