// What avr-gcc's builds hand the program: ELF files, and HEX files of the whole address map
// (flash at 0, EEPROM at 0x810000, fuses, lock byte and signature above it), taken from the
// settings example of examples/, as avr-objcopy wrote them.
#include "tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ::PrintTo; // cases show by their names in test output

const fs::path Examples = TOLVANE_EXAMPLES;
const fs::path Fixtures = TOLVANE_FIXTURES;
const std::string Build = "atxmega128a1-settings";
// The settings build without its fuses and lock byte (avr-objcopy -R .fuse -R .lock).
const std::string BuildWithoutFuses = "settings-without-fuses.elf";
// A program built for each device, without a signature: avr-gcc's device note names it.
const std::string NoteFiles[] = {"note-atxmega256a3bu.elf", "note-atxmega128a1u.elf",
                                 "note-atxmega128a4u.elf", "note-atmega128.elf"};

// A build with a user signature row (usersig.c), whole and split by avr-objcopy: its flash
// alone, and its row at 0x850000 and at offsets from 0.
const std::string RowBuild = "usersig";
const std::string RowFiles[] = {".elf", ".hex", "-flash.hex", "-row.hex", "-row-0.hex"};

// The settings build's fuses, FUSE5 first, and lock byte, as its source gives them.
const std::string BuildFuses = "-fF7FF00FC00A5";
const std::string BuildLock = "-lBF";

// One data byte at the address, under a type 04 record.
std::string HexByteAt(std::uint32_t address) {
    char text[64];
    const unsigned high = address >> 16, low = address & 0xFFFF;
    const unsigned sum = 2 + 4 + (high >> 8) + (high & 0xFF);
    const unsigned dataSum = 1 + (low >> 8) + (low & 0xFF) + 0x5A;
    std::snprintf(text, sizeof text, ":02000004%04X%02X\r\n:01%04X005A%02X\r\n", high,
                  (0x100 - sum % 0x100) % 0x100, low, (0x100 - dataSum % 0x100) % 0x100);
    return text;
}

class BuildFileTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        for (const char *suffix : {".elf", ".hex", "-flash.hex", "-eeprom.hex", "-eeprom-map.hex"})
            fs::copy_file(Examples / (Build + suffix), Work() / (Build + suffix));
        for (const std::string &fixture : NoteFiles)
            fs::copy_file(Fixtures / fixture, Work() / fixture);
        fs::copy_file(Fixtures / BuildWithoutFuses, Work() / BuildWithoutFuses);
        for (const std::string &suffix : RowFiles)
            fs::copy_file(Fixtures / (RowBuild + suffix), Work() / (RowBuild + suffix));
        KeepInputs();
    }

    // The SVF file of the options; the run must succeed and say nothing.
    std::string Svf(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "-dxmega128a1");
        arguments.push_back("-ovout.svf");
        const ToolResult result = Run({arguments});
        EXPECT_EQ(result.ExitCode, ExitOk) << result.Stdout;
        EXPECT_EQ(result.Stdout, "");
        const std::string svf = ReadFile(Work() / "out.svf");
        fs::remove(Work() / "out.svf");
        return svf;
    }
};

// Every way of handing the build over programs and checks the same bytes: the ELF file, the
// HEX file of the whole map, and the HEX files that hold one memory each, with the values of
// the fuses and the lock byte typed.
TEST_F(BuildFileTest, EveryFormGivesTheSameSvf) {
    const std::vector<std::string> fromFile = {"-pb", "-vb", "-f", "-F", "-l", "-L", "-s"};
    const std::vector<std::string> typed = {"-pb", "-vb", BuildFuses, "-F", BuildLock, "-L", "-s"};
    const auto with = [](std::vector<std::string> files, const std::vector<std::string> &more) {
        files.insert(files.end(), more.begin(), more.end());
        return files;
    };
    const std::string reference =
        Svf(with({"-if" + Build + "-flash.hex", "-ie" + Build + "-eeprom.hex"}, typed));
    const std::vector<std::vector<std::string>> forms = {
        with({"-if" + Build + ".elf"}, fromFile),
        with({"-if" + Build + ".hex"}, fromFile),
        with({"-if" + Build + ".elf"}, typed),
        with({"-if" + Build + "-flash.hex", "-ie" + Build + "-eeprom-map.hex"}, typed),
        // An ELF file as the EEPROM file gives its EEPROM; its flash is the flash file's.
        with({"-if" + Build + "-flash.hex", "-ie" + BuildWithoutFuses}, typed),
    };
    for (const std::vector<std::string> &form : forms)
        EXPECT_TRUE(Svf(form) == reference) << testing::PrintToString(form);
}

