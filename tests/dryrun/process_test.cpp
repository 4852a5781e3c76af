// tolvane-dryrun run as a process, on SVF files that the built tolvane writes for the shipped
// example.
#include "hex_image.h"
#include "openocd.h"
#include "tool.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::PrintTo;
using namespace std::string_literals;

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

    // A play of a file that has to get through: a lost connection between OpenOCD and the
    // model says nothing about the file, and the tool asks for the play again, as a busy
    // machine (a sanitizer build run side by side) can cause it; two more tries.
    ToolResult Play(const std::vector<std::string> &arguments) const {
        ToolResult result;
        for (int attempt = 0; attempt < 3; ++attempt) {
            result = Dryrun(arguments);
            if (!result.Stderr.starts_with("tolvane-dryrun: OpenOCD lost its connection"))
                break;
        }
        return result;
    }

    // An SVF file for the example, as tolvane writes it with these options for that device.
    std::string Svf(const std::vector<std::string> &options,
                    const std::string &device = "xmega128a1") const {
        return Written(options, device, "-ov", "file.svf");
    }
    // And its XSVF file.
    std::string Xsvf(const std::vector<std::string> &options) const {
        return Written(options, "xmega128a1", "-ox", "file.xsvf");
    }

private:
    std::string Written(const std::vector<std::string> &options, const std::string &device,
                        const std::string &output, const std::string &name) const {
        const std::string file = (Work() / name).string();
        std::vector<std::string> arguments = {"-d" + device, "-if" + FlashHex, "-ie" + EepromHex};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(output + file);
        const ToolResult made = Run({arguments, "", "", TOLVANE});
        EXPECT_EQ(made.ExitCode, 0) << made.Stdout;
        return file;
    }
};

// The exit code, and each of `reported` somewhere on standard output.
void ExpectExitAndReports(const ToolResult &result, int exitCode,
                          const std::vector<std::string> &reported) {
    EXPECT_EQ(result.ExitCode, exitCode) << result.Stdout << result.Stderr;
    for (const std::string &text : reported) {
        EXPECT_NE(result.Stdout.find(text), std::string::npos) << text << "\n" << result.Stdout;
    }
}

std::vector<std::uint8_t> Loaded(const std::string &name, DeviceMemory memory) {
    MemoryContents contents;
    std::string error;
    EXPECT_TRUE(ReadImageFile(name, Xmega128A1, memory, contents, error)) << error;
    return contents.Data;
}

// The OpenOCD of the suite's PATH, for the wrappers the tests put before it.
std::string RealOpenOcd() {
    const char *path = std::getenv("PATH");
    return FindOnPath("openocd", path ? path : "").value_or("openocd");
}

// An executable shell script `name` that runs `first`, then OpenOCD with the arguments it got.
void WriteWrapper(const std::filesystem::path &name, const std::string &first) {
    std::filesystem::create_directories(name.parent_path());
    WriteFile(name, "#!/bin/sh\n" + first + "\n'" + RealOpenOcd() + "' \"$@\"\n");
    std::filesystem::permissions(name, std::filesystem::perms::owner_all);
}

// Scans that OpenOCD checks as it goes: seconds of play that never floods the model's socket,
// as one long RUNTEST can on a busy machine.
std::string ScansSvf(int scans) {
    std::string text = "SIR 4 TDI(3);\n";
    for (int i = 0; i < scans; ++i) {
        text += "SDR 32 TDI(00000000) TDO(7974C03F) MASK(0FFFFFFF);\n";
    }
    return text;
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
    EXPECT_EQ(Loaded(flashOut, DeviceMemory::Flash), Loaded(FlashHex, DeviceMemory::Flash));
    EXPECT_EQ(Loaded(eepromOut, DeviceMemory::Eeprom), Loaded(EepromHex, DeviceMemory::Eeprom));
}

struct StartImageCase {
    const char *Name;
    std::string Option; // --flash, --eeprom or --usersig
    std::string File;   // of the examples or the toolchain's fixtures
    DeviceMemory Memory;
    std::string Holds; // the HEX file of that memory alone
};
class StartImageTest : public DryrunTest, public ::testing::WithParamInterface<StartImageCase> {};

// The device starts from any image file tolvane reads: a whole-map HEX file or the ELF file
// of a build give the memory they hold for it.
TEST_P(StartImageTest, HoldsTheMemoryOfTheFile) {
    WriteFile(Work() / "x.svf", "STATE RESET;\n");
    const std::string out = (Work() / "out.hex").string();
    const ToolResult result =
        Dryrun({GetParam().Option, GetParam().File, GetParam().Option + "-out", out, "x.svf"});
    ASSERT_EQ(result.ExitCode, 0) << result.Stdout << result.Stderr;
    EXPECT_EQ(Loaded(out, GetParam().Memory), Loaded(GetParam().Holds, GetParam().Memory));
}

const std::string Settings = Examples + "/atxmega128a1-settings";
const std::string RowBuild = std::string(TOLVANE_FIXTURES) + "/usersig";

INSTANTIATE_TEST_SUITE_P(
    Files, StartImageTest,
    ::testing::Values(StartImageCase{"FlashOfAWholeMapHex", "--flash", Settings + ".hex",
                                     DeviceMemory::Flash, Settings + "-flash.hex"},
                      StartImageCase{"FlashOfAnElf", "--flash", Settings + ".elf",
                                     DeviceMemory::Flash, Settings + "-flash.hex"},
                      StartImageCase{"EepromAtItsPlaceInTheMap", "--eeprom",
                                     Settings + "-eeprom-map.hex", DeviceMemory::Eeprom,
                                     Settings + "-eeprom.hex"},
                      StartImageCase{"EepromOfAnElf", "--eeprom", Settings + ".elf",
                                     DeviceMemory::Eeprom, Settings + "-eeprom.hex"},
                      // The row comes out at offsets from 0, as the EEPROM does.
                      StartImageCase{"FlashOfABuildWithARow", "--flash", RowBuild + ".elf",
                                     DeviceMemory::Flash, RowBuild + "-flash.hex"},
                      StartImageCase{"UserSignatureAtItsPlaceInTheMap", "--usersig",
                                     RowBuild + "-row.hex", DeviceMemory::UserSignature,
                                     RowBuild + "-row-0.hex"},
                      StartImageCase{"UserSignatureOfAnElf", "--usersig", RowBuild + ".elf",
                                     DeviceMemory::UserSignature, RowBuild + "-row-0.hex"}),
    [](const auto &info) { return std::string(info.param.Name); });

