#include "properties.h"

#include "cli/console.h"
#include "cli/options.h"
#include "hex_record.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <system_error>

namespace {

// Static, as the program keeps its images: each is a mebibyte.
MemoryImage First;
MemoryImage Second;

// The bytes as a file that LoadHexFile opens by name, kept in memory rather than on disk.
std::string ScratchFile(std::string_view bytes) {
    static const int descriptor = memfd_create("tolvane-hex", 0);
    if (descriptor < 0 || ftruncate(descriptor, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "scratch file");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote =
            pwrite(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (wrote <= 0)
            throw std::system_error(errno, std::generic_category(), "scratch file");
        done += static_cast<std::size_t>(wrote);
    }
    return "/proc/self/fd/" + std::to_string(descriptor);
}

void Load(std::string_view bytes, MemoryImage &image) {
    LoadHexFile(ScratchFile(bytes), image);
}

// The invariants of any load that found its file, failed or not.
std::string CheckImage(const MemoryImage &image) {
    if (image.Status != ImageLoaded && image.Status != ImageFailed)
        return "Status is neither ImageLoaded nor ImageFailed";
    // Run control tells a missing file from a bad one by the line number.
    if ((image.Status == ImageFailed) != (image.FailedLine != 0))
        return "FailedLine does not match Status";
    if (image.Status == ImageFailed && image.FailReason.empty())
        return "a failed load gives no reason";
    // Without branches the sweep runs at memory speed; the fuzzer makes thousands a second.
    bool broken = false;
    for (std::uint32_t a = 0; a < ImageSize; ++a)
        broken |= (image.Used[a] > 1) | ((image.Used[a] == 0) & (image.Data[a] != 0xFF));
    if (broken)
        return "Used is neither 0 nor 1, or an unused address does not read 0xFF";
    return {};
}

bool SameContents(const MemoryImage &a, const MemoryImage &b) {
    return std::memcmp(a.Data, b.Data, ImageSize) == 0 &&
           std::memcmp(a.Used, b.Used, ImageSize) == 0;
}

bool SameLoad(const MemoryImage &a, const MemoryImage &b) {
    return a.Status == b.Status && a.FailedLine == b.FailedLine && a.FailReason == b.FailReason &&
           SameContents(a, b);
}

std::string WithCrLf(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    return text;
}

// The bytes through the end of the given line: lines end only at LF.
std::string_view FirstLines(std::string_view bytes, std::uint32_t lines) {
    std::size_t end = 0;
    for (std::uint32_t n = 0; n < lines && end < bytes.size(); ++n) {
        const std::size_t lineFeed = bytes.find('\n', end);
        end = lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1;
    }
    return bytes.substr(0, end);
}

// A failed load stops at its line: the lines before it load, and they with it fail there again.
std::string CheckFailedLine(std::string_view bytes) {
    const std::uint32_t line = First.FailedLine;
    Load(FirstLines(bytes, line - 1), Second);
    if (Second.Status != ImageLoaded)
        return "the lines before the failing line " + std::to_string(line) + " do not load";
    bool lost = false;
    for (std::uint32_t a = 0; a < ImageSize; ++a)
        lost |= Second.Used[a] > First.Used[a];
    if (lost)
        return "the failed load lost bytes stored before its failing line";
    Load(FirstLines(bytes, line), Second);
    if (Second.Status != ImageFailed || Second.FailedLine != line)
        return "the lines through the failing line " + std::to_string(line) + " do not fail there";
    return {};
}

// The one line the parse may write when it refuses the argument.
bool IsParseReport(const std::string &output, const std::string &argument) {
    for (const char *prefix :
         {"Invalid parameter: ", "Duplicated parameter: ", "Missing parameter: "}) {
        if (output == prefix + argument + "\r\n")
            return true;
    }
    return output == "Bad fuses parameter\r\n" || output == "Bad lock parameter\r\n";
}

bool IsValidationReport(const std::string &output) {
    const RunOptionsRecord &o = RunOptions;
    const std::string lines[] = {
        "supported device: xmega128a1 only",
        "Flash hex file not found: " + o.FlashFile,
        "Flash hex file not found: " + o.EepromFile,
        "Missing flash HEX file parameter >> iffilename",
        "Missing eeprom HEX file parameter >> -iefilename",
        "Missing output file name >> -ovfilename",
        "Missing Lock parameter >> -lxxxxxx",
        "Missing Fuse parameter >> -fxxxxxx",
        "Invalid TCK frequency parameter >> " + o.TckText,
    };
    return std::any_of(std::begin(lines), std::end(lines),
                       [&](const std::string &line) { return output == line + "\r\n"; });
}

// One or two hex digits of the byte's value, read by other means than the program's.
bool IsHexByte(std::string_view text, std::uint8_t byte) {
    unsigned value = 0;
    const char *end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value, 16);
    return !text.empty() && text.size() <= 2 && error == std::errc() && last == end &&
           value == byte;
}

bool GivenAs(const std::vector<std::string> &arguments, const std::string &argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

// Every value comes whole from the argument that gave it.
std::string CheckParsedValues(const std::vector<std::string> &arguments) {
    const RunOptionsRecord &o = RunOptions;
    const struct {
        bool Given;
        std::string Argument;
    } values[] = {
        {o.HaveDevice, "-d" + o.DeviceName},      {o.HaveFlashFile, "-if" + o.FlashFile},
        {o.HaveEepromFile, "-ie" + o.EepromFile}, {o.HaveOutputFile, "-ov" + o.OutputFile},
        {o.SetLock, "-l" + o.LockText},           {o.SetFuses, "-f" + o.FuseText},
        {o.HaveTck, "-wc" + o.TckText},
    };
    for (const auto &value : values) {
        if (value.Given && !GivenAs(arguments, value.Argument))
            return "no argument " + value.Argument + " gave its value";
    }
    if (o.HaveProgram != (o.ProgramFlash || o.ProgramEeprom) ||
        o.HaveVerify != (o.VerifyFlash || o.VerifyEeprom))
        return "a memory selection without its flag";
    if (o.SetLock && !IsHexByte(o.LockText, o.LockByte))
        return "the lock value " + o.LockText + " does not give LockByte";
    for (int pair = 0; o.SetFuses && pair < 6; ++pair) {
        if (!IsHexByte(std::string_view(o.FuseText).substr(2 * pair, 2), o.FuseBytes[5 - pair]))
            return "fuse pair " + std::to_string(pair + 1) + " does not give its FUSE byte";
    }
    return {};
}

// What an accepted command line promises the rest of the run.
std::string CheckValidated() {
    const RunOptionsRecord &o = RunOptions;
    std::string device = o.DeviceName;
    for (char &c : device) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (device != "XMEGA128A1")
        return "accepted the device " + o.DeviceName;
    if (!o.HaveOutputFile)
        return "accepted no output file";
    if ((o.ProgramFlash || o.VerifyFlash) && !o.HaveFlashFile)
        return "a flash operation without a flash file";
    if ((o.ProgramEeprom || o.VerifyEeprom) && !o.HaveEepromFile)
        return "an EEPROM operation without an EEPROM file";
    if ((o.VerifyLock && !o.SetLock) || (o.VerifyFuses && !o.SetFuses))
        return "a verification without its value";
    if (o.TckKhz < 1 || o.TckKhz > MaxTckKhz || (!o.HaveTck && o.TckKhz != DefaultTckKhz))
        return "TckKhz " + std::to_string(o.TckKhz);
    return {};
}

// Runs the parse on the first count arguments, the console captured.
bool Parse(const std::vector<std::string> &arguments, std::size_t count, std::string &output) {
    std::ostringstream console;
    ConsoleStream = &console;
    const bool parsed = ParseOptions(
        std::vector<std::string>(arguments.begin(), arguments.begin() + static_cast<long>(count)));
    ConsoleStream = &std::cout;
    output = console.str();
    return parsed;
}

// Each argument is taken by itself in order: the first refused one is the one reported, and at
// most one of each option is ever accepted.
std::string CheckParse(const std::vector<std::string> &arguments, bool &parsed) {
    std::string output;
    parsed = Parse(arguments, arguments.size(), output);
    std::size_t accepted = 0;
    std::string prefixOutput;
    while (accepted < arguments.size() && Parse(arguments, accepted + 1, prefixOutput)) {
        if (!prefixOutput.empty())
            return "an accepted parse wrote " + prefixOutput;
        ++accepted;
    }
    if (accepted > 13)
        return "accepted " + std::to_string(accepted) + " options, more than there are";
    if (parsed != (accepted == arguments.size()))
        return "the whole command line and its arguments one by one disagree";
    if (parsed)
        return output.empty() ? CheckParsedValues(arguments) : "an accepted parse wrote " + output;
    if (output != prefixOutput)
        return "the parse reported " + output + " where its first refused argument gives " +
               prefixOutput;
    if (!IsParseReport(output, arguments[accepted]))
        return "the parse of " + arguments[accepted] + " reported " + output;
    return {};
}

} // namespace

std::string CheckHexLoad(std::string_view bytes) {
    Load(bytes, First);
    if (std::string broken = CheckImage(First); !broken.empty())
        return broken;
    Load(bytes, Second);
    if (!SameLoad(First, Second))
        return "the same bytes loaded twice give two images";
    Load(WithCrLf(bytes), Second);
    if (!SameLoad(First, Second))
        return "CR LF line ends load unlike LF line ends";
    Load(std::string(bytes) + "\x1A:not a record", Second);
    if (!SameLoad(First, Second))
        return "a Ctrl-Z at the end changes the load";
    if (First.Status == ImageFailed)
        return CheckFailedLine(bytes);
    Load(ImageAsHex(First), Second);
    if (Second.Status != ImageLoaded || !SameContents(First, Second))
        return "the image written back as HEX loads as another image";
    return {};
}

std::string CheckCommandLine(const std::vector<std::string> &arguments) {
    bool parsed = false;
    if (std::string broken = CheckParse(arguments, parsed); !broken.empty() || !parsed)
        return broken;
    std::ostringstream console;
    ConsoleStream = &console;
    const bool validated = ValidateOptions();
    ConsoleStream = &std::cout;
    if (validated)
        return console.str().empty() ? CheckValidated() : "an accepted validation wrote something";
    if (!IsValidationReport(console.str()))
        return "the validation reported " + console.str();
    return {};
}

std::vector<std::string> SplitArguments(std::string_view bytes) {
    std::vector<std::string> arguments;
    while (!bytes.empty()) {
        const std::size_t end = std::min(bytes.find('\0'), bytes.size());
        arguments.emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
    }
    return arguments;
}

std::string ImageAsHex(const MemoryImage &image) {
    constexpr std::uint32_t SegmentSize = 0x10000;
    constexpr std::uint32_t MaxRecordBytes = 32;
    std::string text;
    std::uint32_t segment = ImageSize; // none written yet
    for (std::uint32_t a = 0; a < ImageSize;) {
        const void *used = std::memchr(image.Used + a, 1, ImageSize - a);
        if (!used)
            break;
        a = static_cast<std::uint32_t>(static_cast<const std::uint8_t *>(used) - image.Used);
        if (a / SegmentSize != segment) {
            segment = a / SegmentSize;
            const std::uint8_t value[] = {static_cast<std::uint8_t>(segment << 4u), 0};
            text += HexRecord(0x02, 0, value);
        }
        // A record stops at an unused byte and at the end of its segment.
        std::uint32_t end = a;
        do
            ++end;
        while (end < ImageSize && image.Used[end] && end - a < MaxRecordBytes &&
               end % SegmentSize != 0);
        text += HexRecord(0x00, static_cast<std::uint16_t>(a % SegmentSize),
                          {image.Data + a, image.Data + end});
        a = end;
    }
    return text + HexRecord(0x01, 0, {});
}

void StopIfBroken(const std::string &broken) {
    if (broken.empty())
        return;
    std::fprintf(stderr, "broken: %s\n", broken.c_str());
    std::abort();
}