// The row of a build, from its ELF file, from the HEX file of its whole map, or from a HEX file
// of the row alone at offsets from 0 or at 0x850000 beside the flash alone, programs and checks
// the same bytes.
TEST_F(BuildFileTest, EveryFormOfTheRowGivesTheSameSvf) {
    const std::vector<std::string> options = {"-pf", "-vf", "-pu", "-vu", "-s"};
    const auto with = [&](std::vector<std::string> files) {
        files.insert(files.end(), options.begin(), options.end());
        return files;
    };
    const std::string reference =
        Svf(with({"-if" + RowBuild + "-flash.hex", "-iu" + RowBuild + "-row-0.hex"}));
    for (const std::vector<std::string> &form :
         {with({"-if" + RowBuild + ".elf"}), with({"-if" + RowBuild + ".hex"}),
          with({"-if" + RowBuild + "-flash.hex", "-iu" + RowBuild + "-row.hex"}),
          // Of an ELF file as the user signature file only the row is read.
          with({"-if" + RowBuild + "-flash.hex", "-iu" + RowBuild + ".elf"})})
        EXPECT_TRUE(Svf(form) == reference) << testing::PrintToString(form);
}

// A chip erase leaves the row: a check of it after the erase alone is a file of its own, and so
// is a row checked without being programmed.
TEST_F(BuildFileTest, TheRowIsCheckedAfterAnErase) {
    const std::string checked = Svf({"-iu" + RowBuild + "-row.hex", "-e", "-vu"});
    const std::size_t erase = checked.find("\r\n//Chip Erase\r\n");
    const std::size_t verify = checked.find("\r\n//Verify User Signature Row\r\n");
    ASSERT_NE(erase, std::string::npos);
    ASSERT_NE(verify, std::string::npos);
    EXPECT_LT(erase, verify);
    EXPECT_EQ(checked.find("//Erase User Signature Row"), std::string::npos);
}

// Each EEPROM selection alone takes the flash file's EEPROM when no -ie is given.
TEST_F(BuildFileTest, EachEepromSelectionTakesTheFlashFilesEeprom) {
    for (const char *selection : {"-pe", "-ve", "-pb", "-vb"}) {
        EXPECT_TRUE(Svf({"-if" + Build + ".elf", selection}) ==
                    Svf({"-if" + Build + "-flash.hex", "-ie" + Build + "-eeprom.hex", selection}))
            << selection;
    }
}

// The EEPROM, the fuses and the lock byte of a build are written only when the command line
// asks for them.
TEST_F(BuildFileTest, PartsNotAskedForAreLeft) {
    const std::string flashOnly = Svf({"-if" + Build + "-flash.hex", "-pf", "-vf"});
    EXPECT_TRUE(Svf({"-if" + Build + ".elf", "-pf", "-vf"}) == flashOnly);
    EXPECT_TRUE(Svf({"-if" + Build + ".hex", "-pf", "-vf"}) == flashOnly);
    EXPECT_TRUE(Svf({"-if" + Build + ".elf", "-pf", "-vf", BuildFuses}) ==
                Svf({"-if" + Build + "-flash.hex", "-pf", "-vf", BuildFuses}));
}

// A file that is not loaded as it stands stops the run with one line, before any file is
// written.
struct RefusalCase {
    const char *Name;
    std::string Setup; // shell commands that make the inputs
    std::vector<std::string> Arguments;
    std::string Line; // the whole line, less its CR LF
    const char *Device = "xmega128a1";
};

