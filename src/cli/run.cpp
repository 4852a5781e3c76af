#include "cli/run.h"

#include "base/device.h"
#include "base/megaavr_jtag.h"
#include "base/output_file.h"
#include "cli/console.h"
#include "cli/image_file.h"
#include "cli/options.h"
#include "write/write.h"

#include <memory>
#include <ostream>
#include <system_error>

namespace {

// A partial image must never be programmed, so a bad record stops the run; so do bytes that
// would never be written while the run still succeeded: past the device's memory, in a part
// Tolvane does not program, or from a build for another device.
bool LoadFile(const std::string &name, const DeviceParams &device, std::string_view memory,
              MappedFile &map, ImageFileResult &result, std::string &problem) {
    result = LoadImageFile(name, device, map);
    switch (result.Outcome) {
    case ImageFileOutcome::Loaded:
        return true;
    case ImageFileOutcome::NotFound:
        problem = "Flash hex file not found: " + name;
        return false;
    default:
        problem = DescribeImageFailure(name, result, map, device, memory);
        return false;
    }
}

// An image that is to be programmed or verified must hold something: a file that does
// nothing would pass on a blank board.
bool HasNeededData(const std::string &name, const ImageFileResult &result, bool needed,
                   bool hasData, std::string &problem) {
    if (needed && !hasData) {
        problem = ImageFileProblem(name, result, "no data");
        return false;
    }
    return true;
}

// The fuses of the bits as a list reads: "2", "0 and 1", "1, 2 and 4"; a megaAVR's "low and
// high".
std::string FuseList(const DeviceParams &device, unsigned bits) {
    std::string text;
    for (int fuse = 0; fuse < FuseCount; ++fuse) {
        if ((bits & (1u << fuse)) == 0)
            continue;
        bits &= ~(1u << fuse);
        if (!text.empty())
            text += bits == 0 ? " and " : ", ";
        text += device.Interface == Protocol::MegaAvrJtag
                    ? std::string(megaavr_jtag::FuseNames[fuse])
                    : std::string(1, static_cast<char>('0' + fuse));
    }
    return text;
}

// What a file short of fuses gives, so that a build that lost some of its FUSES can be told
// from one that has none: "FUSEBYTE0 and 1, not 2, 4 and 5", "the low fuse, not the high and
// extended fuse".
std::string FusesHeld(const DeviceParams &device, unsigned given, unsigned needed) {
    if (given == 0)
        return "no fuses";
    if (device.Interface == Protocol::MegaAvrJtag)
        return "the " + FuseList(device, given) + " fuse, not the " +
               FuseList(device, needed & ~given) + " fuse";
    return "FUSEBYTE" + FuseList(device, given) + ", not " + FuseList(device, needed & ~given);
}

// The fuses -f writes: an XMEGA's but the reserved FUSE3, which the file need not give, and
// all of a megaAVR's.
unsigned WrittenFuses(const DeviceParams &device) {
    if (device.Interface == Protocol::MegaAvrJtag)
        return (1u << device.FuseBytes) - 1;
    return 0x3Fu & ~(1u << ReservedFuse);
}

// The flash file: its flash, and its EEPROM, fuses and lock byte for the options that take
// them from it.
bool LoadFlashFile(const RunOptions &o, MappedFile &map, FuseValues &fuses, std::uint8_t &lock,
                   std::string &problem) {
    ImageFileResult result;
    if (!LoadFile(o.FlashFile, *o.Device, "flash", map, result, problem) ||
        !HasNeededData(o.FlashFile, result, o.ProgramFlash || o.VerifyFlash, map.LowData, problem))
        return false;
    const unsigned written = WrittenFuses(*o.Device);
    if (o.FusesFromFile && (map.FusesGiven & written) != written) {
        problem = "Missing parameter: -f (" + o.FlashFile + " holds " +
                  FusesHeld(*o.Device, map.FusesGiven, written) + ")";
        return false;
    }
    if (o.LockFromFile && !map.LockGiven) {
        problem = "Missing parameter: -l (" + o.FlashFile + " holds no lock byte)";
        return false;
    }
    if (o.FusesFromFile)
        fuses = map.Fuses;
    if (o.LockFromFile)
        lock = map.Lock;
    return true;
}

// What a file of one memory must not hold: that memory both ways, or what would be left out
// without a word, HEX and ELF files alike: the fuses and the lock byte, which come from the
// flash file only, and the EEPROM of a HEX file of the user signature row (an ELF file is the
// whole build, of which each file gives its own part). Empty when it holds none of it.
std::string Misplaced(const MappedFile &map, const ImageFileResult &result,
                      const std::string &file) {
    if (const std::string_view both = BothPlaces(map); !both.empty())
        return std::string(both);
    if (map.FusesGiven)
        return "fuses in the " + file + " file (-f takes them from -if)";
    if (map.LockGiven)
        return "lock byte in the " + file + " file (-l takes it from -if)";
    if (map.EepromPartData && map.EepromPart != map.Low && !result.Elf)
        return "EEPROM data in the " + file + " file (-ie or -if gives it)";
    return "";
}

// Whether a file of one memory gives it, at offsets from 0 or at its place in the map; not
// what else an ELF file holds.
bool GivesItsMemory(const MappedFile &map) {
    return map.LowData || (map.EepromPartData && map.EepromPart == map.Low) ||
           (map.UserSignaturePartData && map.UserSignaturePart == map.Low);
}

// A file of one memory: loaded, holding nothing of another, and holding data when the run
// programs or verifies the memory.
bool LoadMemoryFile(const std::string &name, const DeviceParams &device, std::string_view memory,
                    bool needed, MappedFile &map, std::string &problem) {
    ImageFileResult result;
    if (!LoadFile(name, device, memory, map, result, problem))
        return false;
    if (const std::string misplaced = Misplaced(map, result, std::string(memory));
        !misplaced.empty()) {
        problem = ImageFileProblem(name, result, misplaced);
        return false;
    }
    return HasNeededData(name, result, needed, GivesItsMemory(map), problem);
}

// The images a run loads its files into: each null when no file or option of the run needs it.
struct RunImages {
    MemoryImage *Flash;
    MemoryImage *Eeprom;
    MemoryImage *UserSignature;
};

// "EEPROM data in both FLASH and EEPROM": the run is refused rather than one of them chosen.
bool InOneFile(bool inFlashFile, bool inOther, const std::string &what, const RunOptions &o,
               const std::string &other, std::string &problem) {
    if (inFlashFile && inOther) {
        problem = what + " data in both " + o.FlashFile + " and " + other;
        return false;
    }
    return true;
}

// The flash file is always loaded first, and all before the SVF file is created. Without an
// EEPROM file the EEPROM comes from the flash file, and so does the user signature row without
// a user signature file; with one, only one of them may hold it. A flash file's row is taken
// only by -pu and -vu.
bool LoadFiles(const RunOptions &o, const RunImages &images, FuseValues &fuses, std::uint8_t &lock,
               std::string &problem) {
    const DeviceParams &device = *o.Device;
    const bool rowNeeded = o.ProgramUserSignature || o.VerifyUserSignature;
    bool eepromInFlashFile = false;
    bool rowInFlashFile = false;
    if (o.HaveFlashFile) {
        MappedFile map = FlashFileMap(device, images.Flash, images.Eeprom, images.UserSignature,
                                      rowNeeded ? UserSignatureSize(device) : 0);
        if (!LoadFlashFile(o, map, fuses, lock, problem))
            return false;
        eepromInFlashFile = map.EepromPartData;
        rowInFlashFile = map.UserSignaturePartData;
    }
    if (o.HaveEepromFile) {
        // Its data at offsets from 0, as the EEPROM alone, or at the EEPROM's place in the map.
        MappedFile map = EepromFileMap(device, images.Eeprom);
        if (!LoadMemoryFile(o.EepromFile, device, "EEPROM", o.ProgramEeprom || o.VerifyEeprom, map,
                            problem) ||
            !InOneFile(eepromInFlashFile, GivesItsMemory(map), "EEPROM", o, o.EepromFile, problem))
            return false;
    } else if ((o.ProgramEeprom || o.VerifyEeprom) && !eepromInFlashFile) {
        problem = "Missing eeprom HEX file parameter >> -iefilename";
        return false;
    }
    if (o.HaveUserSignatureFile) {
        MappedFile map = UserSignatureFileMap(device, images.UserSignature);
        if (!LoadMemoryFile(o.UserSignatureFile, device, "user signature", rowNeeded, map,
                            problem) ||
            !InOneFile(rowInFlashFile, GivesItsMemory(map), "User signature", o,
                       o.UserSignatureFile, problem))
            return false;
    } else if (rowNeeded && !rowInFlashFile) {
        problem = MissingUserSignatureFile;
        return false;
    }
    return true;
}

// Same file means the same file after links, hard links included: writing the SVF text over
// a HEX file destroys it, and a FIFO or device that is both would wait for itself. The SVF and
// the XSVF file must be two files too, by any of their names, or one would replace the other.
bool OutputsAreNoInputs(const RunOptions &o, std::string &problem) {
    for (const auto &[written, output] :
         {std::pair{o.HaveOutputFile, &o.OutputFile}, std::pair{o.HaveXsvfFile, &o.XsvfFile}}) {
        for (const auto &[given, input] :
             {std::pair{o.HaveFlashFile, &o.FlashFile}, std::pair{o.HaveEepromFile, &o.EepromFile},
              std::pair{o.HaveUserSignatureFile, &o.UserSignatureFile}}) {
            if (written && given && IsSameFile(*output, *input)) {
                problem = "Output file is an input file: " + *output;
                return false;
            }
        }
    }
    if (o.HaveOutputFile && o.HaveXsvfFile && AreOneOutput(o.OutputFile, o.XsvfFile)) {
        problem = "-ov and -ox name one file: " + o.XsvfFile;
        return false;
    }
    return true;
}

int Run(const std::vector<std::string> &arguments, std::ostream &console) {
    // The two conventions every command-line user tries first. Only as the one argument: in a
    // command line of options they are reported like any other unknown argument.
    const bool alone = arguments.size() == 1;
    if (alone && arguments[0] == "--version") {
        WriteConsoleLine(console, "tolvane " TOLVANE_VERSION);
        return ExitSuccess;
    }
    if (arguments.empty() || (alone && arguments[0] == "--help")) {
        ShowUsage(console);
        return ExitSuccess;
    }
    RunOptions o;
    std::string problem;
    if (!ParseOptions(arguments, o, problem) || !ValidateOptions(o, problem)) {
        WriteConsoleLine(console, problem);
        return ExitReported;
    }
    const DeviceParams &device = *o.Device;
    std::unique_ptr<MemoryImage> flash, eeprom, row;
    if (o.HaveFlashFile)
        flash = std::make_unique_for_overwrite<MemoryImage>();
    // A flash file's EEPROM and row are kept only for a run that can use them.
    if (o.HaveEepromFile || o.ProgramEeprom || o.VerifyEeprom)
        eeprom = std::make_unique_for_overwrite<MemoryImage>();
    if (o.HaveUserSignatureFile || o.ProgramUserSignature || o.VerifyUserSignature)
        row = std::make_unique_for_overwrite<MemoryImage>();
    FuseValues fuses = o.FuseBytes;
    std::uint8_t lock = o.LockByte;
    if (!OutputsAreNoInputs(o, problem) ||
        !LoadFiles(o, {flash.get(), eeprom.get(), row.get()}, fuses, lock, problem)) {
        WriteConsoleLine(console, problem);
        return ExitReported;
    }
    const JobSections sections = {
        .CheckJtagId = o.VerifySignature,
        .ChipErase = o.ChipErase,
        .ProgramFlash = o.ProgramFlash ? flash.get() : nullptr,
        .VerifyFlash = o.VerifyFlash ? flash.get() : nullptr,
        .ProgramEeprom = o.ProgramEeprom ? eeprom.get() : nullptr,
        .VerifyEeprom = o.VerifyEeprom ? eeprom.get() : nullptr,
        .ProgramUserSignature = o.ProgramUserSignature ? row.get() : nullptr,
        .VerifyUserSignature = o.VerifyUserSignature ? row.get() : nullptr,
        .ProgramFuses = o.SetFuses ? &fuses : nullptr,
        .VerifyFuses = o.VerifyFuses ? &fuses : nullptr,
        .ProgramLock = o.SetLock ? &lock : nullptr,
        .VerifyLock = o.VerifyLock ? &lock : nullptr,
    };
    WriteOutputFiles({.Svf = o.OutputFile, .Xsvf = o.XsvfFile, .TckKhz = o.TckKhz}, device,
                     sections);
    return ExitSuccess;
}

// The one place an operating-system failure of a run is caught: told on `errors`, exit 1.
template <typename Step>
int ReportingIoFailures(std::ostream &console, std::ostream &errors, const Step &step) {
    try {
        return step();
    } catch (const std::system_error &failure) {
        console.flush();
        errors << "tolvane: " << failure.what() << '\n';
        return ExitIoFailure;
    }
}

} // namespace

int RunTolvane(const std::vector<std::string> &arguments, std::ostream &console,
               std::ostream &errors) {
    return ReportingIoFailures(console, errors, [&] { return Run(arguments, console); });
}

int RefuseArgument(const std::string &shown, std::ostream &console, std::ostream &errors) {
    return ReportingIoFailures(console, errors, [&] {
        WriteConsoleLine(console, InvalidParameterLine(shown));
        return ExitReported;
    });
}