struct PlayCase {
    const char *Name;
    std::vector<std::string> TolvaneOptions;
    std::vector<std::string> DryrunOptions;
    int ExitCode;
    std::vector<std::string> Reported; // each somewhere on standard output
    std::string Device = "xmega128a1"; // tolvane's -d
};
class PlayTest : public DryrunTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayTest, ExitsAndReports) {
    std::vector<std::string> arguments = GetParam().DryrunOptions;
    arguments.push_back(Svf(GetParam().TolvaneOptions, GetParam().Device));
    ExpectExitAndReports(Play(arguments), GetParam().ExitCode, GetParam().Reported);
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
                 {"\nresult: the file would succeed\n"}},
        // Only the file's own checks decide, not OpenOCD's look at the chain as it starts.
        PlayCase{"OtherIdWithoutIdCheck",
                 {"-pf"},
                 {"--jtag-id", "0x12345679"},
                 0,
                 {"\nresult: the file would succeed\n"}},
        // The file waits 400,000 TCK for a page write; 0500000 is 500,000, not octal 163,840.
        PlayCase{"PageWriteSlowerThanTheWait",
                 {"-pf"},
                 {"--page-write-tck", "0500000"},
                 1,
                 {"\nresult: the file would fail\n"}},
        PlayCase{"PageWriteInHex",
                 {"-pf"},
                 {"--page-write-tck", "0x61A80"},
                 0,
                 {"\nresult: the file would succeed\n"}},
        // Each access a locked device refuses is reported as unexpected.
        PlayCase{"WriteLockRefusesPageWrites",
                 {"-pf"},
                 {"--lock", "FE"},
                 1,
                 {"\nunexpected: tck 10393: erase & write of flash page 0 refused: lock bits 0xFE "
                  "lock the device against writing\n",
                  "\nresult: the file would fail\n"}},
        // A failed status check tells what came before it: a chip erase slower than the
        // file's wait, a page write the lock bits refused, a wrong NVM key.
        PlayCase{"ChipEraseSlowerThanTheWait",
                 {"-e", "-pf"},
                 {"--chip-erase-tck", "100000000"},
                 1,
                 {"checking the PDI STATUS register (NVMEN: set once the NVM key is taken, clear "
                  "while a chip erase runs): the device returned 0x000 (byte 0x00)",
                  "\n  the last to reach the device before it: line 60: chip erase\n"}},
        PlayCase{"WriteLockLeavesThePageBufferLoaded",
                 {"-pf"},
                 {"--lock", "FE"},
                 1,
                 {"checking the NVM STATUS register (NVMBUSY while a write runs; FLOAD or EELOAD "
                  "while a page buffer is loaded and not written): the device returned 0x101 "
                  "(byte 0x01)",
                  "\n  the last the model noted by then: tck 10393: erase & write of flash page 0 "
                  "refused: lock bits 0xFE lock the device against writing\n"}},
        PlayCase{"WrongNvmKey",
                 {"-pf"},
                 {"--nvm-key", "0x1234"},
                 1,
                 {"\n  the last the model noted by then: tck 2097: wrong NVM key "
                  "0x1289AB45CDD888FF\n",
                  "\nunexpected: tck 2097: wrong NVM key 0x1289AB45CDD888FF\nresult: the file "
                  "would fail\n"}},
        PlayCase{"ReadWriteLockRefusesReads",
                 {"-vf"},
                 {"--flash", FlashHex, "--lock", "FC"},
                 1,
                 {"failed at line 67: SDR 9 TDI(0FF) TDO(00C) MASK(1FF);\n",
                  ": read of flash 0x00800000 refused: lock bits 0xFC lock the device against "
                  "reading\n"}},
        PlayCase{"ChipEraseClearsTheLock",
                 {"-e", "-pf", "-vf"},
                 {"--lock", "FC"},
                 0,
                 {"\nchip erases: 1\n", "\nlock bits written: none; read: none; held: FF\n",
                  "\nunexpected: nothing\n", "\nresult: the file would succeed\n"}},
        PlayCase{"FusesHeldAsGiven",
                 {"-pf"},
                 {"--fuses", "1DFF00BF00A5"},
                 0,
                 {"; held: 1DFF00BF00A5 (FUSE5 first)\n"}},
        PlayCase{"VerifyErasedVerifiesNothing",
                 {"-vf"},
                 {},
                 1,
                 {"\nflash pages written: 0 (application 0, boot 0); verified: 0\n"}},
        PlayCase{"AnswerReadTooEarly",
                 {"-vf"},
                 {"--flash", FlashHex, "--answer-delay-tck", "100"},
                 1,
                 {"failed at line 28: SDR 9 TDI(081) TDO(101) MASK(1FF); //if not reset >> error\n"
                  "  checking PDI DELAY (the answer was not ready yet): the device returned 0x1db "
                  "(DELAY), the file expected 0x101 (byte 0x01)"}},
        // Without --device, the device whose ID the file checks; a U part is played as the
        // part without U, which has its ID and its sizes, and the two are named together.
        PlayCase{"DeviceOfTheIdCheck",
                 {"-pb", "-vb", "-s"},
                 {},
                 0,
                 {"\ndevice model: xmega256a3b/xmega256a3bu\n",
                  "\nflash pages written: 4 (application 4, boot 0); verified: 4\n",
                  "\nresult: the file would succeed\n"},
                 "xmega256a3bu"},
        PlayCase{"DeviceOfAnIdCheckWithVersion",
                 {"-s"},
                 {},
                 0,
                 {"\ndevice model: xmega128a1/xmega128a1u\n"},
                 "xmega128a1u"},
        // The device the user names is named alone.
        PlayCase{"NamedUPart",
                 {"-s"},
                 {"--device", "xmega256a3bu"},
                 0,
                 {"\ndevice model: xmega256a3bu\n"},
                 "xmega256a3bu"},
        // Then the ATxmega128A1, where the 256A3BU's page 256 is a boot page.
        PlayCase{"DefaultDeviceWithoutIdCheck",
                 {"-pf"},
                 {},
                 1,
                 {"\ndevice model: xmega128a1/xmega128a1u\n",
                  ": NVM command 0x25 on boot page 256: wrong section, nothing written\n"},
                 "xmega256a3bu"},
        // The ID check of one device on another.
        PlayCase{"IdCheckOnAnotherDevice",
                 {"-s"},
                 {"--device", "xmega128a1"},
                 1,
                 {"failed at line 13: SDR 32 TDI(ffffffff) TDO(0974D03F) MASK(0fffffff);\n",
                  "checking the JTAG ID: the device returned 0x7974c03f, the file expected "
                  "0x974d03f"},
                 "xmega128b1"},
        PlayCase{"IdCheckOnAnotherDeviceOfTheFamily",
                 {"-s"},
                 {"--device", "xmega256a3u"},
                 1,
                 {"failed at line 13: SDR 32 TDI(ffffffff) TDO(0984303F) MASK(0fffffff);\n",
                  "checking the JTAG ID: the device returned 0x984203f, the file expected "
                  "0x984303f",
                  "\ndevice model: xmega256a3u\n"},
                 "xmega256a3b"}),
    [](const auto &info) { return std::string(info.param.Name); });

// The XSVF file of a job, played with virt2 into the model: its waits are microseconds, and the
// model's busy times, given in TCK cycles at --tck-khz, are as long. The file waits 80,000 µs
// for a page write (400,000 TCK at 5 MHz); its first status check after one is the XSDRTDO at
// offset 1870.
class XsvfPlayTest : public DryrunTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(XsvfPlayTest, ExitsAndReports) {
    std::vector<std::string> arguments = GetParam().DryrunOptions;
    arguments.push_back(Xsvf(GetParam().TolvaneOptions));
    ExpectExitAndReports(Play(arguments), GetParam().ExitCode, GetParam().Reported);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XsvfPlayTest,
    ::testing::Values(
        PlayCase{"Example",
                 {"-pb", "-vb", "-s"},
                 {},
                 0,
                 {"instructions: 4602; OpenOCD: played the file with no error\n",
                  "\nplay time: 0.42 s at 5000 kHz (scans 40243 TCK, 0.01 s; XRUNTEST and XWAIT "
                  "waits 0.41 s)\n",
                  "\nflash pages written: 4 (application 3, boot 1); verified: 4\n",
                  "\nEEPROM pages written: 1; verified: 1\n",
                  "\ndevice: released from reset, PDI released\n",
                  "\nresult: the file would succeed\n"}},
        PlayCase{"PageWriteSlowerThanTheWait",
                 {"-pf"},
                 {"--page-write-tck", "500000"},
                 1,
                 {"instructions: 2337; OpenOCD: stopped at offset 1870, a TDO mismatch\n"
                  "failed at offset 1870: XSDRTDO, 9 bits: TDI(0FF) TDO(000) MASK(1FF)\n"
                  "  checking the NVM STATUS register (NVMBUSY while a write runs; FLOAD or "
                  "EELOAD while a page buffer is loaded and not written): the device returned "
                  "0x00c0 (byte 0xC0), the file expected 0x0000 (byte 0x00) (mask 0x01ff)\n"
                  "  the last to reach the device before it: offset 1844: flash page 0 written\n",
                  "\nresult: the file would fail\n"}},
        PlayCase{"PageWriteAsLongAsTheWait",
                 {"-pf"},
                 {"--page-write-tck", "400000"},
                 0,
                 {"\nflash pages written: 4 (application 3, boot 1); verified: 0\n",
                  "\nresult: the file would succeed\n"}},
        // At 1 MHz the file waits 400,000 µs, and 500,000 TCK are 500,000 µs.
        PlayCase{"PageWriteSlowerThanTheWaitAt1Mhz",
                 {"-pf", "-wc1000"},
                 {"--tck-khz", "1000", "--page-write-tck", "500000"},
                 1,
                 {"failed at offset 1870: XSDRTDO, 9 bits: TDI(0FF) TDO(000) MASK(1FF)\n"}},
        PlayCase{"ChipEraseSlowerThanTheWait",
                 {"-e", "-pf"},
                 {"--chip-erase-tck", "100000000"},
                 1,
                 {"checking the PDI STATUS register (NVMEN: set once the NVM key is taken, clear "
                  "while a chip erase runs): the device returned 0x0000 (byte 0x00)",
                  "\n  the last to reach the device before it: offset "}}),
    [](const auto &info) { return std::string(info.param.Name); });

