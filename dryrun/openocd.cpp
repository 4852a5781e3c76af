#include "openocd.h"

#include "printable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

std::optional<std::string> FindOnPath(std::string_view name, std::string_view path) {
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view folder = path.substr(start, end - start);
        start = end + 1;
        // An empty entry of PATH is the current folder.
        const std::string candidate =
            (folder.empty() ? std::string(".") : std::string(folder)) + "/" + std::string(name);
        struct stat status {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

const char *PlayedName(FileFormat format) {
    return format == FileFormat::Xsvf ? PlayedXsvfName : PlayedSvfName;
}

std::vector<std::string> OpenOcdCommand(const std::string &openocd, int port, FileFormat format) {
    const std::string commands[] = {
        "adapter driver remote_bitbang",
        "remote_bitbang host 127.0.0.1",
        "remote_bitbang port " + std::to_string(port),
        "transport select jtag",
        "gdb_port disabled",
        "tcl_port disabled",
        "telnet_port disabled",
        // No expected ID: the file checks the ID itself (or not), and OpenOCD's own check at
        // start-up must not decide for it.
        "jtag newtap xmega cpu -irlen 4",
        "init",
        // A FREQUENCY statement settles the checks queued before it and sets the speed:
        // remote_bitbang has no speed to set, and OpenOCD would fail the file there where a
        // real adapter goes on at the new speed. The model takes TCK at any rate.
        "proc {adapter speed} args {}",
        std::string("svf -quiet ") + MarkerSvfName,
        format == FileFormat::Xsvf ? std::string("xsvf plain ") + PlayedXsvfName + " virt2 quiet"
                                   : std::string("svf -quiet ") + PlayedSvfName,
        "shutdown",
    };
    std::vector<std::string> command = {openocd, "-d1", "-l", OpenOcdLogName};
    for (const std::string &each : commands)
        command.insert(command.end(), {"-c", each});
    return command;
}

namespace {

std::string_view AfterPrefix(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix ? line.substr(prefix.size())
                                                   : std::string_view();
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The first mismatch and its values; OpenOCD repeats the first when it gives up.
void ReadMismatch(std::string_view body, std::optional<TdoMismatch> &mismatch, bool &value) {
    if (const std::string_view at = AfterPrefix(body, "tdo check error at line "); !at.empty()) {
        value = true;
        if (!mismatch)
            mismatch = TdoMismatch{
                static_cast<std::uint32_t>(std::strtoul(std::string(at).c_str(), nullptr, 10)),
                {},
                {},
                {}};
        return;
    }
    if (!mismatch)
        return;
    for (auto [name, field] :
         {std::pair{"READ = ", &mismatch->Read}, std::pair{"WANT = ", &mismatch->Want},
          std::pair{"MASK = ", &mismatch->Mask}}) {
        if (const std::string_view v = AfterPrefix(body, name); !v.empty()) {
            value = true;
            if (field->empty())
                *field = v;
        }
    }
}

// One line of the log while OpenOCD plays the user's XSVF file; false once it has ended. A
// mismatch is told in warnings first ("Bad value '01ef' captured during DR or IR scan:",
// " check_value: 0x0000", " check_mask: 0x01ff"), then where: "TDO mismatch, somewhere near
// offset N in xsvf file, aborting". A retried scan tells its values again.
bool ReadXsvfPlayLine(std::string_view line, std::string_view error, OpenOcdVerdict &verdict) {
    if (line == "XSVF file programmed successfully") {
        verdict.Succeeded = true;
        return false;
    }
    std::optional<TdoMismatch> &mismatch = verdict.Mismatch;
    const std::string_view warning = Trimmed(AfterPrefix(line, "Warn : "));
    if (const std::string_view bad = AfterPrefix(warning, "Bad value '"); !bad.empty()) {
        if (!mismatch)
            mismatch = TdoMismatch{0, "0x" + std::string(bad.substr(0, bad.find('\''))), {}, {}};
        return true;
    }
    for (auto [name, field] : {std::pair{"check_value: ", &TdoMismatch::Want},
                               std::pair{"check_mask: ", &TdoMismatch::Mask}}) {
        if (const std::string_view value = AfterPrefix(warning, name);
            !value.empty() && mismatch && ((*mismatch).*field).empty()) {
            (*mismatch).*field = value;
            return true;
        }
    }
    if (const std::string_view at = AfterPrefix(line, "TDO mismatch, somewhere near offset ");
        !at.empty()) {
        if (!mismatch)
            mismatch = TdoMismatch{};
        mismatch->Line =
            static_cast<std::uint32_t>(std::strtoul(std::string(at).c_str(), nullptr, 10));
        return false;
    }
    // "unsupported xsvf command (0x..) at offset N, aborting", "premature end of XSVF file
    // detected, aborting".
    if (line.ends_with(", aborting")) {
        verdict.Errors.push_back(Printable(line));
        return false;
    }
    if (!error.empty())
        verdict.Errors.push_back(Printable(Trimmed(error)));
    return true;
}

// One line of the log while OpenOCD plays the user's SVF file; false once it has ended.
bool ReadPlayLine(std::string_view line, std::string_view error, OpenOcdVerdict &verdict) {
    if (const std::string_view done = AfterPrefix(line, "svf file programmed successfully for ");
        !done.empty()) {
        verdict.Succeeded = true;
        verdict.Commands = std::strtoull(std::string(done).c_str(), nullptr, 10);
        return false;
    }
    if (line == "svf file programmed failed")
        return false;
    if (error.empty())
        return true;
    const std::string_view body = Trimmed(error);
    bool value = false;
    ReadMismatch(body, verdict.Mismatch, value);
    // After a mismatch, where its queue stood when it stopped: later than the line that
    // failed. Alone, it names the statement OpenOCD could not run.
    if (!value && (!verdict.Mismatch || AfterPrefix(body, "fail to run command at line ").empty()))
        verdict.Errors.push_back(Printable(body));
    return true;
}

} // namespace

OpenOcdVerdict ReadOpenOcdLog(std::string_view log, std::string_view fileName, FileFormat format) {
    OpenOcdVerdict verdict;
    const bool xsvf = format == FileFormat::Xsvf;
    const std::string fileLine = (xsvf ? "xsvf" : "svf") + std::string(" processing file: \"") +
                                 std::string(fileName) + "\"";
    bool inFile = false;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        if (end == std::string_view::npos)
            end = log.size();
        const std::string_view line = Trimmed(log.substr(start, end - start));
        start = end + 1;
        const std::string_view error = AfterPrefix(line, "Error: ");
        if (!verdict.LostModel && !AfterPrefix(error, "Error on socket ").empty())
            verdict.LostModel = Printable(Trimmed(error));
        if (line == fileLine)
            inFile = verdict.Played = true;
        else if (inFile)
            inFile =
                xsvf ? ReadXsvfPlayLine(line, error, verdict) : ReadPlayLine(line, error, verdict);
        else if (!error.empty())
            verdict.StartErrors.push_back(Printable(error));
    }
    return verdict;
}
