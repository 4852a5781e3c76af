// The model and OpenOCD as child processes. While they run, every signal whose default would
// end the tool (and that was not ignored when it started) is blocked and waited for with
// SIGCHLD, so that a wait wakes at once on either and the children are stopped and the
// scratch folder removed before the tool goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct Child {
    pid_t Pid = -1; // also its process group
    bool Ended = false;
    int Status = 0;    // as waitpid gives it, once Ended
    int ExecError = 0; // errno of a command that could not be run
};

// Once, before the first Spawn; RestoreSignals when the children are stopped.
void BlockRunSignals();
void RestoreSignals();

// Runs `command` (argv[0] a path) in `folder`, in a process group of its own, with standard
// input from /dev/null and its output and errors into `outputFile`; it dies with the tool
// even when the tool is killed. `passed`, unless -1, is a descriptor of the tool's that the
// command gets too, under the same number.
Child Spawn(const std::vector<std::string> &command, const std::filesystem::path &folder,
            const std::filesystem::path &outputFile, int passed = -1);

// From now on a descendant whose parent ends becomes the tool's child, so that one that left
// the process group of its child (setsid) can still be found.
void AdoptOrphans();

// Kills the tool's children but `spared`, and the children they leave, and reaps them.
void StopOrphans(pid_t spared);

// Collects the child's status if it has ended.
bool Reap(Child &child);

// Waits until `done` holds, checking it when a child ends and every `period`, when `tick` is
// called too. Returns 0, the number of a signal that ends the run, or -1 when `limit` passed.
int WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit,
              std::chrono::milliseconds period, const std::function<void()> &tick);

// SIGTERM to its whole process group, SIGKILL if the child has not ended a second later; then
// reaped, and SIGKILL to whatever of its group is left.
void Stop(Child &child);

// Ends the tool as `signal` would have, its default action restored.
[[noreturn]] void DieOf(int signal);

// "exited with 3", "was killed by signal 9".
std::string DescribeEnd(const Child &child);

// Bytes the process has read so far (its sockets too), 0 when the system does not say.
std::uint64_t BytesRead(pid_t pid);

// A process that outlives the tool only to clean up after it: when the tool ends without
// saying it is done (SIGKILL), it kills the process groups it was told of and removes the
// scratch folder.
struct Janitor {
    pid_t Pid = -1;
    int Pipe = -1;
};
Janitor StartJanitor(const std::filesystem::path &folder);
void JanitorWatch(const Janitor &janitor, pid_t group);
// The groups are stopped and the folder removed: the janitor ends without doing anything.
void EndJanitor(Janitor &janitor);