// A megaAVR build's XSVF file leaves the device as its SVF file does, and a fuse write slower
// than the file waits fails at its poll in both.
TEST_F(DryrunTest, MegaAvrXsvfPlaysAsItsSvf) {
    const std::string build = TOLVANE_MEGAAVR_BUILDS "/settings-atmega16.elf";
    const ToolResult made = Run({{"-datmega16", "-if" + build, "-e", "-pb", "-vb", "-f", "-F", "-l",
                                  "-L", "-s", "-ovfile.svf", "-oxfile.xsvf"},
                                 "",
                                 "",
                                 TOLVANE});
    ASSERT_EQ(made.ExitCode, 0) << made.Stdout;
    const std::vector<std::string> held = {
        "\ndevice model: atmega16/atmega16a\n",
        "\nchip erases: 1\n",
        "\nflash pages written: 2 (application 2, boot 0); verified: 2\n",
        "\nEEPROM pages written: 6; verified: 6\n",
        "\nfuses written: high fuse 0x99, low fuse 0xE1; read: low fuse 0xE1, high fuse 0x99; "
        "held: "
        "99E1 (high fuse first)\n",
        "\nlock bits written: 0xF8; read: 0xF8; held: F8\n",
        "\ndevice: released from reset, programming disabled\n",
        "\nresult: the file would succeed\n"};
    for (const char *file : {"file.svf", "file.xsvf"}) {
        SCOPED_TRACE(file);
        ExpectExitAndReports(Play({file}), 0, held);
        ExpectExitAndReports(Play({"--fuse-write-tck", "600000", file}), 1,
                             {"  checking the poll bit of PROG_COMMANDS (0 while a write or a chip "
                              "erase runs): the device returned 0x3578 (poll bit 0)",
                              "\n  the last to reach the device before it: "});
    }
}

// OpenOCD calls the play of an XSVF file a success wherever the file ends; the dry run does
// not.
TEST_F(DryrunTest, XsvfFileCutShortFails) {
    const std::string whole = ReadFile(Xsvf({"-pf"}));
    struct Cut {
        std::size_t Size;
        std::string Reported;
    };
    // The file's first byte is XREPEAT 0, then XRUNTEST from offset 2.
    const Cut cuts[] = {
        {4, "\nnot played: instruction 2 at offset 2: its arguments run past the end of the file, "
            "which was cut short; OpenOCD plays what it read of it and calls the play a "
            "success\n  XRUNTEST, cut short by the end of the file\n"},
        {whole.size() - 1, "\nnot played: instruction 2337 at offset " +
                               std::to_string(whole.size() - 1) +
                               ": the file ends here without XCOMPLETE, so it may have been "
                               "cut short; OpenOCD calls the play a success all the same\n"},
    };
    ASSERT_EQ(whole.back(), '\0');
    for (const Cut &cut : cuts) {
        WriteFile(Work() / "cut.xsvf", whole.substr(0, cut.Size));
        const ToolResult result = Play({"cut.xsvf"});
        ExpectExitAndReports(result, 1, {cut.Reported, "\nresult: the file would fail\n"});
    }
}

// An ATmega16's high fuse written, polled and read back, the part held in reset and released
// around it: the write strobe is line 16, its poll line 20, the read line 23.
const std::string MegaAvrHighFuse = "TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\n"
                                    "STATE IDLE;\nSIR 4 TDI(1);\n"
                                    "SDR 32 TDI(FFFFFFFF) TDO(0940303F) MASK(0FFFFFFF);\n"
                                    "SIR 4 TDI(C);\nSDR 1 TDI(1);\nSIR 4 TDI(4);\n"
                                    "SDR 16 TDI(A370);\nSIR 4 TDI(5);\nSDR 15 TDI(2340);\n"
                                    "SDR 15 TDI(1399);\nSDR 15 TDI(3700);\nSDR 15 TDI(3500);\n"
                                    "SDR 15 TDI(3700);\nSDR 15 TDI(3700);\n"
                                    "RUNTEST 500000 TCK;\n"
                                    "SDR 15 TDI(3700) TDO(0200) MASK(0200);\n"
                                    "SDR 15 TDI(2304);\nSDR 15 TDI(3E00);\n"
                                    "SDR 15 TDI(3F00) TDO(0099) MASK(00FF);\n"
                                    "SDR 15 TDI(2300);\nSDR 15 TDI(3300);\nSIR 4 TDI(4);\n"
                                    "SDR 16 TDI(0000);\nSIR 4 TDI(C);\nSDR 1 TDI(0);\n"
                                    "STATE RESET;\n";

