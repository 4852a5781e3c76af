#include "processes.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

namespace {

// The asynchronous signals whose default action ends a process. Faults (SIGSEGV, SIGBUS, …)
// are left alone: blocking them would not stop them.
sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                             SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT})
        sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&set, signal);
    return set;
}

// The ending signals that were not ignored when the tool started (a background job keeps
// ignoring Ctrl-C), and SIGCHLD.
sigset_t RunSignals() {
    sigset_t set = EndingSignals();
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (sigismember(&set, signal) == 1 && sigaction(signal, nullptr, &action) == 0 &&
            action.sa_handler == SIG_IGN)
            sigdelset(&set, signal);
    }
    sigaddset(&set, SIGCHLD);
    return set;
}

// The tool's signal mask when it started, for the children and for after the play; the one
// state of a run kept outside its records, because a forked child needs it before exec.
sigset_t originalMask;

} // namespace

void BlockRunSignals() {
    const sigset_t set = RunSignals();
    sigprocmask(SIG_BLOCK, &set, &originalMask);
}

void RestoreSignals() {
    sigprocmask(SIG_SETMASK, &originalMask, nullptr);
}

Child Spawn(const std::vector<std::string> &command, const std::filesystem::path &folder,
            const std::filesystem::path &outputFile, int passed) {
    std::vector<char *> argv(command.size() + 1, nullptr);
    std::ranges::transform(command, argv.begin(), [](const std::string &argument) {
        return const_cast<char *>(argument.c_str());
    });
    // The child writes errno here when it cannot run the command; exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return {-1, true, 127 << 8, errno};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        // A tool killed outright must not leave its children behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        setpgid(0, 0);
        RestoreSignals();
        const int input = open("/dev/null", O_RDONLY);
        const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input >= 0 && output >= 0 && dup2(input, 0) >= 0 && dup2(output, 1) >= 0 &&
            dup2(output, 2) >= 0 && chdir(folder.c_str()) == 0 &&
            (passed < 0 || fcntl(passed, F_SETFD, 0) == 0))
            execv(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    Child child{pid, pid < 0, pid < 0 ? 127 << 8 : 0, pid < 0 ? errno : 0};
    if (pid > 0) {
        // Both sides set the group, so that it is in place whichever runs first.
        setpgid(pid, pid);
        int error = 0;
        ssize_t got = 0;
        do {
            got = read(report[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        if (got == sizeof error) {
            child.ExecError = error;
            child.Ended = waitpid(pid, &child.Status, 0) == pid;
        }
    }
    close(report[0]);
    return child;
}

bool Reap(Child &child) {
    if (!child.Ended && child.Pid > 0 && waitpid(child.Pid, &child.Status, WNOHANG) == child.Pid)
        child.Ended = true;
    return child.Ended;
}

int WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit,
              std::chrono::milliseconds period, const std::function<void()> &tick) {
    const sigset_t set = RunSignals();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return -1;
        const auto wait = std::min<std::chrono::nanoseconds>(period, deadline - now);
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
        const int signal = sigtimedwait(&set, nullptr, &timeout);
        if (signal > 0 && signal != SIGCHLD)
            return signal;
        if (signal < 0)
            tick();
    }
    return 0;
}

void Stop(Child &child) {
    if (child.Pid <= 0)
        return;
    if (!Reap(child)) {
        const auto ended = [&] { return Reap(child); };
        kill(-child.Pid, SIGTERM);
        if (WaitUntil(ended, std::chrono::seconds(1), std::chrono::milliseconds(10), [] {}) != 0) {
            kill(-child.Pid, SIGKILL);
            child.Ended = waitpid(child.Pid, &child.Status, 0) == child.Pid;
        }
    }
    // What a wrapper started may outlive it.
    kill(-child.Pid, SIGKILL);
}

void DieOf(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Only if the signal did not end the process after all, as the function promises.
    // cppcheck-suppress unreachableCode
    std::_Exit(128 + signal);
}

std::string DescribeEnd(const Child &child) {
    if (WIFEXITED(child.Status))
        return "exited with " + std::to_string(WEXITSTATUS(child.Status));
    if (WIFSIGNALED(child.Status))
        return "was killed by signal " + std::to_string(WTERMSIG(child.Status));
    return "ended";
}

void AdoptOrphans() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

namespace {

// The tool's children, as /proc tells them: its own and the orphans it adopted.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    const std::string parent = std::to_string(getpid());
    std::error_code unreadable;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", unreadable)) {
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("PPid:")) {
                if (line.substr(line.find_first_not_of(" \t", 5)) == parent)
                    children.push_back(std::atoi(entry.path().filename().c_str()));
                break;
            }
        }
    }
    return children;
}

} // namespace

void StopOrphans(pid_t spared) {
    // Each round reaps those found, whose own children are the next round's; a round that
    // finds none ends it.
    for (int round = 0; round < 100; ++round) {
        std::vector<pid_t> children = Children();
        std::erase(children, spared);
        if (children.empty())
            return;
        for (const pid_t child : children)
            kill(child, SIGKILL);
        for (const pid_t child : children) {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

std::uint64_t BytesRead(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string name; io >> name;) {
        std::uint64_t value = 0;
        io >> value;
        if (name == "rchar:")
            return value;
    }
    return 0;
}

namespace {

// The janitor's side: a group's number for each child, 0 when the tool is done.
[[noreturn]] void CleanUpAfter(int pipe, const std::filesystem::path &folder) {
    const sigset_t ending = EndingSignals();
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&ending, signal) == 1)
            std::signal(signal, SIG_IGN);
    RestoreSignals();
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
    }
    std::vector<pid_t> groups;
    pid_t group = 0;
    ssize_t got = 0;
    while ((got = read(pipe, &group, sizeof group)) == sizeof group ||
           (got < 0 && errno == EINTR)) {
        if (got < 0)
            continue;
        if (group == 0)
            _exit(0);
        groups.push_back(group);
    }
    for (const pid_t each : groups)
        kill(-each, SIGKILL);
    // Until the killed are gone, so that none writes into the folder after it is removed.
    for (int tries = 0; tries < 100; ++tries) {
        if (std::ranges::none_of(groups, [](pid_t each) { return kill(-each, 0) == 0; }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    _exit(0);
}

void Send(const Janitor &janitor, pid_t value) {
    if (janitor.Pipe >= 0) {
        // A janitor gone already must not end the tool with SIGPIPE.
        [[maybe_unused]] const ssize_t sent =
            send(janitor.Pipe, &value, sizeof value, MSG_NOSIGNAL);
    }
}

} // namespace

Janitor StartJanitor(const std::filesystem::path &folder) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[1]);
        CleanUpAfter(ends[0], folder);
    }
    close(ends[0]);
    if (pid < 0) {
        close(ends[1]);
        return {};
    }
    return {pid, ends[1]};
}

void JanitorWatch(const Janitor &janitor, pid_t group) {
    if (group > 0)
        Send(janitor, group);
}

void EndJanitor(Janitor &janitor) {
    if (janitor.Pid <= 0)
        return;
    Send(janitor, 0);
    close(janitor.Pipe);
    int status = 0;
    while (waitpid(janitor.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    janitor = {};
}
