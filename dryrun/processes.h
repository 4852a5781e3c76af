// The model and OpenOCD as child processes. Signals that end a run (Ctrl-C, SIGTERM, SIGHUP)
// and SIGCHLD are blocked in the tool and waited for, so that a wait wakes at once on either
// and the children can be stopped before the tool goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct Child {
    pid_t Pid = -1;
    bool Ended = false;
    int Status = 0; // as waitpid gives it, once Ended
};

// Once, before the first Spawn.
void BlockRunSignals();

// Runs `command` (argv[0] a path) with standard input from /dev/null and its output and errors
// into `outputFile`; it dies with the tool even when the tool is killed.
Child Spawn(const std::vector<std::string> &command, const std::string &outputFile);

// Collects the child's status if it has ended.
bool Reap(Child &child);

// Waits until `done` holds, checking it when a child ends and every `period`, when `tick` is
// called too. Returns 0, the number of a signal that ends the run, or -1 when `limit` passed.
int WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit,
              std::chrono::milliseconds period, const std::function<void()> &tick);

// SIGTERM, and SIGKILL if it has not ended a second later; then reaped.
void Stop(Child &child);

// Ends the tool as `signal` would have, its default action restored.
[[noreturn]] void DieOf(int signal);

// "exited with 3", "was killed by signal 9".
std::string DescribeEnd(const Child &child);