// SVF text of its own: OpenOCD 0.12 plays the first statement of a line only, and drops a last
// line without a line end; the board would get the same, so the file fails.
struct TextCase {
    const char *Name;
    std::string Svf;
    std::vector<std::string> DryrunOptions;
    int ExitCode;
    std::vector<std::string> Reported; // each somewhere on standard output
};
class TextTest : public DryrunTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextTest, ExitsAndReports) {
    WriteFile(Work() / "text.svf", GetParam().Svf);
    std::vector<std::string> arguments = GetParam().DryrunOptions;
    arguments.push_back("text.svf");
    ExpectExitAndReports(Play(arguments), GetParam().ExitCode, GetParam().Reported);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextTest,
    ::testing::Values(
        TextCase{"OnePerLine",
                 "SIR 4 TDI(3);\nSDR 32 TDI(00000000) TDO(0BA00477) MASK(0FFFFFFF);\n",
                 {"--jtag-id", "0x0BA00477"},
                 0,
                 {"statements: 2; OpenOCD: played 2 with no error\n",
                  "\nresult: the file would succeed\n"}},
        TextCase{"TwoOnALine",
                 "SIR 4 TDI(3); SDR 32 TDI(00000000) TDO(0BA00477) MASK(0FFFFFFF);\n",
                 {"--jtag-id", "0x0BA00477"},
                 1,
                 {"statements: 2; OpenOCD: played 1 with no error\n"
                  "not played: statement 2 at line 1: it follows another statement's ';' on its "
                  "line, and OpenOCD plays only the first statement of a line\n"
                  "  SIR 4 TDI(3); SDR 32 TDI(00000000) TDO(0BA00477) MASK(0FFFFFFF);\n",
                  "\nresult: the file would fail\n"}},
        TextCase{"LastLineWithoutLineEnd",
                 "SIR 4 TDI(3);\nSIR 4 TDI(7);",
                 {},
                 1,
                 {"statements: 2; OpenOCD: played 1 with no error\n"
                  "not played: statement 2 at line 2: it ends on the last line, which has no line "
                  "end, and OpenOCD skips such a line\n"
                  "  SIR 4 TDI(7);\n",
                  "\nresult: the file would fail\n"}},
        TextCase{"TextAfterTheLastStatement",
                 "SIR 4 TDI(3);\nSIR 4\n",
                 {},
                 1,
                 {"not played: statement 2 at line 2: no ';' ends it, so it is no statement a "
                  "player runs\n  SIR 4\n"}},
        // The PDI ignores what follows a character with a bad parity bit until a BREAK.
        TextCase{"BadParityThenBreak",
                 "SIR 4 TDI(7);\nSDR 9 TDI(1bb);\nSDR 9 TDI(0FE);\nSDR 9 TDI(1bb);\n",
                 {},
                 1,
                 {"parity error: character 0x0FE, ignoring until BREAK\n",
                  "\nresult: the file would fail\n"}},
        // OpenOCD's remote_bitbang has no speed to set; a real adapter would go on.
        TextCase{"Frequency",
                 "FREQUENCY 1.00E+06 HZ;\nSIR 4 TDI(3);\nSDR 32 TDI(00000000) TDO(0BA00477) "
                 "MASK(0FFFFFFF);\n",
                 {"--jtag-id", "0x0BA00477"},
                 0,
                 {"statements: 3; OpenOCD: played 3 with no error\n",
                  "\nFREQUENCY statements: 1, each played as a real adapter plays it, the checks "
                  "before it settled, but with no speed set (remote_bitbang has none; the model "
                  "takes any)\n",
                  "\nresult: the file would succeed\n"}},
        TextCase{"ControlBytesQuoted",
                 "SIR 4 TDI(3);\nSDR 32 TDI(00000000) TDO(12345678); // \x1B[2J\n",
                 {},
                 1,
                 {"failed at line 2: SDR 32 TDI(00000000) TDO(12345678); // \\x1B[2J\n"}},
        TextCase{"NulEndsTheReading",
                 "SIR 4 TDI(3);\nSDR 8 \0TDI(00);\nSIR 4 TDI(3);\n"s,
                 {},
                 1,
                 {"statements: 3; OpenOCD: played 1 with no error\n"
                  "not played: statement 2 at line 2: OpenOCD stops reading the file at the NUL "
                  "byte on this line, as at its end\n"
                  "  SDR 8 \\x00TDI(00);\n"}},
        TextCase{"PlayTime",
                 "HDR 2 TDI(0);\nSIR 4 TDI(3);\nSDR 9 TDI(1bb);\nRUNTEST 2000000 TCK;\n"
                 "RUNTEST 0.25 SEC;\n",
                 {"--tck-khz", "1000"},
                 0,
                 {"\nplay time: 2.25 s at 1000 kHz (2000015 TCK: scans 15, RUNTEST waits 2000000; "
                  "timed RUNTEST waits 0.25 s)\n"}},
        // However long a wait the file asks for, the report gives all of it.
        // Past the watchdog's bound of a year, and yet no longer than its clock can count.
        TextCase{"TimedWaitPastTheBound",
                 "SIR 4 TDI(3);\nRUNTEST 5E10 SEC;\n",
                 {},
                 0,
                 {"\nplay time: 50000000000.00 s at 5000 kHz (4 TCK: scans 4, RUNTEST waits 0; "
                  "timed RUNTEST waits 50000000000.00 s)\n"}},
        // A megaAVR's ID chooses its model; its fuses are named as its datasheet names them,
        // and its poll bit tells what a wait too short left running.
        TextCase{"MegaAvrHighFuse",
                 MegaAvrHighFuse,
                 {},
                 0,
                 {"\ndevice model: atmega16/atmega16a\n",
                  "\nfuses written: high fuse 0x99; read: high fuse 0x99; held: 99FF (high fuse "
                  "first)\n",
                  "\ndevice: released from reset, programming disabled\n",
                  "\nresult: the file would succeed\n"}},
        TextCase{"MegaAvrWaitTooShort",
                 MegaAvrHighFuse,
                 {"--fuse-write-tck", "600000"},
                 1,
                 {"failed at line 20: SDR 15 TDI(3700) TDO(0200) MASK(0200);\n"
                  "  checking the poll bit of PROG_COMMANDS (0 while a write or a chip erase "
                  "runs): the device returned 0x3500 (poll bit 0), the file expected 0x0200 (poll "
                  "bit 1) (mask 0x0200)\n"
                  "  the last to reach the device before it: line 16: high fuse 0x99 written\n",
                  "\nunexpected, 3 times: command … while a write runs (… TCK left): ignored\n"}},
        TextCase{"MegaAvrReadBack",
                 "SIR 4 TDI(C);\nSDR 1 TDI(1);\nSIR 4 TDI(4);\nSDR 16 TDI(A370);\nSIR 4 "
                 "TDI(5);\nSDR 15 TDI(2304);\nSDR 15 TDI(3E00);\nSDR 15 TDI(3F00) TDO(0099) "
                 "MASK(00FF);\n",
                 {"--device", "atmega16", "--fuses", "9A55"},
                 1,
                 {"failed at line 8: SDR 15 TDI(3F00) TDO(0099) MASK(00FF);\n"
                  "  checking high fuse: the device returned 0x3e9a (byte 0x9A), the file "
                  "expected 0x0099 (byte 0x99) (mask 0x00ff)\n"}},
        TextCase{"MegaAvrLeftInProgramming",
                 "SIR 4 TDI(C);\nSDR 1 TDI(1);\nSIR 4 TDI(4);\nSDR 16 TDI(A370);\n",
                 {"--device", "at90can128"},
                 1,
                 {"\ndevice model: at90can128\n",
                  "\nfuses written: none; read: none; held: FFBFFF (extended fuse first)\n",
                  "\ndevice: still held in reset, programming still enabled\n"}},
        TextCase{"EndlessTimedWait",
                 "SIR 4 TDI(3);\nRUNTEST 1E30 SEC;\n",
                 {},
                 0,
                 {"\nplay time: 1000000000000000019884624838656.00 s at 5000 kHz (4 TCK: scans 4, "
                  "RUNTEST waits 0; timed RUNTEST waits 1000000000000000019884624838656.00 s)\n"}}),
    [](const auto &info) { return std::string(info.param.Name); });

// No name reaches OpenOCD's Tcl command line, where braces and a line end would be syntax.
TEST_F(DryrunTest, AnyFileNamePlays) {
    for (const std::string name : {"a}b.svf", "{c.svf", "d\nshutdown\ne.svf", "f g[h].svf"}) {
        WriteFile(Work() / name, "STATE RESET;\n");
        const ToolResult result = Dryrun({name});
        EXPECT_EQ(result.ExitCode, 0) << name << "\n" << result.Stdout << result.Stderr;
        EXPECT_NE(result.Stdout.find("statements: 1; OpenOCD: played 1 with no error\n"),
                  std::string::npos)
            << name << "\n"
            << result.Stdout;
    }
}

