#include "cli/options.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The command lines below name their files as the user types them, relative to the working
// folder: each test runs in a folder of its own that holds them, removed afterwards.
class InputFolderTest : public testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder_ =
            fs::path(testing::TempDir()) / ("options-" + std::to_string(getpid()) + "-" + name);
        fs::create_directories(folder_);
        fs::current_path(folder_);
        std::ofstream("a.hex") << ":00000001FF\n";
        fs::create_directory("folder.hex");
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

private:
    fs::path previous_;
    fs::path folder_;
};

RunOptions Options;

// Runs the parse and, when it passes, the validation, into Options; returns the line that
// reports the problem, or nothing.
std::string Check(const std::vector<std::string> &arguments) {
    std::string problem;
    const bool accepted =
        ParseOptions(arguments, Options, problem) && ValidateOptions(Options, problem);
    EXPECT_EQ(accepted, problem.empty());
    return problem;
}

struct Case {
    std::vector<std::string> arguments;
    std::string line; // empty when the command line is accepted
};

class CommandLine : public InputFolderTest, public testing::WithParamInterface<Case> {};

TEST_P(CommandLine, ReportsFirstProblemOrAccepts) {
    const Case &c = GetParam();
    EXPECT_EQ(Check(c.arguments), c.line);
}

// The one line an unknown device name gets, whatever else the command line holds.
const std::string Unsupported = "supported devices: " + DeviceNameList();
const std::string MegaAvrNeedsErase =
    "Flash programming needs -e on the atmega128: its page writes can only clear bits";
const std::string MegaAvrHasNoRow = "The atmega128 has no user signature row";
const std::string D = "-dxmega128a1";
const std::string O = "-ovout.svf";
const std::string EraseBeforeVerify = "Flash verification after chip erase needs -pf or -pb";