// A copy of the ELF file with the bytes at the offset changed (printf's octal escapes).
std::string ChangedElf(const std::string &name, int offset, const std::string &bytes,
                       const std::string &from = Build + ".elf") {
    return "cp " + from + " " + name + " && printf '" + bytes + "' | dd of=" + name +
           " bs=1 seek=" + std::to_string(offset) + " conv=notrunc status=none";
}

// The device note of note-atxmega128a1u.elf: its section's offset in the file.
constexpr int NoteAt = 0x2AC;

const std::vector<RefusalCase> RefusalCases = {
    {"OtherMachine",
     ChangedElf("arm.elf", 18, "\\050\\000"),
     {"-ifarm.elf", "-pf"},
     "Bad ELF file: arm.elf: built for another machine, not AVR"},
    {"SixtyFourBit",
     ChangedElf("wide.elf", 4, "\\002"),
     {"-ifwide.elf", "-pf"},
     "Bad ELF file: wide.elf: not a 32-bit file (avr-gcc writes 32-bit ELF)"},
    {"Truncated",
     "head -c 40 " + Build + ".elf >short.elf",
     {"-ifshort.elf", "-pf"},
     "Bad ELF file: short.elf: truncated: shorter than an ELF header"},
    {"SegmentPastTheEnd",
     "head -c 512 " + Build + ".elf >cut.elf",
     {"-ifcut.elf", "-pf"},
     "Bad ELF file: cut.elf: a segment runs past the end of the file"},
    {"TooBig",
     "cp " + Build + ".elf big.elf && truncate -s 65M big.elf",
     {"-ifbig.elf", "-pf"},
     "Bad ELF file: big.elf: larger than 64 MiB"},
    {"ElfForAnotherDevice",
     "",
     {"-if" + Build + ".elf", "-pf"},
     "Bad ELF file: " + Build +
         ".elf: built for another device (signature 1E 97 4C, not the xmega64a1's 1E 96 4E)",
     "xmega64a1"},
    {"HexForAnotherDevice",
     "",
     {"-if" + Build + ".hex", "-pf"},
     "Bad HEX file: " + Build +
         ".hex: built for another device (signature 1E 97 4C, not the xmega256a3's 1E 98 42)",
     "xmega256a3"},
    // The device avr-gcc's note names must be the -d device, or one of the same silicon.
    {"ElfForAnotherXmega",
     "",
     {"-ifnote-atxmega256a3bu.elf", "-pf"},
     "Bad ELF file: note-atxmega256a3bu.elf: built for another device (atxmega256a3bu, not the "
     "xmega128a1)"},
    {"ElfForAnAtmega",
     "",
     {"-ifnote-atmega128.elf", "-pf"},
     "Bad ELF file: note-atmega128.elf: built for another device (atmega128, not the "
     "xmega128a1)"},
    {"ElfForAnotherAtmega",
     "",
     {"-ifnote-atmega128.elf", "-e", "-pf"},
     "Bad ELF file: note-atmega128.elf: built for another device (atmega128, not the atmega64)",
     "atmega64"},
    {"ElfForAnXmegaWithoutJtag",
     "",
     {"-ifnote-atxmega128a4u.elf", "-pf"},
     "Bad ELF file: note-atxmega128a4u.elf: built for another device (atxmega128a4u, not the "
     "xmega128a1)"},
    // The same sizes and another signature: not the same silicon.
    {"ElfForTheUPartOfAnother",
     "",
     {"-ifnote-atxmega128a1u.elf", "-pf"},
     "Bad ELF file: note-atxmega128a1u.elf: built for another device (atxmega128a1u, not the "
     "xmega128a3)",
     "xmega128a3"},
    {"ElfEepromFileForAnotherDevice",
     "",
     {"-if" + Build + "-flash.hex", "-ienote-atxmega256a3bu.elf", "-pf"},
     "Bad ELF file: note-atxmega256a3bu.elf: built for another device (atxmega256a3bu, not the "
     "xmega128a1)"},
    // The description's size one byte past its section.
    {"ElfWithItsDeviceNoteCutShort",
     ChangedElf("cut.elf", NoteAt + 4, "\\061", "note-atxmega128a1u.elf"),
     {"-ifcut.elf", "-pf"},
     "Bad ELF file: cut.elf: the device note .note.gnu.avr.deviceinfo is cut short"},
    {"ElfWithAnotherOwnersNote",
     ChangedElf("owner.elf", NoteAt + 14, "X", "note-atxmega128a1u.elf"),
     {"-ifowner.elf", "-pf"},
     "Bad ELF file: owner.elf: the device note .note.gnu.avr.deviceinfo is malformed"},
    {"EepromDataInBothFiles",
     "",
     {"-if" + Build + ".elf", "-ie" + Build + "-eeprom.hex", "-pf"},
     "EEPROM data in both " + Build + ".elf and " + Build + "-eeprom.hex"},
    {"UserSignatureData",
     "printf '" + HexByteAt(0x850000) + "' >user.hex",
     {"-ifuser.hex", "-pf"},
     "Bad HEX file: user.hex: data at 0x850000 is in the user signature, which Tolvane programs "
     "with -pu"},
    // The row is one flash page: a byte past it is refused, in every file that gives it.
    {"UserSignatureOneBytePastTheRow",
     "{ cat usersig-row.hex; printf '" + HexByteAt(0x850200) + "'; } >long.hex",
     {"-iflong.hex", "-pu"},
     "Bad HEX file: long.hex: data at 0x850200 is beyond the device's user signature (0x200 "
     "bytes)"},
    {"UserSignatureFileOneBytePastTheRow",
     "{ cat usersig-row.hex; printf '" + HexByteAt(0x850200) + "'; } >long.hex",
     {"-iflong.hex", "-iuusersig-row.hex", "-vu"},
     "Bad HEX file: long.hex: data at 0x850200 is beyond the device's user signature (0x200 "
     "bytes)"},
    {"UserSignatureAtOffsetsOneBytePastTheRow",
     "{ cat usersig-row-0.hex; printf '" + HexByteAt(0x200) + "'; } >long.hex",
     {"-iulong.hex", "-pu"},
     "Bad HEX file: long.hex: data at 0x200 is beyond the device's user signature (0x200 bytes)"},
    {"UserSignatureOfTheDevice",
     "{ cat usersig-row.hex; printf '" + HexByteAt(0x850100) + "'; } >long.hex",
     {"-iulong.hex", "-pu"},
     "Bad HEX file: long.hex: data at 0x850100 is beyond the device's user signature (0x100 "
     "bytes)",
     "xmega128b1"},
    {"FlashFileAsTheUserSignatureFile",
     "",
     {"-if" + RowBuild + "-flash.hex", "-iu" + RowBuild + "-flash.hex", "-pu"},
     "Bad HEX file: usersig-flash.hex: data at 0x200 is beyond the device's user signature (0x200 "
     "bytes)"},
    {"UserSignatureDataInBothFiles",
     "",
     {"-ifusersig.hex", "-iuusersig-row-0.hex", "-pf", "-pu"},
     "User signature data in both usersig.hex and usersig-row-0.hex"},
    {"UserSignatureFileAtBothPlaces",
     "cat usersig-row-0.hex usersig-row.hex >both.hex",
     {"-iuboth.hex", "-pu"},
     "Bad HEX file: both.hex: user signature data both at offsets from 0 and at 0x850000"},
    {"FusesInTheUserSignatureHexFile",
     "{ cat usersig-row.hex; printf '" + HexByteAt(0x820000) + "'; } >fuse.hex",
     {"-iufuse.hex", "-pu"},
     "Bad HEX file: fuse.hex: fuses in the user signature file (-f takes them from -if)"},
    {"FusesInTheUserSignatureElfFile",
     "",
     {"-if" + Build + "-flash.hex", "-iu" + Build + ".elf", "-pu"},
     "Bad ELF file: " + Build + ".elf: fuses in the user signature file (-f takes them from -if)"},
    {"EepromInTheUserSignatureHexFile",
     "{ cat usersig-row.hex " + Build + "-eeprom-map.hex; } >eeprom.hex",
     {"-iueeprom.hex", "-pu"},
     "Bad HEX file: eeprom.hex: EEPROM data in the user signature file (-ie or -if gives it)"},
    {"UserSignatureFileWithoutTheRow",
     "printf ':00000001FF\r\n' >empty.hex",
     {"-ifusersig.hex", "-iuempty.hex", "-pf", "-vu"},
     "Bad HEX file: empty.hex: no data"},
    // An ELF file's flash is the flash file's: of the settings build, without fuses, nothing.
    {"UserSignatureElfFileWithoutTheRow",
     "",
     {"-iu" + BuildWithoutFuses, "-pu"},
     "Bad ELF file: " + BuildWithoutFuses + ": no data"},
    {"UserSignatureNowhere",
     "",
     {"-if" + Build + ".elf", "-pf", "-pu"},
     "Missing user signature HEX file parameter >> -iufilename"},
    {"UserSignatureOnlyWhereNotAskedFor",
     "",
     {"-ifusersig.elf", "-iuusersig-row.hex", "-pf"},
     "Bad ELF file: usersig.elf: data at 0x850000 is in the user signature, which Tolvane "
     "programs with -pu"},
    {"DataPastTheUserSignature",
     "printf '" + HexByteAt(0x860000) + "' >past.hex",
     {"-ifpast.hex", "-pf"},
     "Bad HEX file: past.hex: data at 0x860000 is past the user signature"},
    // The last address of all: no end of a range may stand for "none".
    {"DataAtTheTopOfTheAddressSpace",
     "printf '" + HexByteAt(0xFFFFFFFF) + "' >top.hex",
     {"-iftop.hex", "-pf", "-vf"},
     "Bad HEX file: top.hex: data at 0xFFFFFFFF is past the user signature"},
    {"ElfSegmentAtTheTopOfTheAddressSpace",
     // The lock byte's segment, the sixth, loaded at 0xFFFFFFFF.
     ChangedElf("top.elf", 52 + 5 * 32 + 12, "\\377\\377\\377\\377"),
     {"-iftop.elf", "-pf", "-vf"},
     "Bad ELF file: top.elf: data at 0xFFFFFFFF is past the user signature"},
    {"DataBetweenFusesAndLock",
     "printf '" + HexByteAt(0x820006) + "' >gap.hex",
     {"-ifgap.hex", "-pf"},
     "Bad HEX file: gap.hex: data at 0x820006 is between the fuses and the lock byte"},
    // A megaAVR has two or three fuse bytes: a fourth or a third is no fuse of its.
    {"DataPastAMegaAvrsThreeFuses",
     "printf '" + HexByteAt(0x820003) + "' >gap.hex",
     {"-ifgap.hex", "-e", "-pf"},
     "Bad HEX file: gap.hex: data at 0x820003 is between the fuses and the lock byte",
     "atmega128"},
    {"DataPastAMegaAvrsTwoFuses",
     "printf '" + HexByteAt(0x820002) + "' >gap.hex",
     {"-ifgap.hex", "-e", "-pf"},
     "Bad HEX file: gap.hex: data at 0x820002 is between the fuses and the lock byte",
     "atmega16"},
    {"MegaAvrBuildShortOfAFuse",
     "printf '" + HexByteAt(0x820000) + "' >fuse.hex",
     {"-iffuse.hex", "-f"},
     "Missing parameter: -f (fuse.hex holds the low fuse, not the high fuse)",
     "atmega16"},
    {"DataBetweenSignatureAndUserSignature",
     "printf '" + HexByteAt(0x840003) + "' >gap.hex",
     {"-ifgap.hex", "-pf"},
     "Bad HEX file: gap.hex: data at 0x840003 is between the signature and the user signature"},
    {"DataPastTheEeprom",
     "printf '" + HexByteAt(0x810800) + "' >gap.hex",
     {"-ifgap.hex", "-pf"},
     "Bad HEX file: gap.hex: data at 0x810800 is beyond the device's EEPROM (0x800 bytes)"},
    {"DataPastTheFlash",
     "printf '" + HexByteAt(0x22000) + "' >gap.hex",
     {"-ifgap.hex", "-pf"},
     "Bad HEX file: gap.hex: data at 0x22000 is beyond the device's flash (0x22000 bytes)"},
    {"EepromDataInBothFilesOneAtItsPlace",
     "",
     {"-if" + Build + ".elf", "-ie" + Build + "-eeprom-map.hex", "-pf"},
     "EEPROM data in both " + Build + ".elf and " + Build + "-eeprom-map.hex"},
    {"EepromFileAtBothPlaces",
     "cat " + Build + "-eeprom.hex " + Build + "-eeprom-map.hex >both.hex",
     {"-ieboth.hex", "-pe"},
     "Bad HEX file: both.hex: EEPROM data both at offsets from 0 and at 0x810000"},
    {"FusesInTheEepromHexFile",
     "{ cat " + Build + "-eeprom.hex; printf '" + HexByteAt(0x820000) + "'; } >fuse.hex",
     {"-iefuse.hex", "-pe"},
     "Bad HEX file: fuse.hex: fuses in the EEPROM file (-f takes them from -if)"},
    {"LockInTheEepromHexFile",
     "{ cat " + Build + "-eeprom.hex; printf '" + HexByteAt(0x830000) + "'; } >lock.hex",
     {"-ielock.hex", "-pe"},
     "Bad HEX file: lock.hex: lock byte in the EEPROM file (-l takes it from -if)"},
    // An ELF file's fuses and lock byte would be left out as a HEX file's would.
    {"FusesInTheEepromElfFile",
     "",
     {"-if" + Build + "-flash.hex", "-ie" + Build + ".elf", "-pe"},
     "Bad ELF file: " + Build + ".elf: fuses in the EEPROM file (-f takes them from -if)"},
    {"LockInTheEepromElfFile",
     // The fifth segment, the fuses', made PT_NULL.
     ChangedElf("lock.elf", 52 + 4 * 32, "\\000"),
     {"-if" + Build + "-flash.hex", "-ielock.elf", "-pe"},
     "Bad ELF file: lock.elf: lock byte in the EEPROM file (-l takes it from -if)"},
    // Any part of the map but the EEPROM's is beyond the memory of an EEPROM file.
    {"FlashInTheEepromHexFile",
     "",
     {"-ie" + Build + ".hex", "-pe"},
     "Bad HEX file: " + Build +
         ".hex: data at 0x20000 is beyond the device's EEPROM (0x800 bytes)"},
    {"NeitherHexNorElf",
     "printf 'PK\\003\\004' >zip.hex",
     {"-ifzip.hex", "-pf"},
     "Bad HEX file: zip.hex, line 1: not a record (expected an Intel HEX or ELF file)"},
    // A raw image (avr-objcopy -O binary) may hold no line end for longer than any record.
    // After a good first line the file is HEX, and a bad line just that.
    {"NotARecordOnLineTwo",
     "printf ':0100000041BE\\r\\nPK\\r\\n' >two.hex",
     {"-iftwo.hex", "-pf"},
     "Bad HEX file: two.hex, line 2: not a record"},
    {"RawBinaryWithoutALineEnd",
     "head -c 600 /dev/zero | tr '\\000' '\\014' >flash.bin",
     {"-ifflash.bin", "-pf"},
     "Bad HEX file: flash.bin, line 1: not a record (expected an Intel HEX or ELF file)"},
    {"FusesFromAFileWithout",
     "",
     {"-if" + Build + "-flash.hex", "-pf", "-f"},
     "Missing parameter: -f (" + Build + "-flash.hex holds no fuses)"},
    // A build that gives some of the fuses is told from one that gives none.
    {"FusesFromAFileWithTwo",
     "{ cat " + Build + "-flash.hex; printf '" + HexByteAt(0x820000) + HexByteAt(0x820001) +
         "'; } >two.hex",
     {"-iftwo.hex", "-pf", "-f"},
     "Missing parameter: -f (two.hex holds FUSEBYTE0 and 1, not 2, 4 and 5)"},
    {"FusesFromAFileWithTheReservedOne",
     "{ cat " + Build + "-flash.hex; printf '" + HexByteAt(0x820003) + HexByteAt(0x820005) +
         "'; } >some.hex",
     {"-ifsome.hex", "-pf", "-f"},
     "Missing parameter: -f (some.hex holds FUSEBYTE3 and 5, not 0, 1, 2 and 4)"},
    {"FusesFromAFileWithoutOne",
     "{ cat " + Build + "-flash.hex; printf '" + HexByteAt(0x820000) + HexByteAt(0x820001) +
         HexByteAt(0x820004) + HexByteAt(0x820005) + "'; } >four.hex",
     {"-iffour.hex", "-pf", "-f"},
     "Missing parameter: -f (four.hex holds FUSEBYTE0, 1, 4 and 5, not 2)"},
    {"LockFromAFileWithout",
     "",
     {"-if" + Build + "-flash.hex", "-pf", "-l"},
     "Missing parameter: -l (" + Build + "-flash.hex holds no lock byte)"},
    {"FusesWithoutAFile", "", {"-ie" + Build + "-eeprom.hex", "-f"}, "Missing parameter: -f"},
    {"LockWithoutAFile", "", {"-l"}, "Missing parameter: -l"},
    {"EepromNowhere",
     "",
     {"-if" + Build + "-flash.hex", "-pb"},
     "Missing eeprom HEX file parameter >> -iefilename"},
    {"EepromNowhereToVerify",
     "",
     {"-if" + Build + "-flash.hex", "-ve"},
     "Missing eeprom HEX file parameter >> -iefilename"},
};