// An OpenOCD that dies mid-play leaves a failed play, and the report says how it ended.
TEST_F(DryrunTest, OpenOcdDyingMidPlaySaysHow) {
    WriteFile(Work() / "long.svf", ScansSvf(100000));
    std::filesystem::create_directories(Work() / "fake");
    WriteFile(Work() / "fake/openocd", "#!/bin/sh\n'" + RealOpenOcd() +
                                           "' \"$@\" & openocd=$!\n"
                                           "until grep -q 'svf processing file: \"" +
                                           PlayedSvfName + "\"' " + OpenOcdLogName +
                                           " 2>/dev/null; do sleep 0.01; done\n"
                                           "kill -KILL $openocd; wait $openocd; kill -SEGV $$\n");
    std::filesystem::permissions(Work() / "fake/openocd", std::filesystem::perms::owner_all);
    const ToolResult result = Dryrun({"long.svf"}, "PATH=$PWD/fake:$PATH && ulimit -c 0");
    EXPECT_EQ(result.ExitCode, 1) << result.Stdout << result.Stderr;
    EXPECT_EQ(result.Stdout.substr(0, result.Stdout.find('\n') + 1),
              "statements: 100001; OpenOCD: the play failed; it was killed by signal 11\n");
}

// Without the lines that release the reset the board stays held: a file cut short fails.
TEST_F(DryrunTest, FileWithoutItsClosingLinesFails) {
    const std::string whole = ReadFile(Svf({"-pf"}));
    const std::size_t closing = whole.rfind("SDR 9 TDI(1c1);");
    ASSERT_NE(closing, std::string::npos);
    WriteFile(Work() / "cut.svf", whole.substr(0, closing));
    const ToolResult result = Dryrun({"cut.svf"});
    EXPECT_EQ(result.ExitCode, 1) << result.Stdout << result.Stderr;
    EXPECT_NE(result.Stdout.find("\ndevice: still held in reset, PDI still selected\n"),
              std::string::npos)
        << result.Stdout;
    EXPECT_NE(result.Stdout.find("\nresult: the file would fail\n"), std::string::npos);
}

// The file is played as it was read, though its name names something else to OpenOCD.
TEST_F(DryrunTest, FileOnStandardInputPlays) {
    WriteFile(Work() / "x.svf", ScansSvf(3));
    for (const std::string name : {"/dev/stdin", "/proc/self/fd/0"}) {
        const ToolResult result = Dryrun({name}, "exec <x.svf");
        EXPECT_EQ(result.ExitCode, 0) << name << "\n" << result.Stdout << result.Stderr;
        EXPECT_EQ(result.Stdout.substr(0, result.Stdout.find('\n') + 1),
                  "statements: 4; OpenOCD: played 4 with no error\n")
            << name;
    }
}

// Renamed over the file that standard output was opened on, an output would leave the report
// nowhere.
TEST_F(DryrunTest, OutputOverTheReportIsRefused) {
    WriteFile(Work() / "x.svf", "STATE RESET;\n");
    for (const auto &[option, append] : {std::pair{"--flash-out", false}, {"--eeprom-out", true}}) {
        const ToolResult result = Run(
            {{option, "r.txt", "x.svf"}, "", (Work() / "r.txt").string(), TOLVANE_DRYRUN, append});
        EXPECT_EQ(result.ExitCode, 2) << option;
        EXPECT_EQ(result.Stderr, "tolvane-dryrun: Output file is standard output: r.txt\n");
        EXPECT_EQ(ReadFile(Work() / "r.txt"), "");
    }
}

// An empty entry of PATH is the current folder, wherever it stands.
TEST_F(DryrunTest, EmptyPathEntryIsTheCurrentFolder) {
    WriteFile(Work() / "x.svf", "STATE RESET;\n");
    WriteWrapper(Work() / "openocd", ": >\"$RAN\"");
    for (const std::string path : {"/none:", ":/none", "/none::/none"}) {
        std::filesystem::remove(Work() / "ran");
        const ToolResult result = Dryrun({"x.svf"}, "export RAN=$PWD/ran PATH=" + path);
        EXPECT_EQ(result.ExitCode, 0) << path << "\n" << result.Stdout << result.Stderr;
        EXPECT_TRUE(std::filesystem::exists(Work() / "ran")) << path;
    }
}

// A model that fails fails the run, whatever OpenOCD made of the play: here its scan log
// cannot be written past the size limit, as on a full disk.
TEST_F(DryrunTest, FailedModelExitsWith2) {
    WriteFile(Work() / "long.svf", ScansSvf(60000));
    const ToolResult result = Dryrun({"long.svf"}, "ulimit -f 1000 && trap '' XFSZ");
    EXPECT_EQ(result.ExitCode, 2) << result.Stdout << result.Stderr;
    EXPECT_TRUE(result.Stderr.starts_with(
        "tolvane-dryrun: the device model failed: it exited with 2: avr-model: cannot write "))
        << result.Stderr;
    EXPECT_EQ(result.Stdout, "");
}

// The file without its settling lines: OpenOCD checks late, and what follows a failed check
// reaches the device all the same; with them, or with a FREQUENCY statement, which settles the
// checks as a TRST does, nothing does.
TEST_F(DryrunTest, WhatReachedTheDeviceAfterAFailure) {
    std::string unsettled;
    std::istringstream lines(ReadFile(Svf({"-s", "-lFC", "-L"})));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("TRST OFF;"))
            unsettled += line + "\n";
    }
    WriteFile(Work() / "unsettled.svf", unsettled);
    const std::string idCheck = "SDR 32 TDI(ffffffff) TDO(7974C03F) MASK(0fffffff);\r\n";
    const std::size_t afterId = unsettled.find(idCheck);
    ASSERT_NE(afterId, std::string::npos);
    WriteFile(Work() / "frequency.svf",
              unsettled.insert(afterId + idCheck.size(), "FREQUENCY 1.00E+06 HZ;\r\n"));
    ExpectExitAndReports(
        Play({"--jtag-id", "0x1974203F", "unsettled.svf"}), 1,
        {"  played after it into the device all the same (OpenOCD compares queued checks late):\n",
         ": lock bits 0xFC written\n", ": reset released\n", "; held: FC\n"});
    ExpectExitAndReports(Play({"--jtag-id", "0x1974203F", "file.svf"}), 1,
                         {"  played after it into the device: nothing that changes it\n",
                          "\nunexpected: nothing\n"});
    ExpectExitAndReports(Play({"--jtag-id", "0x1974203F", "frequency.svf"}), 1,
                         {"  played after it into the device: nothing that changes it\n",
                          "\nlock bits written: none; read: none; held: FF\n"});
}

// A report that cannot be written is a failure of the run, said on standard error.
TEST_F(DryrunTest, LostReportExitsWith2) {
    WriteFile(Work() / "x.svf", "STATE RESET;\n");
    const ToolResult full = Run({{"x.svf"}, "", "/dev/full", TOLVANE_DRYRUN});
    EXPECT_EQ(full.ExitCode, 2);
    EXPECT_EQ(full.Stderr,
              "tolvane-dryrun: cannot write to standard output: No space left on device\n");
    const ToolResult closed =
        Run({{"-c", "exec \"$0\" \"$@\" >&-", TOLVANE_DRYRUN, "x.svf"}, "", "", "/bin/sh"});
    EXPECT_EQ(closed.ExitCode, 2);
    EXPECT_EQ(closed.Stderr,
              "tolvane-dryrun: standard output is closed: the report has nowhere to go\n");
}