INSTANTIATE_TEST_SUITE_P(
    Parse, CommandLine,
    testing::Values(
        Case{{D, O}, ""}, Case{{"x"}, "Invalid parameter: x"}, Case{{"-"}, "Invalid parameter: -"},
        Case{{"-D" + D.substr(2)}, "Invalid parameter: -Dxmega128a1"},
        Case{{"/dxmega128a1"}, "Invalid parameter: /dxmega128a1"},
        Case{{"--d"}, "Invalid parameter: --d"}, Case{{"-Pf"}, "Invalid parameter: -Pf"},
        Case{{"-d", "xmega128a1"}, "Missing parameter: -d"},
        Case{{"-da1", "-d"}, "Missing parameter: -d"},
        Case{{"-da1", "-db2"}, "Duplicated parameter: -db2"},
        Case{{"-ifx"}, "Missing parameter: -ifx"}, Case{{"-ix"}, "Missing parameter: -ix"},
        Case{{"-ixab"}, "Invalid parameter: -ixab"}, Case{{"-iFab"}, "Invalid parameter: -iFab"},
        Case{{"-ifa.hex", "-ifb.hex"}, "Duplicated parameter: -ifb.hex"},
        Case{{"-pfx"}, "Missing parameter: -pfx"}, Case{{"-p"}, "Missing parameter: -p"},
        Case{{"-px"}, "Invalid parameter: -px"}, Case{{"-pF"}, "Invalid parameter: -pF"},
        Case{{"-pf", "-pe"}, "Duplicated parameter: -pe"},
        Case{{"-pf", "-p"}, "Duplicated parameter: -p"},
        Case{{"-vb", "-vx"}, "Duplicated parameter: -vx"}, Case{{"-ov"}, "Missing parameter: -ov"},
        Case{{"-ovx"}, "Missing parameter: -ovx"},
        Case{{"-oVout.svf"}, "Invalid parameter: -oVout.svf"},
        Case{{O, "-ova.svf"}, "Duplicated parameter: -ova.svf"},
        // -ox follows -ov's rules: the length first, then the letter, then the duplicate.
        Case{{"-ox"}, "Missing parameter: -ox"}, Case{{"-oxa"}, "Missing parameter: -oxa"},
        Case{{"-oXout.xsvf"}, "Invalid parameter: -oXout.xsvf"},
        Case{{"-oxa.xsvf", "-oxb.xsvf"}, "Duplicated parameter: -oxb.xsvf"},
        Case{{"-oxa.xsvf", "-oxa"}, "Missing parameter: -oxa"},
        Case{{"-wc5"}, "Missing parameter: -wc5"}, Case{{"-wx500"}, "Invalid parameter: -wx500"},
        Case{{"-wc500", "-wc600"}, "Duplicated parameter: -wc600"},
        Case{{"-Fx"}, "Missing parameter: -Fx"}, Case{{"-Lx"}, "Missing parameter: -Lx"},
        Case{{"-sx"}, "Missing parameter: -sx"}, Case{{"-F", "-F"}, "Duplicated parameter: -F"},
        Case{{"-s", "-s"}, "Duplicated parameter: -s"}, Case{{"-eX"}, "Missing parameter: -eX"},
        Case{{"-e", "-e"}, "Duplicated parameter: -e"}, Case{{"-E"}, "Invalid parameter: -E"},
        Case{{"-l"}, "Missing parameter: -l"}, Case{{"-l1", "-l2"}, "Duplicated parameter: -l2"},
        // -f and -l alone are short where they stand when no argument gives a flash file, so
        // that what follows them is never reported first.
        Case{{"-l", "-f"}, "Missing parameter: -l"}, Case{{"-l", "-lxyz"}, "Missing parameter: -l"},
        Case{{"-f", "-x"}, "Missing parameter: -f"}, Case{{"-l1", "-l"}, "Missing parameter: -l"},
        Case{{"-f", "-ifx"}, "Missing parameter: -f"},
        Case{{"-ifx", "-f"}, "Missing parameter: -ifx"},
        Case{{"-l", "-ifa.hex", "-lxyz"}, "Duplicated parameter: -lxyz"},
        Case{{"-lG0"}, "Bad lock parameter"}, Case{{"-l123"}, "Bad lock parameter"},
        Case{{"-l 1"}, "Bad lock parameter"}, Case{{"-l-1"}, "Bad lock parameter"},
        Case{{"-lFC", "-lFC"}, "Duplicated parameter: -lFC"},
        Case{{"-f00112233445"}, "Missing parameter: -f00112233445"},
        Case{{"-f00112233zz55"}, "Bad fuses parameter"},
        Case{{"-f 01122334455"}, "Bad fuses parameter"},
        Case{{"-f0011223344556"}, "Bad fuses parameter"},
        Case{{"-f00112233445566"}, "Bad fuses parameter"},
        Case{{"-f001122334455", "-f0011223344556"}, "Duplicated parameter: -f0011223344556"},
        Case{{"-f001122334455", "-f001122334455"}, "Duplicated parameter: -f001122334455"},
        // The user signature row goes with any memory selection, once each.
        Case{{"-pu", "-pu"}, "Duplicated parameter: -pu"},
        Case{{"-vu", "-vb", "-vu"}, "Duplicated parameter: -vu"},
        Case{{"-pf", "-pux"}, "Duplicated parameter: -pux"},
        Case{{"-pux"}, "Missing parameter: -pux"}, Case{{"-pU"}, "Invalid parameter: -pU"},
        Case{{"-iux"}, "Missing parameter: -iux"},
        Case{{"-iua.hex", "-iub.hex"}, "Duplicated parameter: -iub.hex"},
        // Only the first of two bad arguments is reported.
        Case{{"-px", "-q"}, "Invalid parameter: -px"}));

