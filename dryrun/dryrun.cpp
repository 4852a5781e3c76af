#include "dryrun.h"

#include "base/output_file.h"
#include "hex_image.h"
#include "model/protocol.h"
#include "model_scans.h"
#include "openocd.h"
#include "options.h"
#include "processes.h"
#include "report.h"
#include "svf_text.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
namespace protocol = model_protocol;

namespace {

// Relative to the folder of tolvane-dryrun, in the build tree and installed alike.
constexpr const char *ModelPath = TOLVANE_MODEL_FROM_BIN "/xmega-model";

// One line on standard error; the run cannot go on.
struct Trouble {
    std::string Message;
};

std::string ReadWhole(const fs::path &name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        throw Trouble{"cannot read " + name.string() + ": " + std::strerror(errno)};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWhole(const fs::path &name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw Trouble{"cannot write " + name.string()};
    }
}

// Standard output, checked: a report that is lost must not look like a success.
void Say(std::string_view text) {
    std::cout << text << std::flush;
    if (!std::cout) {
        throw Trouble{std::string("cannot write to standard output: ") + std::strerror(errno)};
    }
}

std::string_view AsText(const std::vector<std::uint8_t> &bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

std::vector<std::uint8_t> MemoryFrom(const std::string &file, const DeviceParams &device,
                                     DeviceMemory memory) {
    if (file.empty()) {
        return std::vector<std::uint8_t>(
            memory == DeviceMemory::Eeprom ? device.EepromSize : FlashSize(device), 0xFF);
    }
    MemoryContents contents;
    std::string error;
    if (!ReadImageFile(file, device, memory, contents, error)) {
        throw Trouble{error};
    }
    return contents.Data;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// For a message: what a child wrote, if it wrote anything.
std::string WhatItSaid(const fs::path &name) {
    std::ifstream in(name, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text.empty() ? text : ": " + text;
}

// The signals of a run are blocked from before the scratch folder exists until it is gone.
struct SignalsBlocked {
    SignalsBlocked() { BlockRunSignals(); }
    ~SignalsBlocked() { RestoreSignals(); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;
};

// A folder of its own for the model's files and OpenOCD's, gone when the run ends, and the
// janitor that removes it if the tool is killed.
struct Scratch {
    fs::path Folder;
    Janitor Cleaner;
    explicit Scratch(fs::path folder) : Folder(std::move(folder)), Cleaner(StartJanitor(Folder)) {}
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
        EndJanitor(Cleaner);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
};

// The statement count as the model's scan log grows, for a terminal.
struct Progress {
    std::ifstream Log;
    std::string Partial;
    bool Marked = false;
    std::size_t FileScans = 0;
    bool Shown = false;
};

void ShowProgress(Progress &progress, const fs::path &logName, const SvfOutline &outline) {
    if (!progress.Log.is_open()) {
        progress.Log.open(logName, std::ios::binary);
    }
    char buffer[1 << 16];
    while (progress.Log.read(buffer, sizeof buffer), progress.Log.gcount() > 0) {
        for (std::streamsize i = 0; i < progress.Log.gcount(); ++i) {
            if (buffer[i] != '\n') {
                progress.Partial += buffer[i];
                continue;
            }
            if (progress.Marked) {
                ++progress.FileScans;
            } else {
                progress.Marked = IsMarkerLine(progress.Partial);
            }
            progress.Partial.clear();
        }
    }
    progress.Log.clear();
    if (progress.FileScans == 0 || outline.Sdrs.empty()) {
        return;
    }
    const std::size_t at = std::min(progress.FileScans, outline.Sdrs.size()) - 1;
    std::cout << "\rplaying: statement " << outline.Sdrs[at].Statement << " of "
              << outline.Statements << std::flush;
    progress.Shown = true;
}

// Whether OpenOCD still gets on: the bytes the model has read from it (every TCK is one)
// and what both have logged.
struct Watchdog {
    std::uint64_t Seen = 0;
    std::chrono::steady_clock::time_point Since = std::chrono::steady_clock::now();
    std::chrono::seconds Limit;
};

bool Stalled(Watchdog &watchdog, const Child &model, const fs::path &folder) {
    std::error_code missing;
    std::uint64_t seen = BytesRead(model.Pid);
    for (const char *log : {"scans.txt", OpenOcdLogName}) {
        const std::uintmax_t size = fs::file_size(folder / log, missing);
        seen += missing ? 0 : size;
    }
    const auto now = std::chrono::steady_clock::now();
    if (seen != watchdog.Seen) {
        watchdog.Seen = seen;
        watchdog.Since = now;
    }
    return now - watchdog.Since > watchdog.Limit;
}

std::string ModelBeside(const fs::path &self) {
    return (self.parent_path() / ModelPath).lexically_normal().string();
}

Child SpawnOrSay(const std::vector<std::string> &command, const fs::path &folder,
                 const fs::path &output, const Janitor &janitor) {
    Child child = Spawn(command, folder, output);
    if (child.ExecError != 0) {
        throw Trouble{"cannot run " + command[0] + ": " + std::strerror(child.ExecError)};
    }
    JanitorWatch(janitor, child.Pid);
    return child;
}

struct Played {
    OpenOcdVerdict OpenOcd;
    std::vector<ModelScan> Scans;
    ModelDump Dump;
};

// What the device's flash and EEPROM hold before the play.
struct StartMemories {
    std::vector<std::uint8_t> Flash;
    std::vector<std::uint8_t> Eeprom;
};

Played Play(const DryrunOptions &options, const DeviceParams &device, const std::string &openocd,
            const std::string &model, const SvfOutline &outline, const StartMemories &start,
            Scratch &scratch) {
    const fs::path &folder = scratch.Folder;
    const fs::path dump = folder / "dump";
    fs::create_directory(dump);
    WriteWhole(folder / protocol::FlashDump, AsText(start.Flash));
    WriteWhole(folder / protocol::EepromDump, AsText(start.Eeprom));
    const std::array<std::uint8_t, 6> fuses =
        options.Fuses.value_or(std::array<std::uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    WriteWhole(folder / protocol::FusesDump,
               {reinterpret_cast<const char *>(fuses.data()), fuses.size()});
    const char lock = static_cast<char>(options.Lock.value_or(0xFF));
    WriteWhole(folder / protocol::LockDump, {&lock, 1});
    WriteWhole(folder / MarkerSvfName, MarkerSvf);
    fs::create_symlink(fs::absolute(options.SvfFile), folder / PlayedSvfName);

    std::vector<std::string> modelCommand = {model,
                                             std::string(protocol::DeviceOption),
                                             std::string(device.Name),
                                             std::string(protocol::PortFileOption),
                                             (folder / "port").string(),
                                             std::string(protocol::DumpOption),
                                             dump.string(),
                                             std::string(protocol::ScanLogOption),
                                             (folder / "scans.txt").string(),
                                             std::string(protocol::FlashOption),
                                             (folder / protocol::FlashDump).string(),
                                             std::string(protocol::EepromOption),
                                             (folder / protocol::EepromDump).string(),
                                             std::string(protocol::FusesOption),
                                             (folder / protocol::FusesDump).string(),
                                             std::string(protocol::LockOption),
                                             (folder / protocol::LockDump).string()};
    modelCommand.insert(modelCommand.end(), options.ModelOptions.begin(),
                        options.ModelOptions.end());

    Child modelChild = SpawnOrSay(modelCommand, folder, folder / "model.out", scratch.Cleaner);
    Child openocdChild;
    // Whatever ends the run, neither child outlives it.
    struct StopBoth {
        Child &Model;
        Child &OpenOcd;
        ~StopBoth() {
            Stop(OpenOcd);
            Stop(Model);
        }
    } stopBoth{modelChild, openocdChild};
    const auto checkSignal = [&](int signal) {
        if (signal > 0) {
            Stop(openocdChild);
            Stop(modelChild);
            std::cout << std::flush;
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            EndJanitor(scratch.Cleaner);
            DieOf(signal);
        }
    };

    const fs::path portFile = folder / "port";
    const auto listening = [&] { return fs::exists(portFile) || Reap(modelChild); };
    int waited =
        WaitUntil(listening, std::chrono::seconds(10), std::chrono::milliseconds(5), [] {});
    checkSignal(waited);
    if (waited < 0 || modelChild.Ended) {
        throw Trouble{
            "the device model did not start: " +
            (modelChild.Ended ? DescribeEnd(modelChild) : std::string("no port after 10 s")) +
            WhatItSaid(folder / "model.out")};
    }
    const int port = std::atoi(ReadWhole(portFile).c_str());
    const std::uint64_t readAlone = BytesRead(modelChild.Pid);

    openocdChild = SpawnOrSay(OpenOcdCommand(fs::absolute(openocd).string(), port), folder,
                              folder / "openocd.out", scratch.Cleaner);
    // OpenOCD writes the clock requests of a long RUNTEST without blocking and gives the play
    // up when the socket is full. At the lowest priority it is the one held back when the
    // machine is busy, not the model that empties the socket.
    setpriority(PRIO_PROCESS, static_cast<id_t>(openocdChild.Pid), 19);
    Progress progress;
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    // Timed waits make no traffic; nothing else in a file lasts long without any. A file may
    // ask for any wait at all: past a year it is one without end, and a year is the bound.
    constexpr double YearSeconds = 365.0 * 24 * 3600;
    Watchdog watchdog{.Limit = std::chrono::seconds(options.GiveUpSeconds) +
                               std::chrono::seconds(
                                   static_cast<long>(std::min(YearSeconds, outline.WaitSeconds)))};
    waited = WaitUntil([&] { return Reap(openocdChild) || Stalled(watchdog, modelChild, folder); },
                       std::chrono::hours(24 * 365), std::chrono::milliseconds(200),
                       [&] {
                           if (terminal) {
                               ShowProgress(progress, folder / "scans.txt", outline);
                           }
                       });
    if (progress.Shown) {
        std::cout << "\r\033[K" << std::flush;
    }
    checkSignal(waited);
    if (!openocdChild.Ended) {
        throw Trouble{"OpenOCD made no progress for " + std::to_string(watchdog.Limit.count()) +
                      " s: stopped it"};
    }
    // The model ends when OpenOCD closes the connection; one that OpenOCD never reached waits
    // for nothing, and is stopped.
    const bool reached = BytesRead(modelChild.Pid) != readAlone;
    waited = WaitUntil([&] { return Reap(modelChild); },
                       reached ? std::chrono::seconds(10) : std::chrono::seconds(0),
                       std::chrono::milliseconds(100), [] {});
    checkSignal(waited);

    Played played;
    const fs::path log = folder / OpenOcdLogName;
    if (!fs::exists(log)) {
        throw Trouble{"OpenOCD did not play the file: it " + DescribeEnd(openocdChild) +
                      " and wrote no log" + WhatItSaid(folder / "openocd.out")};
    }
    played.OpenOcd = ReadOpenOcdLog(ReadWhole(log));
    played.OpenOcd.Ended = DescribeEnd(openocdChild);
    if (!played.OpenOcd.Played) {
        std::string why;
        for (const std::string &error : played.OpenOcd.StartErrors) {
            why += "\n  " + error;
        }
        throw Trouble{"OpenOCD did not play the file: it " + DescribeEnd(openocdChild) + why};
    }
    if (played.OpenOcd.LostModel) {
        throw Trouble{"OpenOCD lost its connection to the device model, which says nothing about "
                      "the file (a busy machine can cause it): play it again\n  " +
                      *played.OpenOcd.LostModel};
    }
    if (!modelChild.Ended || !WIFEXITED(modelChild.Status) || WEXITSTATUS(modelChild.Status) != 0) {
        throw Trouble{"the device model failed" + WhatItSaid(folder / "model.out")};
    }
    std::optional<std::vector<ModelScan>> scans = ScansOfFile(ReadWhole(folder / "scans.txt"));
    if (!scans) {
        throw Trouble{"the device model saw no scan of the file"};
    }
    played.Scans = std::move(*scans);
    const auto bytes = [&](std::string_view name) {
        const std::string text = ReadWhole(dump / name);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    played.Dump.Flash = bytes(protocol::FlashDump);
    played.Dump.Eeprom = bytes(protocol::EepromDump);
    played.Dump.Fuses = bytes(protocol::FusesDump);
    played.Dump.Lock = bytes(protocol::LockDump).at(0);
    played.Dump.Events = Lines(ReadWhole(dump / protocol::EventsDump));
    played.Dump.Writes = Lines(ReadWhole(dump / protocol::WritesDump));
    const std::vector<std::string> final = Lines(ReadWhole(dump / protocol::FinalDump));
    played.Dump.ResetReleased = final.size() > 1 && final[0] == protocol::ResetReleased;
    played.Dump.PdiReleased = final.size() > 1 && final[1] == protocol::PdiReleased;
    return played;
}

// Written over, an input would be lost: the SVF file or a HEX file the device starts from, or
// the other output, by any of its names.
void RefuseOutputsOverInputs(const DryrunOptions &options) {
    const std::string *outputs[] = {&options.FlashOut, &options.EepromOut};
    for (const std::string *output : outputs) {
        for (const std::string *input :
             {&options.SvfFile, &options.FlashHex, &options.EepromHex, outputs[0]}) {
            if (output->empty() || input == output || input->empty())
                continue;
            // Two names of one file yet to be made are one name too, a link to it included.
            // Absolute first: of a relative name whose first part does not exist,
            // weakly_canonical keeps it relative.
            std::error_code failed, failedToo;
            const std::string written = input == outputs[0] ? ReplacedName(*input) : *input;
            const fs::path one = fs::weakly_canonical(fs::absolute(ReplacedName(*output)), failed);
            const fs::path other = fs::weakly_canonical(fs::absolute(written), failedToo);
            if (IsSameFile(*output, *input) || (!failed && !failedToo && one == other))
                throw Trouble{"Output file is an input file: " + *output};
        }
    }
}

// The play from a scratch folder made for it; when this returns, the folder and the children
// are gone and the signals of the run are back as they were.
Played PlayInScratch(const DryrunOptions &options, const DeviceParams &device,
                     const std::string &openocd, const std::string &model,
                     const SvfOutline &outline, const StartMemories &start) {
    const SignalsBlocked blocked;
    std::error_code noFolder;
    const fs::path temporary = fs::temp_directory_path(noFolder);
    if (noFolder) {
        throw Trouble{"cannot make a scratch folder in the folder for temporary files (TMPDIR): " +
                      noFolder.message()};
    }
    std::string pattern = (temporary / "tolvane-dryrun-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw Trouble{"cannot make a scratch folder " + pattern + ": " + std::strerror(errno)};
    }
    Scratch scratch(pattern);
    return Play(options, device, openocd, model, outline, start, scratch);
}

SvfOutline Outline(const std::string &name) {
    struct stat status {};
    if (stat(name.c_str(), &status) != 0) {
        throw Trouble{"cannot read " + name + ": " + std::strerror(errno)};
    }
    // OpenOCD reads it after the outline is made: a pipe would be empty by then.
    if (!S_ISREG(status.st_mode)) {
        throw Trouble{"cannot read " + name + ": not a regular file"};
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        throw Trouble{"cannot read " + name + ": " + std::strerror(errno)};
    }
    const SvfOutline outline = OutlineSvf(in);
    if (in.bad()) {
        throw Trouble{"cannot read " + name + ": " + std::strerror(errno)};
    }
    if (outline.Statements == 0) {
        throw Trouble{name + " holds no SVF statement (no ';' outside comments)"};
    }
    return outline;
}

// --device, else the device whose JTAG ID the file checks, else the ATxmega128A1.
const DeviceParams &DeviceToPlay(const DryrunOptions &options, const SvfOutline &outline) {
    if (options.Device) {
        return *options.Device;
    }
    const std::optional<IdCheck> &check = outline.FirstIdCheck;
    const DeviceParams *checked = check ? FindDeviceByJtagId(check->Id, check->Mask) : nullptr;
    return checked ? *checked : Xmega128A1;
}

// The lines the report quotes.
std::map<std::uint32_t, std::string> QuotedLines(const std::string &name, const SvfOutline &outline,
                                                 const OpenOcdVerdict &openocd) {
    std::set<std::uint32_t> wanted;
    if (openocd.Mismatch) {
        wanted.insert(openocd.Mismatch->Line);
    }
    if (outline.FirstUnplayed) {
        wanted.insert(outline.FirstUnplayed->Line);
    }
    if (wanted.empty()) {
        return {};
    }
    std::ifstream in(name, std::ios::binary);
    return SvfLines(in, wanted);
}

int Dryrun(const DryrunOptions &options) {
    RefuseOutputsOverInputs(options);
    const char *path = std::getenv("PATH");
    // Without a PATH there is nowhere to look: not the current folder.
    const std::optional<std::string> openocd = path ? FindOnPath("openocd", path) : std::nullopt;
    if (!openocd) {
        throw Trouble{"openocd not found on PATH (Debian: apt install openocd)"};
    }
    const std::string model = ModelBeside(fs::read_symlink("/proc/self/exe"));
    if (access(model.c_str(), X_OK) != 0) {
        throw Trouble{"the device model is missing: " + model};
    }
    const SvfOutline outline = Outline(options.SvfFile);
    const DeviceParams &device = DeviceToPlay(options, outline);
    // Read before the signals are blocked for the play: a FIFO may keep the run waiting.
    const StartMemories start{MemoryFrom(options.FlashHex, device, DeviceMemory::Flash),
                              MemoryFrom(options.EepromHex, device, DeviceMemory::Eeprom)};
    const Played played = PlayInScratch(options, device, *openocd, model, outline, start);
    // Before the report: a verdict is printed only when the files it speaks for are whole.
    if (!options.FlashOut.empty()) {
        WriteHexFile(options.FlashOut, played.Dump.Flash);
    }
    if (!options.EepromOut.empty()) {
        WriteHexFile(options.EepromOut, played.Dump.Eeprom);
    }
    const DryrunReport report =
        MakeReport({QuotedLines(options.SvfFile, outline, played.OpenOcd), outline, played.OpenOcd,
                    played.Scans, played.Dump, device, options.TckKhz});
    Say(report.Text);
    return report.Passed ? DryrunPassed : DryrunFailed;
}

} // namespace

int RunDryrun(const std::vector<std::string> &arguments) {
    DryrunOptions options;
    std::string error;
    if (!ParseDryrunOptions(arguments, options, error)) {
        std::cerr << "tolvane-dryrun: " << error << "\n" << DryrunUsage;
        return DryrunCannotPlay;
    }
    try {
        if (options.Help) {
            Say(DryrunUsage);
            return DryrunPassed;
        }
        if (options.Version) {
            Say("tolvane-dryrun " TOLVANE_VERSION "\n");
            return DryrunPassed;
        }
        // Checked first: a play whose report cannot be written is not worth its time.
        if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
            throw Trouble{"standard output is closed: the report has nowhere to go"};
        }
        return Dryrun(options);
    } catch (const Trouble &trouble) {
        std::cerr << "tolvane-dryrun: " << trouble.Message << "\n";
    } catch (const std::exception &failure) {
        std::cerr << "tolvane-dryrun: " << failure.what() << "\n";
    }
    return DryrunCannotPlay;
}