struct UsageCase {
    const char *Name;
    std::vector<std::string> Arguments;
    std::string Setup;
    std::string Stderr; // the first line
};
class UsageTest : public DryrunTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, ExitsWith2AndSaysWhy) {
    std::filesystem::create_directory(Work() / "empty");
    std::filesystem::create_directory(Work() / "tmp");
    std::ofstream(Work() / "x.svf") << "STATE RESET;\n";
    const ToolResult result =
        Dryrun(GetParam().Arguments, "export TMPDIR=$PWD/tmp && : " + GetParam().Setup);
    EXPECT_EQ(result.ExitCode, 2);
    std::string expected = GetParam().Stderr;
    if (const std::size_t work = expected.find("WORK"); work != std::string::npos) {
        expected.replace(work, 4, Work().string());
    }
    EXPECT_EQ(result.Stderr.substr(0, result.Stderr.find('\n') + 1), expected);
    EXPECT_EQ(result.Stdout, "");
    EXPECT_EQ(ReadFile(Work() / "x.svf"), "STATE RESET;\n");
    EXPECT_FALSE(std::filesystem::exists(Work() / "ran"));
    EXPECT_TRUE(std::filesystem::is_empty(Work() / "tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageTest,
    ::testing::Values(
        UsageCase{"MissingSvf",
                  {"missing.svf"},
                  "",
                  "tolvane-dryrun: cannot read missing.svf: No such file or directory\n"},
        UsageCase{"NoOpenOcdOnPath",
                  {"missing.svf"},
                  "&& PATH=empty",
                  "tolvane-dryrun: openocd not found on PATH (Debian: apt install openocd)\n"},
        UsageCase{"NoSvfGiven", {"--lock", "FC"}, "", "tolvane-dryrun: no SVF file given\n"},
        UsageCase{"UnknownDevice",
                  {"--device", "xmega128a4u", "x.svf"},
                  "",
                  "tolvane-dryrun: unknown device xmega128a4u; the devices: " + DeviceNameList() +
                      "\n"},
        UsageCase{"BadFuses",
                  {"--fuses", "FFFFFFFFFF", "x.svf"},
                  "",
                  "tolvane-dryrun: bad value for --fuses: FFFFFFFFFF (twelve hex digits, FUSE5 "
                  "first)\n"},
        // A megaAVR's fuses are its own two or three bytes.
        UsageCase{"XmegaFusesForAMegaAvr",
                  {"--device", "atmega128", "--fuses", "FFFFFFFFFFFF", "x.svf"},
                  "",
                  "tolvane-dryrun: bad value for --fuses: FFFFFFFFFFFF (six hex digits, "
                  "extended fuse first)\n"},
        UsageCase{"ThreeFusesForTwo",
                  {"--device", "atmega16", "--fuses", "FFFFFF", "x.svf"},
                  "",
                  "tolvane-dryrun: bad value for --fuses: FFFFFF (four hex digits, high fuse "
                  "first)\n"},
        UsageCase{"UnknownPageRegisters",
                  {"--page-registers", "long", "x.svf"},
                  "",
                  "tolvane-dryrun: bad value for --page-registers: long\n"},
        UsageCase{"MissingFlashHex",
                  {"--flash", "none.hex", "x.svf"},
                  "",
                  "tolvane-dryrun: HEX file not found: none.hex\n"},
        UsageCase{"FlashOfAnotherDevice",
                  {"--device", "xmega256a3", "--flash",
                   TOLVANE_EXAMPLES "/atxmega128a1-settings.elf", "x.svf"},
                  "",
                  "tolvane-dryrun: Bad ELF file: " TOLVANE_EXAMPLES
                  "/atxmega128a1-settings.elf: built for another device (signature 1E 97 4C, not "
                  "the xmega256a3's 1E 98 42)\n"},
        UsageCase{"EepromAtBothPlaces",
                  {"--eeprom", "both.hex", "x.svf"},
                  "&& printf ':0100000041BE\\n:020000040081 79\\n:0100000042BD\\n:00000001FF\\n' "
                  "| tr -d ' ' >both.hex",
                  "tolvane-dryrun: Bad HEX file: both.hex: EEPROM data both at offsets from 0 and "
                  "at 0x810000\n"},
        UsageCase{"FlashOutIsTheSvf",
                  {"--flash-out", "x.svf", "x.svf"},
                  "",
                  "tolvane-dryrun: Output file is an input file: x.svf\n"},
        UsageCase{"FlashOutIsTheSvfByALink",
                  {"--flash-out", "link.svf", "x.svf"},
                  "&& ln -s x.svf link.svf",
                  "tolvane-dryrun: Output file is an input file: link.svf\n"},
        UsageCase{"FlashOutIsTheFlashHex",
                  {"--flash", "in.hex", "--flash-out", "in.hex", "x.svf"},
                  "&& cp " TOLVANE_EXAMPLES "/atxmega128a1-blink.hex in.hex",
                  "tolvane-dryrun: Output file is an input file: in.hex\n"},
        UsageCase{"BothOutputsOneNewFile",
                  {"--flash-out", "./new.hex", "--eeprom-out", "new.hex", "x.svf"},
                  "",
                  "tolvane-dryrun: Output file is an input file: new.hex\n"},
        // The link names a file yet to be made, from its own folder: the two are one file.
        UsageCase{"BothOutputsOneNewFileByADanglingLink",
                  {"--flash-out", "new.hex", "--eeprom-out", "d/link.hex", "x.svf"},
                  "&& mkdir d && ln -s ../new.hex d/link.hex",
                  "tolvane-dryrun: Output file is an input file: d/link.hex\n"},
        // Written before the report: no verdict speaks for a file that is not whole.
        UsageCase{"FlashOutCannotBeWritten",
                  {"--flash-out", "/dev/full", "x.svf"},
                  "",
                  "tolvane-dryrun: write /dev/full: No space left on device\n"},
        UsageCase{"NoFolderForTemporaryFiles",
                  {"x.svf"},
                  "&& export TMPDIR=$PWD/none",
                  "tolvane-dryrun: cannot make a scratch folder in the folder for temporary "
                  "files (TMPDIR): No such file or directory\n"},
        UsageCase{"OutputGivenTwice",
                  {"--flash-out", "a.hex", "--flash-out", "b.hex", "x.svf"},
                  "",
                  "tolvane-dryrun: --flash-out given more than once\n"},
        UsageCase{"DeviceGivenTwice",
                  {"--device", "xmega128a1", "x.svf", "--device", "xmega64a1"},
                  "",
                  "tolvane-dryrun: --device given more than once\n"},
        UsageCase{"ModelOptionGivenTwice",
                  {"--jtag-id", "0x1", "--jtag-id", "0x1", "x.svf"},
                  "",
                  "tolvane-dryrun: --jtag-id given more than once\n"},
        UsageCase{"UserSignatureOutIsTheEepromOut",
                  {"--eeprom-out", "new.hex", "--usersig-out", "./new.hex", "x.svf"},
                  "",
                  "tolvane-dryrun: Output file is an input file: ./new.hex\n"},
        UsageCase{"UserSignatureOutIsItsStart",
                  {"--usersig", "row.hex", "--usersig-out", "row.hex", "x.svf"},
                  "&& printf ':00000001FF\\r\\n' >row.hex",
                  "tolvane-dryrun: Output file is an input file: row.hex\n"},
        // A link to the other output's file yet to be made is that file.
        UsageCase{"FlashOutALinkToTheNewEepromOut",
                  {"--flash-out", "link.hex", "--eeprom-out", "new.hex", "x.svf"},
                  "&& ln -s new.hex link.hex",
                  "tolvane-dryrun: Output file is an input file: new.hex\n"},
        UsageCase{"FlashOutIsTheSvfByAHardLink",
                  {"--flash-out", "hard.svf", "x.svf"},
                  "&& ln x.svf hard.svf",
                  "tolvane-dryrun: Output file is an input file: hard.svf\n"},
        UsageCase{"NameWithControlBytes",
                  {"no\x1B[2J\n.svf"},
                  "",
                  "tolvane-dryrun: cannot read no\\x1B[2J\\x0A.svf: No such file or directory\n"},
        UsageCase{"LockWithoutValue",
                  {"x.svf", "--lock"},
                  "",
                  "tolvane-dryrun: missing value after --lock\n"},
        UsageCase{"FlashOutWithoutValue",
                  {"x.svf", "--flash-out"},
                  "",
                  "tolvane-dryrun: missing value after --flash-out\n"},
        UsageCase{"NegativeNvmKey",
                  {"--nvm-key", "-1", "x.svf"},
                  "",
                  "tolvane-dryrun: bad value for --nvm-key: -1\n"},
        UsageCase{"NvmKeyAfterABlank",
                  {"--nvm-key", " -1", "x.svf"},
                  "",
                  "tolvane-dryrun: bad value for --nvm-key:  -1\n"},
        UsageCase{"NumberWithASign",
                  {"--page-write-tck", "+500000", "x.svf"},
                  "",
                  "tolvane-dryrun: bad value for --page-write-tck: +500000\n"},
        UsageCase{"TckOfZeroKhz",
                  {"--tck-khz", "0", "x.svf"},
                  "",
                  "tolvane-dryrun: bad value for --tck-khz: 0\n"},
        // Not the current folder's, with no PATH to find it on.
        UsageCase{"NoPath",
                  {"x.svf"},
                  "&& printf '#!/bin/sh\\ntouch ran\\n' >openocd && chmod +x openocd && unset PATH",
                  "tolvane-dryrun: openocd not found on PATH (Debian: apt install openocd)\n"},
        UsageCase{"EmptyFile",
                  {"empty.svf"},
                  "&& : >empty.svf",
                  "tolvane-dryrun: empty.svf holds no SVF statement (no ';' outside comments)\n"},
        UsageCase{"HexFileGivenAsSvf",
                  {TOLVANE_EXAMPLES "/atxmega128a1-blink.hex"},
                  "",
                  "tolvane-dryrun: " TOLVANE_EXAMPLES
                  "/atxmega128a1-blink.hex holds no SVF statement (no ';' outside comments)\n"},
        UsageCase{"OnlyComments",
                  {"comments.svf"},
                  "&& printf '! a; b\\n// c;\\n' >comments.svf",
                  "tolvane-dryrun: comments.svf holds no SVF statement (no ';' outside "
                  "comments)\n"},
        UsageCase{"SvfIsAFifo",
                  {"fifo"},
                  "&& mkfifo fifo",
                  "tolvane-dryrun: cannot read fifo: not a regular file\n"},
        UsageCase{"SvfIsAFolder",
                  {"empty"},
                  "",
                  "tolvane-dryrun: cannot read empty: not a regular file\n"},
        UsageCase{"OpenOcdCannotRun",
                  {"x.svf"},
                  "&& mkdir fake && printf '#!/no/such/shell\\n' >fake/openocd && chmod +x "
                  "fake/openocd && PATH=$PWD/fake:$PATH",
                  "tolvane-dryrun: cannot run WORK/fake/openocd: No such file or directory\n"},
        UsageCase{"OpenOcdHangs",
                  {"--give-up-after", "1", "x.svf"},
                  "&& mkdir fake && printf '#!/bin/sh\\nexec sleep 60\\n' >fake/openocd && chmod "
                  "+x fake/openocd && PATH=$PWD/fake:$PATH",
                  "tolvane-dryrun: OpenOCD made no progress for 1 s: stopped it\n"},
        UsageCase{
            "OpenOcdLosesTheModel",
            {"x.svf"},
            "&& mkdir fake && printf '#!/bin/sh\\n\"%s\" \"$@\"\\necho \"Error: Error on socket "
            "'\\''remote_bitbang_putc'\\'': errno==11\" >>openocd.log\\n' \"$(command -v "
            "openocd)\" >fake/openocd && chmod +x fake/openocd && PATH=$PWD/fake:$PATH",
            "tolvane-dryrun: OpenOCD lost its connection to the device model, which says "
            "nothing about the file (a busy machine can cause it): play it again\n"},
        // A log that tells of a play is no play when OpenOCD never came to the model.
        UsageCase{"OpenOcdFakesAPlay",
                  {"x.svf"},
                  "&& mkdir fake && printf '#!/bin/sh\\necho \"svf processing file: "
                  "\\\\\"file.svf\\\\\"\" >openocd.log\\necho \"svf file programmed successfully "
                  "for 1 commands with 0 errors\" >>openocd.log\\n' >fake/openocd && chmod +x "
                  "fake/openocd && PATH=$PWD/fake:$PATH",
                  "tolvane-dryrun: OpenOCD did not play the file: it exited with 0, and never "
                  "reached the device model\n"},
        UsageCase{"OpenOcdWritesNoLog",
                  {"x.svf"},
                  "&& mkdir fake && printf '#!/bin/sh\\necho gone\\n' >fake/openocd && chmod "
                  "+x fake/openocd && PATH=$PWD/fake:$PATH",
                  "tolvane-dryrun: OpenOCD did not play the file: it exited with 0 and wrote no "
                  "log: gone\n"}),
    [](const auto &info) { return std::string(info.param.Name); });

// A dry run started by the test itself, so that it can be sent signals: in the working folder,
// with TMPDIR its "tmp" folder and standard output and error in "out" and "err".
struct Launch {
    std::vector<std::string> Arguments;
    std::string Path;         // PATH for it
    bool IgnoringInt = false; // started as a background job is, Ctrl-C ignored
};

// The run, killed if the test ends before it does.
struct Running {
    pid_t Pid = -1;
    ~Running() {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    }
};

void Start(const std::filesystem::path &work, const Launch &launch, Running &running) {
    std::vector<std::string> command = {TOLVANE_DRYRUN};
    command.insert(command.end(), launch.Arguments.begin(), launch.Arguments.end());
    std::vector<char *> argv;
    for (std::string &argument : command) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    running.Pid = fork();
    if (running.Pid == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // At their defaults even where the suite was started with some ignored.
        for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGPIPE}) {
            std::signal(signal, SIG_DFL);
        }
        if (launch.IgnoringInt) {
            std::signal(SIGINT, SIG_IGN);
        }
        if (chdir(work.c_str()) == 0 && setenv("TMPDIR", (work / "tmp").c_str(), 1) == 0 &&
            setenv("PATH", launch.Path.c_str(), 1) == 0 && freopen("out", "w", stdout) &&
            freopen("err", "w", stderr)) {
            execv(argv[0], argv.data());
        }
        _exit(127);
    }
}