INSTANTIATE_TEST_SUITE_P(
    Validate, CommandLine,
    testing::Values(
        Case{{"-dXMEGA128A1", O}, ""}, Case{{"-dXmega128A1", O}, ""},
        Case{{"-dxmega256A3bu", O}, ""}, Case{{"-dXMEGA64B3", O}, ""},
        Case{{"-dxmega128a4u", O}, Unsupported}, Case{{"-dxmega", O}, Unsupported},
        Case{{"-dxmega128a1uu", O}, Unsupported}, Case{{"-d xmega128a1", O}, Unsupported},
        // The device check comes before every other.
        Case{{"-pf"}, Unsupported},
        Case{{D, "-ifnone.hex", "-pf", O}, "Flash hex file not found: none.hex"},
        Case{{D, "-iffolder.hex", O}, "Flash hex file not found: folder.hex"},
        Case{{D, "-ienone.hex", "-pe", O}, "Flash hex file not found: none.hex"},
        Case{{D, "-ifa.hex", "-iea.hex", "-pb", "-vb", O}, ""},
        Case{{D, "-pf", O}, "Missing flash HEX file parameter >> iffilename"},
        Case{{D, "-ve", O}, "Missing eeprom HEX file parameter >> -iefilename"},
        Case{{D, "-ifa.hex", "-pf"}, "Missing output file name >> -ovfilename"},
        // Either output may stand alone, or both be given.
        Case{{D, "-ifa.hex", "-pf", "-oxout.xsvf"}, ""},
        Case{{D, "-ifa.hex", "-pf", "-oxout.xsvf", O}, ""},
        Case{{D, "-L", O}, "Missing Lock parameter >> -lxxxxxx"},
        Case{{D, "-F", O}, "Missing Fuse parameter >> -fxxxxxx"},
        // The lock is checked first, wherever -L stands.
        Case{{D, "-F", "-L", O}, "Missing Lock parameter >> -lxxxxxx"},
        Case{{D, "-lFF", "-f001122334455", O}, ""},
        Case{{D, "-wcabc", "-L", O}, "Missing Lock parameter >> -lxxxxxx"},
        // The erase may stand alone or come with anything that can still pass.
        Case{{D, "-e", O}, ""}, Case{{D, "-ifa.hex", "-e", "-pf", "-vf", O}, ""},
        Case{{D, "-ifa.hex", "-iea.hex", "-e", "-pb", "-vb", O}, ""},
        Case{{D, "-iea.hex", "-e", "-ve", O}, ""},
        Case{{D, "-ifa.hex", "-iea.hex", "-e", "-pf", "-vb", O}, ""},
        Case{{D, "-e", "-lFC", "-L", "-f001122334455", "-F", O}, ""},
        Case{{D, "-ifa.hex", "-e", "-vf", O}, EraseBeforeVerify},
        Case{{D, "-ifa.hex", "-iea.hex", "-e", "-pe", "-vb", O}, EraseBeforeVerify},
        Case{{D, "-ifa.hex", "-iea.hex", "-e", "-pe", "-vf", O}, EraseBeforeVerify},
        Case{{D, "-ifa.hex", "-vf", "-e", "-wcabc", O}, EraseBeforeVerify},
        Case{{D, "-e", "-vf", O}, "Missing flash HEX file parameter >> iffilename"},
        // -f and -l alone take the flash file's values, and are short without one.
        Case{{D, "-ifa.hex", "-f", "-F", "-l", "-L", O}, ""},
        Case{{"-f", "-l", D, O, "-ifa.hex"}, ""},
        Case{{D, "-iea.hex", "-f", O}, "Missing parameter: -f"},
        Case{{D, "-iea.hex", "-l", O}, "Missing parameter: -l"},
        Case{{"-f", "-dxmega"}, "Missing parameter: -f"},
        // Whether the flash file holds the EEPROM is known once it is loaded.
        Case{{D, "-ifa.hex", "-pb", "-vb", O}, ""},
        // And so for the user signature row, which a chip erase leaves.
        Case{{D, "-ifa.hex", "-pu", "-vu", O}, ""}, Case{{D, "-iua.hex", "-pu", O}, ""},
        Case{{D, "-iua.hex", "-e", "-vu", O}, ""},
        Case{{D, "-pu", O}, "Missing user signature HEX file parameter >> -iufilename"},
        Case{{D, "-iea.hex", "-vu", O}, "Missing user signature HEX file parameter >> -iufilename"},
        Case{{D, "-iunone.hex", "-pu", O}, "Flash hex file not found: none.hex"},
        // Each file is looked for in turn, the row's last.
        Case{{D, "-iunone.hex", "-ienone2.hex", O}, "Flash hex file not found: none2.hex"},
        // -f takes as many fuse bytes as the device has: a megaAVR's two or three,
        // wherever -d stands; short of them it is short, past them bad.
        Case{{"-f1234", "-datmega16", O}, ""}, Case{{"-f123456", "-datmega128", O}, ""},
        Case{{"-f123456", "-datmega16", O}, "Bad fuses parameter"},
        Case{{"-datmega128", "-f1234", O}, "Missing parameter: -f1234"},
        Case{{"-datmega128", "-f001122334455", O}, "Bad fuses parameter"},
        Case{{D, "-f1234", O}, "Missing parameter: -f1234"},
        Case{{D, "-f123456", O}, "Missing parameter: -f123456"},
        Case{{"-f12345", "-datmega16"}, "Bad fuses parameter"},
        // The device's count is known before anything after -f is looked at.
        Case{{D, "-fAABB", "-x"}, "Missing parameter: -fAABB"},
        Case{{"-fAABBCC", "-x", "-datmega16"}, "Bad fuses parameter"},
        Case{{"-fAABB", "-x", "-datmega16"}, "Invalid parameter: -x"},
        Case{{"-f12zz", "-datmega16"}, "Bad fuses parameter"},
        Case{{"-datmega2560", "-ifa.hex", "-f", O}, ""},
        // A megaAVR's flash is written only after a chip erase.
        Case{{"-datmega128", "-ifa.hex", "-pf", O}, MegaAvrNeedsErase},
        Case{{"-datmega128", "-ifa.hex", "-iea.hex", "-pb", "-vb", O}, MegaAvrNeedsErase},
        Case{{"-datmega128", "-ifa.hex", "-e", "-pb", "-vb", O}, ""},
        Case{{"-datmega128", "-ifa.hex", "-iea.hex", "-pe", "-vb", O}, ""},
        Case{{"-datmega128", "-ifa.hex", "-e", "-vf", O}, EraseBeforeVerify},
        // A megaAVR has no user signature row.
        Case{{"-datmega128", "-ifa.hex", "-pu", O}, MegaAvrHasNoRow},
        Case{{"-datmega128", "-iua.hex", "-vu", O}, MegaAvrHasNoRow}));

