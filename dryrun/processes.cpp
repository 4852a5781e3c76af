#include "processes.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace {

sigset_t RunSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&set, signal);
    }
    return set;
}

sigset_t originalMask;

} // namespace

void BlockRunSignals() {
    const sigset_t set = RunSignals();
    sigprocmask(SIG_BLOCK, &set, &originalMask);
}

Child Spawn(const std::vector<std::string> &command, const std::string &outputFile) {
    std::vector<char *> argv(command.size() + 1, nullptr);
    std::ranges::transform(command, argv.begin(), [](const std::string &argument) {
        return const_cast<char *>(argument.c_str());
    });
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) {
        return {pid, pid < 0, pid < 0 ? 127 << 8 : 0};
    }
    // A tool killed outright must not leave its children behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(127);
    }
    sigprocmask(SIG_SETMASK, &originalMask, nullptr);
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
        dup2(output, 2) < 0) {
        _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
}

bool Reap(Child &child) {
    if (!child.Ended && child.Pid > 0 && waitpid(child.Pid, &child.Status, WNOHANG) == child.Pid) {
        child.Ended = true;
    }
    return child.Ended;
}

int WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit,
              std::chrono::milliseconds period, const std::function<void()> &tick) {
    const sigset_t set = RunSignals();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return -1;
        }
        const auto wait = std::min<std::chrono::nanoseconds>(period, deadline - now);
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
        const int signal = sigtimedwait(&set, nullptr, &timeout);
        if (signal > 0 && signal != SIGCHLD) {
            return signal;
        }
        if (signal < 0) {
            tick();
        }
    }
    return 0;
}

void Stop(Child &child) {
    if (child.Pid <= 0 || Reap(child)) {
        return;
    }
    const auto ended = [&] { return Reap(child); };
    kill(child.Pid, SIGTERM);
    if (WaitUntil(ended, std::chrono::seconds(1), std::chrono::milliseconds(10), [] {}) != 0) {
        kill(child.Pid, SIGKILL);
        child.Ended = waitpid(child.Pid, &child.Status, 0) == child.Pid;
    }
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
    if (WIFEXITED(child.Status)) {
        return "exited with " + std::to_string(WEXITSTATUS(child.Status));
    }
    if (WIFSIGNALED(child.Status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(child.Status));
    }
    return "ended";
}