bool Eventually(const std::function<bool()> &done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The wait status, once the run has ended within `limit`.
std::optional<int> Ended(Running &running, std::chrono::seconds limit) {
    int status = 0;
    if (!Eventually([&] { return waitpid(running.Pid, &status, WNOHANG) == running.Pid; }, limit)) {
        return std::nullopt;
    }
    running.Pid = -1;
    return status;
}

// OpenOCD has begun the file: its log says so, line by line as it goes.
bool Playing(const std::filesystem::path &tmp) {
    for (const auto &scratch : std::filesystem::directory_iterator(tmp)) {
        std::ifstream log(scratch.path() / OpenOcdLogName);
        const std::string text{std::istreambuf_iterator<char>(log),
                               std::istreambuf_iterator<char>()};
        if (text.find(std::string("svf processing file: \"") + PlayedSvfName) !=
            std::string::npos) {
            return true;
        }
    }
    return false;
}

// The processes whose current folder is in `folder`: the dry run, its janitor, the model and
// OpenOCD all work there.
std::vector<std::string> ProcessesIn(const std::filesystem::path &folder) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code gone;
        const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", gone).string();
        if (!gone && cwd.starts_with(folder.string())) {
            std::ifstream cmdline(entry.path() / "cmdline");
            std::string first;
            std::getline(cmdline, first, '\0');
            found.push_back(entry.path().filename().string() + " " + first);
        }
    }
    return found;
}

