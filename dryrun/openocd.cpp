#include "openocd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

std::optional<std::string> FindOnPath(std::string_view name, std::string_view path) {
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view folder = path.substr(start, end - start);
        start = end + 1;
        // An empty entry of PATH is the current folder.
        const std::string candidate =
            (folder.empty() ? std::string(".") : std::string(folder)) + "/" + std::string(name);
        struct stat status {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<std::string> OpenOcdCommand(const std::string &openocd, int port) {
    // No expected ID: the file checks the ID itself (or not), and OpenOCD's own check at
    // start-up must not decide for it.
    return {openocd, "-d1",
            "-l",    OpenOcdLogName,
            "-c",    "adapter driver remote_bitbang",
            "-c",    "remote_bitbang host 127.0.0.1",
            "-c",    "remote_bitbang port " + std::to_string(port),
            "-c",    "transport select jtag",
            "-c",    "gdb_port disabled",
            "-c",    "tcl_port disabled",
            "-c",    "telnet_port disabled",
            "-c",    "jtag newtap xmega cpu -irlen 4",
            "-c",    "init",
            "-c",    std::string("svf -quiet ") + MarkerSvfName,
            "-c",    std::string("svf -quiet ") + PlayedSvfName,
            "-c",    "shutdown"};
}

namespace {

std::string_view AfterPrefix(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix ? line.substr(prefix.size())
                                                   : std::string_view();
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

OpenOcdVerdict ReadOpenOcdLog(std::string_view log, std::string_view svfName) {
    OpenOcdVerdict verdict;
    const std::string fileLine = "svf processing file: \"" + std::string(svfName) + "\"";
    bool inFile = false;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        if (end == std::string_view::npos) {
            end = log.size();
        }
        const std::string_view line = Trimmed(log.substr(start, end - start));
        start = end + 1;
        if (line == fileLine) {
            inFile = true;
            verdict.Played = true;
            continue;
        }
        const std::string_view error = AfterPrefix(line, "Error: ");
        if (!verdict.LostModel && !AfterPrefix(error, "Error on socket ").empty()) {
            verdict.LostModel = Trimmed(error);
        }
        if (!inFile) {
            if (!error.empty()) {
                verdict.StartErrors.emplace_back(error);
            }
            continue;
        }
        if (const std::string_view done =
                AfterPrefix(line, "svf file programmed successfully for ");
            !done.empty()) {
            verdict.Succeeded = true;
            verdict.Commands = std::strtoull(std::string(done).c_str(), nullptr, 10);
            inFile = false;
            continue;
        }
        if (line == "svf file programmed failed") {
            inFile = false;
            continue;
        }
        if (error.empty()) {
            continue;
        }
        const std::string_view body = Trimmed(error);
        if (const std::string_view at = AfterPrefix(body, "tdo check error at line ");
            !at.empty()) {
            // OpenOCD repeats the first mismatch when it gives up.
            if (!verdict.Mismatch) {
                verdict.Mismatch = TdoMismatch{
                    static_cast<std::uint32_t>(std::strtoul(std::string(at).c_str(), nullptr, 10)),
                    {},
                    {},
                    {}};
            }
            continue;
        }
        bool value = false;
        if (verdict.Mismatch) {
            TdoMismatch &m = *verdict.Mismatch;
            for (auto [name, field] : {std::pair{"READ = ", &m.Read}, std::pair{"WANT = ", &m.Want},
                                       std::pair{"MASK = ", &m.Mask}}) {
                if (const std::string_view v = AfterPrefix(body, name); !v.empty()) {
                    value = true;
                    if (field->empty()) {
                        *field = v;
                    }
                }
            }
        }
        // After a mismatch, where its queue stood when it stopped: later than the line that
        // failed. Alone, it names the statement OpenOCD could not run.
        if (!value &&
            (!verdict.Mismatch || AfterPrefix(body, "fail to run command at line ").empty())) {
            verdict.Errors.emplace_back(body);
        }
    }
    return verdict;
}