struct TckCase {
    std::string text;
    std::uint32_t khz; // 0 when the text is refused
};

class TckFrequency : public InputFolderTest, public testing::WithParamInterface<TckCase> {};

TEST_P(TckFrequency, AcceptsWholeNumbersInRange) {
    const TckCase &c = GetParam();
    const std::string line = Check({D, O, "-wc" + c.text});
    if (c.khz == 0) {
        EXPECT_EQ(line, "Invalid TCK frequency parameter >> " + c.text);
    } else {
        EXPECT_EQ(line, "");
        EXPECT_EQ(Options.TckKhz, c.khz);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, TckFrequency,
    testing::Values(TckCase{"5000", 5000}, TckCase{"05", 5}, TckCase{"+100", 100},
                    TckCase{"$1388", 5000}, TckCase{"0x10", 16}, TckCase{"0X1f", 31},
                    TckCase{"x10", 16}, TckCase{"X10", 16}, TckCase{"  7", 7},
                    TckCase{"50000", 50000}, TckCase{"00", 0}, TckCase{"-5", 0}, TckCase{"-0", 0},
                    TckCase{"50001", 0}, TckCase{"4294967297", 0},
                    TckCase{"99999999999999999999999", 0},
                    // 2^64 + 5000: a value kept on growing would wrap around to 5000.
                    TckCase{"18446744073709556616", 0}, TckCase{"$10000000000001388", 0},
                    TckCase{"5k", 0}, TckCase{"0x", 0}, TckCase{"5 ", 0}, TckCase{"\t5", 0},
                    TckCase{"+ 5", 0}, TckCase{"$0x10", 0}, TckCase{"1e3", 0}, TckCase{"++5", 0}));

class CommandLineValues : public InputFolderTest {};

TEST_F(CommandLineValues, FuseTextAndOtherTextsAreTakenOverUnchanged) {
    ASSERT_EQ(Check({"-d xmega128a1"}), Unsupported);
    EXPECT_EQ(Options.DeviceName, " xmega128a1");

    ASSERT_EQ(Check({"-dXMEGA256A3BU", O}), "");
    ASSERT_NE(Options.Device, nullptr);
    EXPECT_EQ(Options.Device->Name, "xmega256a3bu");
    EXPECT_EQ(Options.Device->EepromSize, 0x1000u);

    ASSERT_EQ(Check({D, O, "-f0011223344ab", "-l3f", "-wc05"}), "");
    const std::uint8_t expected[6] = {0xAB, 0x44, 0x33, 0x22, 0x11, 0x00};
    for (std::size_t n = 0; n < 6; ++n)
        EXPECT_EQ(Options.FuseBytes[n], expected[n]) << "FUSE" << n;
    EXPECT_EQ(Options.FuseText, "0011223344ab");
    EXPECT_EQ(Options.LockText, "3f");
    EXPECT_EQ(Options.LockByte, 0x3F);
    EXPECT_EQ(Options.TckText, "05");
    EXPECT_EQ(Options.OutputFile, "out.svf");
    EXPECT_TRUE(Options.SetFuses);

    ASSERT_EQ(Check({D, O, "-f0011223344AB"}), "");
    EXPECT_EQ(Options.FuseBytes[0], 0xAB);
    EXPECT_EQ(Options.TckKhz, DefaultTckKhz);

    // A megaAVR's extended fuse first, its low fuse last.
    ASSERT_EQ(Check({"-datmega2560", O, "-fFD99E2"}), "");
    EXPECT_EQ(Options.FuseBytes[0], 0xE2);
    EXPECT_EQ(Options.FuseBytes[1], 0x99);
    EXPECT_EQ(Options.FuseBytes[2], 0xFD);
    ASSERT_EQ(Check({"-datmega16", O, "-fD9E1"}), "");
    EXPECT_EQ(Options.FuseBytes[0], 0xE1);
    EXPECT_EQ(Options.FuseBytes[1], 0xD9);
}

TEST_F(CommandLineValues, MemorySelectionsSetTheirFlags) {
    ASSERT_EQ(Check({D, O, "-ifa.hex", "-iea.hex", "-pb", "-ve"}), "");
    EXPECT_TRUE(Options.ProgramFlash && Options.ProgramEeprom);
    EXPECT_TRUE(Options.VerifyEeprom);
    EXPECT_FALSE(Options.VerifyFlash);
    ASSERT_EQ(Check({D, O, "-ifa.hex", "-pf"}), "");
    EXPECT_FALSE(Options.ProgramEeprom);
    EXPECT_FALSE(Options.HaveEepromFile);
    EXPECT_FALSE(Options.ProgramUserSignature || Options.VerifyUserSignature);
    ASSERT_EQ(Check({D, O, "-ifa.hex", "-iua.hex", "-pb", "-pu", "-vu", "-vf"}), "");
    EXPECT_TRUE(Options.ProgramFlash && Options.ProgramEeprom && Options.ProgramUserSignature);
    EXPECT_TRUE(Options.VerifyFlash && Options.VerifyUserSignature);
    EXPECT_FALSE(Options.VerifyEeprom);
    EXPECT_EQ(Options.UserSignatureFile, "a.hex");
    ASSERT_EQ(Check({D, O, "-iua.hex", "-vu"}), "");
    EXPECT_FALSE(Options.ProgramUserSignature);
    EXPECT_FALSE(Options.HaveProgram || Options.HaveVerify);
}

} // namespace