std::string PathWith(const std::string &folder) {
    const char *path = std::getenv("PATH");
    return folder + (folder.empty() ? "" : ":") + (path ? path : "");
}

struct SignalCase {
    const char *Name;
    int Signal;
    // OpenOCD run by a shell script that waits for it and has started this first; none: by
    // itself.
    const char *Started = nullptr;
};
class SignalTest : public DryrunTest, public ::testing::WithParamInterface<SignalCase> {};

// Whatever ends a run mid-play, it leaves no OpenOCD, no model and no scratch folder.
TEST_P(SignalTest, MidPlayLeavesNothing) {
    std::filesystem::create_directories(Work() / "tmp");
    WriteFile(Work() / "long.svf", ScansSvf(100000));
    const char *started = GetParam().Started;
    if (started)
        WriteWrapper(Work() / "wrapper/openocd", started);
    Running running;
    Start(Work(), {{"long.svf"}, PathWith(started ? (Work() / "wrapper").string() : "")}, running);
    ASSERT_TRUE(Eventually([&] { return Playing(Work() / "tmp"); }, std::chrono::seconds(20)))
        << ReadFile(Work() / "err");
    kill(running.Pid, GetParam().Signal);
    const std::optional<int> status = Ended(running, std::chrono::seconds(20));
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam().Signal) << *status;
    EXPECT_TRUE(Eventually([&] { return ProcessesIn(Work()).empty(); }, std::chrono::seconds(10)))
        << ::testing::PrintToString(ProcessesIn(Work()));
    EXPECT_TRUE(std::filesystem::is_empty(Work() / "tmp"));
    EXPECT_EQ(ReadFile(Work() / "out"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignalTest,
    ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Kill", SIGKILL},
                      SignalCase{"Int", SIGINT}, SignalCase{"Hup", SIGHUP},
                      SignalCase{"Quit", SIGQUIT}, SignalCase{"Usr1", SIGUSR1},
                      SignalCase{"Pipe", SIGPIPE},
                      SignalCase{"TermWrapped", SIGTERM, "sleep 600 &"},
                      SignalCase{"KillWrapped", SIGKILL, "sleep 600 &"},
                      // A session of its own is no process group of the wrapper's.
                      SignalCase{"TermWrappedSession", SIGTERM, "setsid sleep 600 &"}),
    [](const auto &info) { return std::string(info.param.Name); });

// What a wrapper OpenOCD left running in a session of its own ends with the play.
TEST_F(DryrunTest, WrapperSessionEndsWithThePlay) {
    std::filesystem::create_directories(Work() / "tmp");
    WriteFile(Work() / "x.svf", ScansSvf(3));
    WriteWrapper(Work() / "wrapper/openocd", "setsid sleep 600 &");
    const ToolResult result = Dryrun({"x.svf"}, "export TMPDIR=$PWD/tmp PATH=$PWD/wrapper:$PATH");
    EXPECT_EQ(result.ExitCode, 0) << result.Stdout << result.Stderr;
    EXPECT_TRUE(Eventually([&] { return ProcessesIn(Work()).empty(); }, std::chrono::seconds(10)))
        << ::testing::PrintToString(ProcessesIn(Work()));
}

// The "SigBlk:" line of a process's status.
std::string BlockedSignals(const std::filesystem::path &status) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("SigBlk:"))
            return line;
    }
    return {};
}

// OpenOCD and the model run with the signal mask the tool was started with, not with the
// signals it holds for the play.
TEST_F(DryrunTest, ChildrenGetTheSignalMaskAsItWas) {
    std::filesystem::create_directories(Work() / "tmp");
    WriteFile(Work() / "long.svf", ScansSvf(100000));
    Running running;
    Start(Work(), {{"long.svf"}, PathWith("")}, running);
    ASSERT_TRUE(Eventually([&] { return Playing(Work() / "tmp"); }, std::chrono::seconds(20)));
    const std::string mine = BlockedSignals("/proc/thread-self/status");
    int children = 0;
    for (const std::string &process : ProcessesIn(Work() / "tmp")) {
        const std::string pid = process.substr(0, process.find(' '));
        if (process.ends_with("openocd") || process.ends_with("avr-model")) {
            ++children;
            EXPECT_EQ(BlockedSignals("/proc/" + pid + "/status"), mine) << process;
        }
    }
    EXPECT_EQ(children, 2) << ::testing::PrintToString(ProcessesIn(Work() / "tmp"));
    kill(running.Pid, SIGTERM);
    EXPECT_TRUE(Ended(running, std::chrono::seconds(20)));
}

// A run started with Ctrl-C ignored, as a background job is, keeps ignoring it.
TEST_F(DryrunTest, IgnoredInterruptStaysIgnored) {
    std::filesystem::create_directories(Work() / "tmp");
    WriteFile(Work() / "scans.svf", ScansSvf(20000));
    Running running;
    Start(Work(), {{"scans.svf"}, PathWith(""), true}, running);
    ASSERT_TRUE(Eventually([&] { return Playing(Work() / "tmp"); }, std::chrono::seconds(20)));
    kill(running.Pid, SIGINT);
    const std::optional<int> status = Ended(running, std::chrono::seconds(60));
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << ReadFile(Work() / "err");
    EXPECT_NE(ReadFile(Work() / "out").find("\nresult: the file would succeed\n"),
              std::string::npos);
}

// After the play the signals are as they were: writing to a FIFO that nobody reads, the run
// ends on SIGTERM.
TEST_F(DryrunTest, SignalsAfterThePlayEndTheRun) {
    std::filesystem::create_directories(Work() / "tmp");
    WriteFile(Work() / "x.svf", ScansSvf(3000));
    ASSERT_EQ(mkfifo((Work() / "fifo").c_str(), 0600), 0);
    Running running;
    Start(Work(), {{"--flash-out", "fifo", "x.svf"}, PathWith("")}, running);
    ASSERT_TRUE(Eventually([&] { return Playing(Work() / "tmp"); }, std::chrono::seconds(20)));
    ASSERT_TRUE(Eventually([&] { return std::filesystem::is_empty(Work() / "tmp"); },
                           std::chrono::seconds(20)));
    kill(running.Pid, SIGTERM);
    const std::optional<int> status = Ended(running, std::chrono::seconds(10));
    ASSERT_TRUE(status) << "SIGTERM did not end it";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    EXPECT_EQ(ReadFile(Work() / "out"), "");
}

// A HEX file the device starts from is read while the signals are as they were: a FIFO that
// is opened but never written to, the run ends on SIGTERM and leaves no scratch folder.
TEST_F(DryrunTest, SignalsWhileReadingAStartImageEndTheRun) {
    std::filesystem::create_directories(Work() / "tmp");
    WriteFile(Work() / "x.svf", ScansSvf(10));
    const std::filesystem::path fifo = Work() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Running running;
    Start(Work(), {{"--flash", "fifo", "x.svf"}, PathWith("")}, running);
    // Opened without blocking only once the run has it open for reading.
    int writer = -1;
    ASSERT_TRUE(Eventually(
        [&] { return (writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
        std::chrono::seconds(20)));
    kill(running.Pid, SIGTERM);
    const std::optional<int> status = Ended(running, std::chrono::seconds(10));
    close(writer);
    ASSERT_TRUE(status) << "SIGTERM did not end it";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    EXPECT_TRUE(std::filesystem::is_empty(Work() / "tmp"));
    EXPECT_EQ(ReadFile(Work() / "out"), "");
}

} // namespace
