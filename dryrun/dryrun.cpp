#include "dryrun.h"

#include "base/io_error.h"
#include "base/output_file.h"
#include "fuses.h"
#include "hex_image.h"
#include "model/protocol.h"
#include "model_scans.h"
#include "openocd.h"
#include "options.h"
#include "printable.h"
#include "processes.h"
#include "report.h"
#include "svf_text.h"
#include "xsvf_text.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;
namespace protocol = model_protocol;

namespace {

// Relative to the folder of tolvane-dryrun, in the build tree and installed alike.
constexpr const char *ModelPath = TOLVANE_MODEL_FROM_BIN "/avr-model";

// The scratch folder's files besides OpenOCD's own and the model's memory files.
constexpr const char *PortName = "port";
constexpr const char *ScanLogName = "scans.txt";
constexpr const char *DumpName = "dump";
constexpr const char *ModelOutputName = "model.out";
constexpr const char *OpenOcdOutputName = "openocd.out";

std::string ReadWhole(const fs::path &name) {
    std::ifstream in(name, std::ios::binary);
    if (!in)
        ThrowIoError(errno, "cannot read", Printable(name.string()));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWhole(const fs::path &name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        ThrowIoError(errno, "cannot write", Printable(name.string()));
}

// The console, checked: a report that is lost must not look like a success.
void WriteReport(std::ostream &console, std::string_view text) {
    ClearIoError();
    console << text;
    console.flush();
    if (!console)
        ThrowIoError(LastIoError(), "cannot write to", "standard output");
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// For a message: what a child wrote, if it wrote anything, on one line.
std::string WhatItSaid(const fs::path &name) {
    std::ifstream in(name, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text.empty() ? text : ": " + Printable(text);
}

// The SVF or XSVF file, opened once: the outline is made from it, and OpenOCD plays the very
// same file through its descriptor, whatever the name names by then (/dev/stdin, a descriptor
// of the tool's own, included).
struct SvfInput {
    int Descriptor = -1;
    SvfInput() = default;
    SvfInput(const SvfInput &) = delete;
    SvfInput &operator=(const SvfInput &) = delete;
    ~SvfInput() {
        if (Descriptor >= 0)
            close(Descriptor);
    }
};

// The name under which a process reads the descriptor it holds.
std::string DescriptorPath(int descriptor) {
    return "/proc/self/fd/" + std::to_string(descriptor);
}

bool OpenSvf(const std::string &name, SvfInput &svf, FileOutline &outline, std::string &problem) {
    const std::string shown = Printable(name);
    // Without waiting for a writer, should it be a FIFO.
    svf.Descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status {};
    if (svf.Descriptor < 0 || fstat(svf.Descriptor, &status) != 0)
        ThrowIoError(errno, "cannot read", shown);
    // OpenOCD reads it after the outline is made: a pipe would be empty by then.
    if (!S_ISREG(status.st_mode)) {
        problem = "cannot read " + shown + ": not a regular file";
        return false;
    }
    std::ifstream in(DescriptorPath(svf.Descriptor), std::ios::binary);
    const int first = in.peek();
    outline =
        first != std::char_traits<char>::eof() && StartsXsvf(static_cast<unsigned char>(first))
            ? OutlineXsvf(in)
            : OutlineSvf(in);
    if (!in.is_open() || in.bad())
        ThrowIoError(errno, "cannot read", shown);
    if (outline.Statements == 0) {
        problem = shown + " holds no SVF statement (no ';' outside comments)";
        return false;
    }
    return true;
}

// What the device's flash, EEPROM, user signature row and fuses hold before the play.
struct StartMemories {
    std::vector<std::uint8_t> Flash;
    std::vector<std::uint8_t> Eeprom;
    std::vector<std::uint8_t> UserSignature;
    std::vector<std::uint8_t> Fuses; // lowest first
};

bool ReadStartMemory(const std::string &file, const DeviceParams &device, DeviceMemory memory,
                     std::vector<std::uint8_t> &bytes, std::string &problem) {
    if (file.empty()) {
        bytes.assign(MemorySize(device, memory), 0xFF);
        return true;
    }
    MemoryContents contents;
    if (!ReadImageFile(file, device, memory, contents, problem)) {
        problem = Printable(problem);
        return false;
    }
    bytes = std::move(contents.Data);
    return true;
}

// Whether writing `output` would write over `input`, by any of its names. The other output is
// a name of a file yet to be made as `output` is (AreOneOutput); an input is taken by its name,
// so that one the system cannot look up is reported as the input it is, once it is read.
bool WritesOver(const std::string &output, const std::string &input, bool inputIsOutput) {
    if (inputIsOutput)
        return AreOneOutput(output, input);
    if (IsSameFile(output, input))
        return true;
    // Absolute first: of a relative name whose first part does not exist, weakly_canonical
    // keeps it relative.
    std::error_code failed, failedToo;
    const fs::path one = fs::weakly_canonical(fs::absolute(ReplacedName(output)), failed);
    const fs::path other = fs::weakly_canonical(fs::absolute(input), failedToo);
    return !failed && !failedToo && one == other;
}

// Written over, an input would be lost: the SVF file or a file the device starts from, or
// another output; so would the report, renamed away with the file that standard output or error
// was opened on.
bool OutputsAreNoInputs(const DryrunOptions &options, std::string &problem) {
    const std::string *outputs[] = {&options.FlashOut, &options.EepromOut,
                                    &options.UserSignatureOut};
    const std::string *inputs[] = {&options.SvfFile, &options.FlashHex, &options.EepromHex,
                                   &options.UserSignatureHex};
    for (auto output = std::begin(outputs); output != std::end(outputs); ++output) {
        if ((*output)->empty())
            continue;
        const auto over = [&](const std::string *input, bool isOutput) {
            return !input->empty() && WritesOver(**output, *input, isOutput);
        };
        // Each output against those before it: the later of two is the one named.
        if (std::ranges::any_of(inputs,
                                [&](const std::string *input) { return over(input, false); }) ||
            std::any_of(std::begin(outputs), output,
                        [&](const std::string *earlier) { return over(earlier, true); })) {
            problem = "Output file is an input file: " + Printable(**output);
            return false;
        }
        for (const auto &[descriptor, stream] : {std::pair{STDOUT_FILENO, "standard output"},
                                                 std::pair{STDERR_FILENO, "standard error"}}) {
            struct stat status {};
            if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                IsSameFile(**output, DescriptorPath(descriptor))) {
                problem = "Output file is " + std::string(stream) + ": " + Printable(**output);
                return false;
            }
        }
    }
    return true;
}

// Everything a play needs, found and read before anything is started.
struct Prepared {
    std::string OpenOcd;
    std::string Model;
    SvfInput Svf;
    FileOutline Outline;
    const DeviceParams *Device = nullptr;
    StartMemories Start;
};

// --device, else the device whose JTAG ID the file checks, else the ATxmega128A1.
const DeviceParams &DeviceToPlay(const DryrunOptions &options, const FileOutline &outline) {
    if (options.Device)
        return *options.Device;
    const std::optional<IdCheck> &check = outline.FirstIdCheck;
    const DeviceParams *checked = check ? FindDeviceByJtagId(check->Id, check->Mask) : nullptr;
    return checked ? *checked : Xmega128A1;
}

bool Prepare(const DryrunOptions &options, Prepared &prepared, std::string &problem) {
    if (!OutputsAreNoInputs(options, problem))
        return false;
    const char *path = std::getenv("PATH");
    // Without a PATH there is nowhere to look: not the current folder.
    const std::optional<std::string> openocd = path ? FindOnPath("openocd", path) : std::nullopt;
    if (!openocd) {
        problem = "openocd not found on PATH (Debian: apt install openocd)";
        return false;
    }
    prepared.OpenOcd = fs::absolute(*openocd).string();
    const fs::path self = fs::read_symlink("/proc/self/exe");
    prepared.Model = (self.parent_path() / ModelPath).lexically_normal().string();
    if (access(prepared.Model.c_str(), X_OK) != 0) {
        problem = "the device model is missing: " + Printable(prepared.Model);
        return false;
    }
    if (!OpenSvf(options.SvfFile, prepared.Svf, prepared.Outline, problem))
        return false;
    prepared.Device = &DeviceToPlay(options, prepared.Outline);
    prepared.Start.Fuses = UntouchedFuses(*prepared.Device);
    if (options.FuseText &&
        !ReadFuseText(*options.FuseText, *prepared.Device, prepared.Start.Fuses, problem))
        return false;
    // Read before the signals are blocked for the play: a FIFO may keep the run waiting.
    return ReadStartMemory(options.FlashHex, *prepared.Device, DeviceMemory::Flash,
                           prepared.Start.Flash, problem) &&
           ReadStartMemory(options.EepromHex, *prepared.Device, DeviceMemory::Eeprom,
                           prepared.Start.Eeprom, problem) &&
           ReadStartMemory(options.UserSignatureHex, *prepared.Device, DeviceMemory::UserSignature,
                           prepared.Start.UserSignature, problem);
}

// The signals of a run are blocked from before the scratch folder exists until it is gone.
struct SignalsBlocked {
    SignalsBlocked() { BlockRunSignals(); }
    ~SignalsBlocked() { RestoreSignals(); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;
};

// The play under way: a folder of its own for the model's files and OpenOCD's, the janitor
// that removes it if the tool is killed, the two children, and what the steps learn of them.
// Whatever ends the run, none of it outlives it.
struct PlayRun {
    fs::path Folder;
    Janitor Cleaner;
    Child Model;
    Child OpenOcd;
    int Port = 0;
    std::uint64_t ModelReadAlone = 0; // before OpenOCD came
    bool Reached = false;             // OpenOCD reached the model
    explicit PlayRun(fs::path folder) : Folder(std::move(folder)), Cleaner(StartJanitor(Folder)) {}
    PlayRun(const PlayRun &) = delete;
    PlayRun &operator=(const PlayRun &) = delete;
    ~PlayRun();
};

void EndPlay(PlayRun &run) {
    Stop(run.OpenOcd);
    Stop(run.Model);
    // What a wrapper OpenOCD started in a session of its own is the tool's child by now.
    StopOrphans(run.Cleaner.Pid);
    std::error_code ignored;
    fs::remove_all(run.Folder, ignored);
    EndJanitor(run.Cleaner);
}

PlayRun::~PlayRun() {
    EndPlay(*this);
}

// A signal that ends the run ends it as it would have, with nothing left behind.
void EndOnSignal(int waited, PlayRun &run, std::ostream &console) {
    if (waited <= 0)
        return;
    EndPlay(run);
    console.flush();
    DieOf(waited);
}

bool SpawnChild(const std::vector<std::string> &command, const PlayRun &run, const char *output,
                Child &child, std::string &problem, int passed = -1) {
    child = Spawn(command, run.Folder, run.Folder / output, passed);
    if (child.ExecError != 0) {
        problem = "cannot run " + Printable(command[0]) + ": " + std::strerror(child.ExecError);
        return false;
    }
    JanitorWatch(run.Cleaner, child.Pid);
    return true;
}

void WriteStartFiles(const DryrunOptions &options, const Prepared &prepared,
                     const fs::path &folder) {
    fs::create_directory(folder / DumpName);
    const std::uint8_t lock = options.Lock.value_or(0xFF);
    const std::pair<std::string_view, std::span<const std::uint8_t>> memories[] = {
        {protocol::FlashDump, prepared.Start.Flash},
        {protocol::EepromDump, prepared.Start.Eeprom},
        {protocol::FusesDump, prepared.Start.Fuses},
        {protocol::LockDump, {&lock, 1}},
        {protocol::UserSignatureDump, prepared.Start.UserSignature},
    };
    for (const auto &[name, bytes] : memories)
        WriteWhole(folder / name, AsText(bytes));
    WriteWhole(folder / MarkerSvfName, MarkerSvf);
    fs::create_symlink(DescriptorPath(prepared.Svf.Descriptor),
                       folder / PlayedName(prepared.Outline.Format));
}

// The model's options as the user gave them, with the times in TCK cycles. OpenOCD's virt2
// clocks an XSVF file's waits, which are microseconds, as that many TCK cycles: for an XSVF
// file the model counts each busy time in microseconds, as long as its cycles last at
// --tck-khz, so that the file is judged as its SVF counterpart is at that TCK.
std::vector<std::string> ModelOptions(const DryrunOptions &options, const DeviceParams &device,
                                      FileFormat format) {
    if (format == FileFormat::Svf)
        return options.ModelOptions;
    using Time = std::pair<protocol::NumberOption, std::uint64_t>;
    constexpr Time XmegaTimes[] = {
        {protocol::PageWriteTckOption, protocol::PageWriteTck},
        {protocol::FuseWriteTckOption, protocol::FuseWriteTck},
        {protocol::ChipEraseTckOption, protocol::ChipEraseTck},
        {protocol::AnswerDelayTckOption, protocol::AnswerDelayTck},
    };
    constexpr Time MegaAvrTimes[] = {
        {protocol::PageWriteTckOption, protocol::MegaAvrFlashPageTck},
        {protocol::EepromWriteTckOption, protocol::MegaAvrEepromPageTck},
        {protocol::FuseWriteTckOption, protocol::MegaAvrFuseTck},
        {protocol::ChipEraseTckOption, protocol::MegaAvrChipEraseTck},
    };
    const std::span<const Time> times =
        device.Interface == Protocol::Pdi ? std::span(XmegaTimes) : std::span(MegaAvrTimes);
    std::vector<std::string> converted;
    const std::vector<std::string> &given = options.ModelOptions;
    for (std::size_t i = 0; i + 1 < given.size(); i += 2) {
        if (std::ranges::none_of(times,
                                 [&](const auto &time) { return given[i] == time.first.Name; }))
            converted.insert(converted.end(), {given[i], given[i + 1]});
    }
    for (const auto &[option, tck] : times) {
        const auto found = std::ranges::find(given, option.Name);
        const std::uint64_t cycles = found == given.end() ? tck : std::stoull(*std::next(found));
        const std::uint64_t microseconds = (cycles * 1000 + options.TckKhz - 1) / options.TckKhz;
        converted.insert(converted.end(), {std::string(option.Name), std::to_string(microseconds)});
    }
    return converted;
}

std::vector<std::string> ModelCommand(const DryrunOptions &options, const Prepared &prepared,
                                      const fs::path &folder) {
    const std::pair<std::string_view, std::string> values[] = {
        {protocol::DeviceOption, std::string(prepared.Device->Name)},
        {protocol::PortFileOption, (folder / PortName).string()},
        {protocol::DumpOption, (folder / DumpName).string()},
        {protocol::ScanLogOption, (folder / ScanLogName).string()},
        {protocol::FlashOption, (folder / protocol::FlashDump).string()},
        {protocol::EepromOption, (folder / protocol::EepromDump).string()},
        {protocol::FusesOption, (folder / protocol::FusesDump).string()},
        {protocol::LockOption, (folder / protocol::LockDump).string()},
        {protocol::UserSignatureOption, (folder / protocol::UserSignatureDump).string()},
    };
    std::vector<std::string> command = {prepared.Model};
    for (const auto &[option, value] : values)
        command.insert(command.end(), {std::string(option), value});
    const std::vector<std::string> model =
        ModelOptions(options, *prepared.Device, prepared.Outline.Format);
    command.insert(command.end(), model.begin(), model.end());
    return command;
}

bool StartModel(const DryrunOptions &options, const Prepared &prepared, PlayRun &run,
                std::ostream &console, std::string &problem) {
    WriteStartFiles(options, prepared, run.Folder);
    if (!SpawnChild(ModelCommand(options, prepared, run.Folder), run, ModelOutputName, run.Model,
                    problem))
        return false;
    const fs::path port = run.Folder / PortName;
    const auto listening = [&] { return fs::exists(port) || Reap(run.Model); };
    const int waited =
        WaitUntil(listening, std::chrono::seconds(10), std::chrono::milliseconds(5), [] {});
    EndOnSignal(waited, run, console);
    if (waited < 0 || run.Model.Ended) {
        problem = "the device model did not start: " +
                  (run.Model.Ended ? DescribeEnd(run.Model) : std::string("no port after 10 s")) +
                  WhatItSaid(run.Folder / ModelOutputName);
        return false;
    }
    run.Port = std::atoi(ReadWhole(port).c_str());
    run.ModelReadAlone = BytesRead(run.Model.Pid);
    return true;
}

bool StartOpenOcd(const Prepared &prepared, PlayRun &run, std::string &problem) {
    if (!SpawnChild(OpenOcdCommand(prepared.OpenOcd, run.Port, prepared.Outline.Format), run,
                    OpenOcdOutputName, run.OpenOcd, problem, prepared.Svf.Descriptor))
        return false;
    // OpenOCD writes the clock requests of a long RUNTEST without blocking and gives the play
    // up when the socket is full. At the lowest priority it is the one held back when the
    // machine is busy, not the model that empties the socket.
    setpriority(PRIO_PROCESS, static_cast<id_t>(run.OpenOcd.Pid), 19);
    return true;
}

// The statement count as the model's scan log grows, for a terminal.
struct Progress {
    std::ifstream Log;
    std::string Partial;
    bool Marked = false;
    std::size_t FileScans = 0;
    bool Shown = false;
};

void ShowProgress(Progress &progress, const fs::path &logName, const FileOutline &outline,
                  std::ostream &console) {
    if (!progress.Log.is_open())
        progress.Log.open(logName, std::ios::binary);
    char buffer[1 << 16];
    while (progress.Log.read(buffer, sizeof buffer), progress.Log.gcount() > 0) {
        for (std::streamsize i = 0; i < progress.Log.gcount(); ++i) {
            if (buffer[i] != '\n') {
                progress.Partial += buffer[i];
                continue;
            }
            if (progress.Marked)
                progress.FileScans += IsScanLine(progress.Partial) ? 1 : 0;
            else
                progress.Marked = IsMarkerLine(progress.Partial);
            progress.Partial.clear();
        }
    }
    progress.Log.clear();
    if (progress.FileScans == 0 || outline.Sdrs.empty())
        return;
    const std::size_t at = std::min(progress.FileScans, outline.Sdrs.size()) - 1;
    console << "\rplaying: " << (outline.Format == FileFormat::Xsvf ? "instruction " : "statement ")
            << outline.Sdrs[at].Statement << " of " << outline.Statements << std::flush;
    progress.Shown = true;
}

// Whether OpenOCD still gets on: the bytes the model has read from it (every TCK is one)
// and what both have logged.
struct Watchdog {
    std::uint64_t Seen = 0;
    std::chrono::steady_clock::time_point Since = std::chrono::steady_clock::now();
    std::chrono::seconds Limit;
};

bool Stalled(Watchdog &watchdog, const PlayRun &run) {
    std::error_code missing;
    std::uint64_t seen = BytesRead(run.Model.Pid);
    for (const char *log : {ScanLogName, OpenOcdLogName}) {
        const std::uintmax_t size = fs::file_size(run.Folder / log, missing);
        seen += missing ? 0 : size;
    }
    const auto now = std::chrono::steady_clock::now();
    if (seen != watchdog.Seen) {
        watchdog.Seen = seen;
        watchdog.Since = now;
    }
    return now - watchdog.Since > watchdog.Limit;
}

// Until OpenOCD ends, or makes no progress for longer than the file's timed waits and the
// options allow; then until the model has ended too.
bool Watch(const DryrunOptions &options, const FileOutline &outline, PlayRun &run,
           std::ostream &console, bool terminal, std::string &problem) {
    Progress progress;
    // Timed waits make no traffic; nothing else in a file lasts long without any. A file may
    // ask for any wait at all: past a year it is one without end, and a year is the bound.
    constexpr double YearSeconds = 365.0 * 24 * 3600;
    Watchdog watchdog{.Limit = std::chrono::seconds(options.GiveUpSeconds) +
                               std::chrono::seconds(
                                   static_cast<long>(std::min(YearSeconds, outline.WaitSeconds)))};
    int waited =
        WaitUntil([&] { return Reap(run.OpenOcd) || Stalled(watchdog, run); },
                  std::chrono::hours(24 * 365), std::chrono::milliseconds(200),
                  [&] {
                      if (terminal)
                          ShowProgress(progress, run.Folder / ScanLogName, outline, console);
                  });
    if (progress.Shown)
        console << "\r\033[K" << std::flush;
    EndOnSignal(waited, run, console);
    if (!run.OpenOcd.Ended) {
        problem = "OpenOCD made no progress for " + std::to_string(watchdog.Limit.count()) +
                  " s: stopped it";
        return false;
    }
    // The model ends when OpenOCD closes the connection; one that OpenOCD never reached waits
    // for nothing, and is stopped.
    run.Reached = BytesRead(run.Model.Pid) != run.ModelReadAlone;
    waited = WaitUntil([&] { return Reap(run.Model); },
                       run.Reached ? std::chrono::seconds(10) : std::chrono::seconds(0),
                       std::chrono::milliseconds(100), [] {});
    EndOnSignal(waited, run, console);
    return true;
}

struct Played {
    OpenOcdVerdict OpenOcd;
    FileScans Scans;
    ModelDump Dump;
};

// What OpenOCD's log and the way it ended say of the play; false when they say the file was
// not played.
bool ReadVerdict(const PlayRun &run, FileFormat format, OpenOcdVerdict &verdict,
                 std::string &problem) {
    const fs::path log = run.Folder / OpenOcdLogName;
    const std::string ended = DescribeEnd(run.OpenOcd);
    problem = "OpenOCD did not play the file: it " + ended;
    if (!fs::exists(log)) {
        problem += " and wrote no log" + WhatItSaid(run.Folder / OpenOcdOutputName);
        return false;
    }
    verdict = ReadOpenOcdLog(ReadWhole(log), PlayedName(format), format);
    verdict.Ended = ended;
    if (!verdict.Played) {
        for (const std::string &error : verdict.StartErrors)
            problem += "\n  " + error;
        return false;
    }
    // A log that speaks of a play the model never saw is no play.
    if (!run.Reached && !run.Model.Ended) {
        problem +=
            ", and never reached the device model" + WhatItSaid(run.Folder / OpenOcdOutputName);
        return false;
    }
    if (verdict.LostModel) {
        problem = "OpenOCD lost its connection to the device model, which says nothing about "
                  "the file (a busy machine can cause it): play it again\n  " +
                  *verdict.LostModel;
        return false;
    }
    problem.clear();
    return true;
}

// The model's dump: the memories whole, as the device holds them, and its logs.
bool ReadDump(const fs::path &dump, const DeviceParams &device, ModelDump &read,
              std::string &problem) {
    const auto bytes = [&](std::string_view name) {
        const std::string text = ReadWhole(dump / name);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    read.Flash = bytes(protocol::FlashDump);
    read.Eeprom = bytes(protocol::EepromDump);
    read.Fuses = bytes(protocol::FusesDump);
    read.UserSignature = bytes(protocol::UserSignatureDump);
    const std::vector<std::uint8_t> lock = bytes(protocol::LockDump);
    if (read.Flash.size() != FlashSize(device) || read.Eeprom.size() != device.EepromSize ||
        read.Fuses.size() != device.FuseBytes || lock.size() != 1 ||
        read.UserSignature.size() != UserSignatureSize(device)) {
        problem = "the device model left its memories cut short";
        return false;
    }
    read.Lock = lock[0];
    read.Events = Lines(ReadWhole(dump / protocol::EventsDump));
    read.Writes = Lines(ReadWhole(dump / protocol::WritesDump));
    const std::vector<std::string> final = Lines(ReadWhole(dump / protocol::FinalDump));
    read.ResetReleased = final.size() > 1 && final[0] == protocol::ResetReleased;
    read.InterfaceReleased = final.size() > 1 && final[1] == (device.Interface == Protocol::Pdi
                                                                  ? protocol::PdiReleased
                                                                  : protocol::ProgrammingDisabled);
    return true;
}

bool ReadBack(const PlayRun &run, const Prepared &prepared, Played &played, std::string &problem) {
    if (!ReadVerdict(run, prepared.Outline.Format, played.OpenOcd, problem))
        return false;
    const Child &model = run.Model;
    if (!model.Ended || !WIFEXITED(model.Status) || WEXITSTATUS(model.Status) != 0) {
        problem = "the device model failed: it " + DescribeEnd(model) +
                  WhatItSaid(run.Folder / ModelOutputName);
        return false;
    }
    std::optional<FileScans> scans = ScansOfFile(ReadWhole(run.Folder / ScanLogName));
    if (!scans) {
        problem = "the device model saw no scan of the file";
        return false;
    }
    played.Scans = std::move(*scans);
    return ReadDump(run.Folder / DumpName, *prepared.Device, played.Dump, problem);
}

// The play from a scratch folder made for it; when this returns, the folder and the children
// are gone and the signals of the run are back as they were.
bool PlayInScratch(const DryrunOptions &options, const Prepared &prepared, std::ostream &console,
                   bool terminal, Played &played, std::string &problem) {
    const SignalsBlocked blocked;
    AdoptOrphans();
    std::error_code noFolder;
    const fs::path temporary = fs::temp_directory_path(noFolder);
    if (noFolder) {
        problem = "cannot make a scratch folder in the folder for temporary files (TMPDIR): " +
                  noFolder.message();
        return false;
    }
    std::string pattern = (temporary / "tolvane-dryrun-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        ThrowIoError(errno, "cannot make a scratch folder", Printable(pattern));
    PlayRun run(pattern);
    return StartModel(options, prepared, run, console, problem) &&
           StartOpenOcd(prepared, run, problem) &&
           Watch(options, prepared.Outline, run, console, terminal, problem) &&
           ReadBack(run, prepared, played, problem);
}

// The lines the report quotes, read from the file that was played.
std::map<std::uint32_t, std::string> QuotedLines(const Prepared &prepared,
                                                 const OpenOcdVerdict &openocd) {
    std::set<std::uint32_t> wanted;
    if (openocd.Mismatch)
        wanted.insert(openocd.Mismatch->Line);
    if (prepared.Outline.FirstUnplayed)
        wanted.insert(prepared.Outline.FirstUnplayed->Line);
    if (wanted.empty())
        return {};
    std::ifstream in(DescriptorPath(prepared.Svf.Descriptor), std::ios::binary);
    return prepared.Outline.Format == FileFormat::Xsvf ? XsvfInstructions(in, wanted)
                                                       : SvfLines(in, wanted);
}

// The run once its options are read; false with the one line that says why it cannot play.
bool PlayAndReport(const DryrunOptions &options, std::ostream &console, bool terminal, int &status,
                   std::string &problem) {
    Prepared prepared;
    Played played;
    if (!Prepare(options, prepared, problem) ||
        !PlayInScratch(options, prepared, console, terminal, played, problem))
        return false;
    // Before the report: a verdict is printed only when the files it speaks for are whole.
    if (!options.FlashOut.empty())
        WriteHexFile(options.FlashOut, played.Dump.Flash);
    if (!options.EepromOut.empty())
        WriteHexFile(options.EepromOut, played.Dump.Eeprom);
    if (!options.UserSignatureOut.empty())
        WriteHexFile(options.UserSignatureOut, played.Dump.UserSignature);
    const DryrunReport report = MakeReport(
        {QuotedLines(prepared, played.OpenOcd), prepared.Outline, played.OpenOcd, played.Scans,
         played.Dump, *prepared.Device, options.Device != nullptr, options.TckKhz});
    WriteReport(console, report.Text);
    status = report.Passed ? DryrunPassed : DryrunFailed;
    return true;
}

} // namespace

int RunDryrun(const std::vector<std::string> &arguments, std::ostream &console,
              std::ostream &errors, bool terminal) {
    DryrunOptions options;
    std::string problem;
    if (!ParseDryrunOptions(arguments, options, problem)) {
        errors << "tolvane-dryrun: " << Printable(problem) << "\n" << DryrunUsage;
        return DryrunCannotPlay;
    }
    try {
        if (options.Help) {
            WriteReport(console, DryrunUsage);
            return DryrunPassed;
        }
        if (options.Version) {
            WriteReport(console, "tolvane-dryrun " TOLVANE_VERSION "\n");
            return DryrunPassed;
        }
        int status = DryrunCannotPlay;
        if (PlayAndReport(options, console, terminal, status, problem))
            return status;
    } catch (const std::system_error &failure) {
        problem = Printable(failure.what());
    }
    errors << "tolvane-dryrun: " << problem << "\n";
    return DryrunCannotPlay;
}
