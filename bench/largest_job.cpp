// The largest job of a device, all its flash pages with every section, run as a process: the
// SVF file alone, the XSVF file alone and both in one run, against copies of the SVF file:
// cp, bench/run.sh's comparison under Google Benchmark, and atomic-copy, the plainest way to
// replace a file whole (a new file beside it, closed and renamed over it). All run as
// processes so that each pays the same start-up. The ATxmega128A1 (136 KiB of flash) and the
// ATxmega256A3BU (264 KiB) show how the job grows with the flash. TOLVANE in the environment
// names another tolvane to time, an earlier build for instance.
#include "base/device.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// Runs the program (found on PATH) with its console on /dev/null; true when it exits with 0.
// Adds the CPU time the process took, user and system, to `cpuSeconds`: on a busy machine it
// varies much less than the wall time.
bool Succeeds(const std::vector<std::string> &command, double *cpuSeconds = nullptr) {
    std::vector<char *> argv;
    for (const std::string &argument : command)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (error != 0 || wait4(pid, &status, 0, &usage) != pid)
        return false;
    if (cpuSeconds) {
        const auto seconds = [](const timeval &time) {
            return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
        };
        *cpuSeconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The tolvane built beside the bench, or the one the environment names.
std::string Tolvane() {
    const char *named = std::getenv("TOLVANE");
    return named && *named ? named : TOLVANE;
}

// A scratch folder with a HEX file that fills the device's flash and the SVF file the job
// writes from it.
class Files {
public:
    explicit Files(const DeviceParams &device) : device_(device) {
        std::string pattern = (fs::temp_directory_path() / "tolvane-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder from " + pattern);
        root_ = pattern;
        char end[16];
        std::snprintf(end, sizeof end, "0x%X", FlashSize(device));
        if (!Succeeds({SREC_CAT, "-generate", "0", end, "-random", "-o", Hex(), "-intel",
                       "-address-length=3", "-obs=32"}))
            throw std::runtime_error("srec_cat cannot write " + Hex());
        if (!Succeeds(Job(Reference())))
            throw std::runtime_error("the job fails: " + Reference());
        // An earlier tolvane may write no XSVF file: the XSVF cases then fail alone.
        Succeeds(Job({}, ReferenceXsvf()));
    }
    ~Files() { fs::remove_all(root_); }
    Files(const Files &) = delete;
    Files &operator=(const Files &) = delete;

    std::string Hex() const { return (root_ / "full.hex").string(); }
    std::string Reference() const { return (root_ / "reference.svf").string(); }
    std::string ReferenceXsvf() const { return (root_ / "reference.xsvf").string(); }
    std::string Output() const { return (root_ / "out.svf").string(); }
    std::string OutputXsvf() const { return (root_ / "out.xsvf").string(); }

    // The outputs given, -ov and -ox, for the names that are not empty.
    std::vector<std::string> Job(const std::string &svf, const std::string &xsvf = {}) const {
        std::vector<std::string> job = {Tolvane(),     "-d" + std::string(device_.Name),
                                        "-if" + Hex(), "-pf",
                                        "-vf",         "-f001122334455",
                                        "-F",          "-s"};
        if (!svf.empty())
            job.push_back("-ov" + svf);
        if (!xsvf.empty())
            job.push_back("-ox" + xsvf);
        return job;
    }

private:
    const DeviceParams &device_;
    fs::path root_;
};

// Made once per device, on first use.
const Files &Scratch(const char *deviceName) {
    static std::map<std::string, std::unique_ptr<Files>> files;
    std::unique_ptr<Files> &made = files[deviceName];
    if (!made)
        made = std::make_unique<Files>(*FindDevice(deviceName));
    return *made;
}

void Measure(benchmark::State &state, const Files &files, const std::vector<std::string> &command) {
    double cpuSeconds = 0;
    for (auto _ : state) {
        if (!Succeeds(command, &cpuSeconds)) {
            state.SkipWithError("the command fails");
            break;
        }
    }
    const auto bytes = static_cast<std::int64_t>(fs::file_size(files.Reference()));
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["svf_bytes"] = static_cast<double>(bytes);
    std::error_code none;
    if (const auto xsvf = fs::file_size(files.ReferenceXsvf(), none); !none)
        state.counters["xsvf_bytes"] = static_cast<double>(xsvf);
    state.counters["process_cpu_ms"] =
        benchmark::Counter(cpuSeconds * 1000, benchmark::Counter::kAvgIterations);
}

void LargestJob(benchmark::State &state, const char *device) {
    const Files &files = Scratch(device);
    Measure(state, files, files.Job(files.Output()));
}

void LargestJobBothFiles(benchmark::State &state, const char *device) {
    const Files &files = Scratch(device);
    Measure(state, files, files.Job(files.Output(), files.OutputXsvf()));
}

void LargestJobXsvfFile(benchmark::State &state, const char *device) {
    const Files &files = Scratch(device);
    Measure(state, files, files.Job({}, files.OutputXsvf()));
}

void CopyOfItsFile(benchmark::State &state, const char *device) {
    const Files &files = Scratch(device);
    Measure(state, files, {"cp", files.Reference(), files.Output()});
}

void AtomicCopyOfItsFile(benchmark::State &state, const char *device) {
    const Files &files = Scratch(device);
    Measure(state, files, {ATOMIC_COPY, files.Reference(), files.Output()});
}

// The time of a process is wall time; the benchmark's own CPU time stays near nothing.
const bool Registered = [] {
    using Measured = void (*)(benchmark::State &, const char *);
    const std::pair<const char *, Measured> comparisons[] = {
        {"LargestJob", LargestJob},
        {"LargestJobBothFiles", LargestJobBothFiles},
        {"LargestJobXsvfFile", LargestJobXsvfFile},
        {"AtomicCopyOfItsFile", AtomicCopyOfItsFile},
        {"CopyOfItsFile", CopyOfItsFile},
    };
    for (const char *device : {"xmega128a1", "xmega256a3bu"}) {
        for (const auto &[name, measured] : comparisons) {
            benchmark::RegisterBenchmark((std::string(name) + "/" + device).c_str(), measured,
                                         device)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return true;
}();

} // namespace