class BuildFileRefusal : public BuildFileTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(BuildFileRefusal, OneLineAndNoFile) {
    const RefusalCase &c = GetParam();
    std::vector<std::string> arguments = c.Arguments;
    arguments.insert(arguments.begin(), "-d" + std::string(c.Device));
    arguments.push_back("-ovout.svf");
    const ToolResult result = Run({arguments, c.Setup});
    EXPECT_EQ(result.Stdout, c.Line + "\r\n");
    EXPECT_EQ(result.Stderr, "");
    EXPECT_EQ(result.ExitCode, ExitReported);
    EXPECT_FALSE(fs::exists(Work() / "out.svf"));
}

INSTANTIATE_TEST_SUITE_P(Files, BuildFileRefusal, testing::ValuesIn(RefusalCases),
                         [](const auto &info) { return info.param.Name; });

// A build for the A part programs the U part and the other way round: one silicon. So does the
// settings build, whose note names the ATxmega128A1; an ATmega128 build the ATmega128A.
TEST_F(BuildFileTest, ABuildForTheSameSiliconIsAccepted) {
    for (const auto &[device, file] : {std::pair{"xmega128a1", "note-atxmega128a1u.elf"},
                                       std::pair{"xmega128a1u", "note-atxmega128a1u.elf"},
                                       std::pair{"xmega128a1u", "atxmega128a1-settings.elf"},
                                       std::pair{"xmega256a3bu", "note-atxmega256a3bu.elf"},
                                       std::pair{"atmega128a", "note-atmega128.elf"}}) {
        const ToolResult result = Run(
            {{"-d" + std::string(device), "-if" + std::string(file), "-e", "-pf", "-ovout.svf"}});
        EXPECT_EQ(result.ExitCode, ExitOk) << device << " " << file << ": " << result.Stdout;
        EXPECT_TRUE(fs::exists(Work() / "out.svf")) << device << " " << file;
        fs::remove(Work() / "out.svf");
    }
}

} // namespace
