// The largest job, all 272 flash pages with every section, run as a process, against cp of the
// file it writes: bench/run.sh's comparison under Google Benchmark. Both run as processes so
// that each pays the same start-up.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// Runs the program (found on PATH) with its console on /dev/null; true when it exits with 0.
bool Succeeds(const std::vector<std::string> &command) {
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
    return error == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A scratch folder with a HEX file that fills the flash and the SVF file the job writes from it.
class Files {
public:
    Files() {
        std::string pattern = (fs::temp_directory_path() / "tolvane-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder from " + pattern);
        root_ = pattern;
        if (!Succeeds({SREC_CAT, "-generate", "0", "0x22000", "-random", "-o", Hex(), "-intel",
                       "-address-length=3", "-obs=32"}))
            throw std::runtime_error("srec_cat cannot write " + Hex());
        if (!Succeeds(Job(Reference())))
            throw std::runtime_error("the job fails: " + Reference());
    }
    ~Files() { fs::remove_all(root_); }
    Files(const Files &) = delete;
    Files &operator=(const Files &) = delete;

    std::string Hex() const { return (root_ / "full.hex").string(); }
    std::string Reference() const { return (root_ / "reference.svf").string(); }
    std::string Output() const { return (root_ / "out.svf").string(); }

    std::vector<std::string> Job(const std::string &svf) const {
        return {TOLVANE, "-dxmega128a1", "-if" + Hex(), "-pf", "-vf", "-f001122334455", "-F",
                "-s", "-ov" + svf};
    }

private:
    fs::path root_;
};

const Files &Scratch() {
    static const Files files;
    return files;
}

void Measure(benchmark::State &state, const std::vector<std::string> &command) {
    for (auto _ : state) {
        if (!Succeeds(command)) {
            state.SkipWithError("the command fails");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(fs::file_size(Scratch().Reference())));
}

void LargestJob(benchmark::State &state) {
    Measure(state, Scratch().Job(Scratch().Output()));
}

void CopyOfItsFile(benchmark::State &state) {
    Measure(state, {"cp", Scratch().Reference(), Scratch().Output()});
}

} // namespace

// The time of a process is wall time; the benchmark's own CPU time stays near nothing.
BENCHMARK(LargestJob)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyOfItsFile)->Unit(benchmark::kMillisecond)->UseRealTime();
