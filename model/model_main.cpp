// avr-model: serves one OpenOCD remote_bitbang connection on 127.0.0.1 with the model of
// a device of the table, an XMEGA or a megaAVR, and writes what the device ended up holding.
#include "megaavr.h"
#include "tap.h"
#include "xmega.h"

#include "model/protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace protocol = model_protocol;

namespace {

struct NumberSetting;

// What the command line asks for. The numbers and the memory files are taken once all of it is
// read: which of them apply, and the files' sizes, are the device's, wherever --device stands.
struct Settings {
    const DeviceParams *Device = &Xmega128A1;
    std::vector<std::pair<const NumberSetting *, std::uint64_t>> Numbers;
    megaavr::PageRegisters PageForm = megaavr::PageRegisters::DataByte;
    std::string PortFile;
    std::string DumpFolder;
    std::string ScanLog;
    std::string FlashFile;
    std::string EepromFile;
    std::string FusesFile;
    std::string LockFile;
    std::string UserSignatureFile;
};

struct PathOption {
    std::string_view Name;
    std::string Settings::*Path;
    std::string_view Value; // as the usage names it
    bool Required;
};

constexpr PathOption PathOptions[] = {
    {protocol::PortFileOption, &Settings::PortFile, "FILE", true},
    {protocol::DumpOption, &Settings::DumpFolder, "DIR", true},
    {protocol::FlashOption, &Settings::FlashFile, "FILE", false},
    {protocol::EepromOption, &Settings::EepromFile, "FILE", false},
    {protocol::FusesOption, &Settings::FusesFile, "FILE", false},
    {protocol::LockOption, &Settings::LockFile, "FILE", false},
    {protocol::UserSignatureOption, &Settings::UserSignatureFile, "FILE", false},
    {protocol::ScanLogOption, &Settings::ScanLog, "FILE", false},
};

// What a number sets in the model of each kind of part; null where that kind has nothing it
// could set.
struct NumberSetting {
    const protocol::NumberOption &Option;
    void (*SetXmega)(xmega::XmegaConfig &config, std::uint64_t value);
    void (*SetMegaAvr)(megaavr::Config &config, std::uint64_t value);
};

constexpr NumberSetting NumberSettings[] = {
    {protocol::JtagIdOption,
     [](xmega::XmegaConfig &c, std::uint64_t v) { c.JtagId = static_cast<std::uint32_t>(v); },
     [](megaavr::Config &c, std::uint64_t v) { c.JtagId = static_cast<std::uint32_t>(v); }},
    {protocol::NvmKeyOption, [](xmega::XmegaConfig &c, std::uint64_t v) { c.NvmKey = v; }, nullptr},
    {protocol::PageWriteTckOption,
     [](xmega::XmegaConfig &c, std::uint64_t v) { c.Timing.PageWriteTck = v; },
     [](megaavr::Config &c, std::uint64_t v) { c.Times.FlashPageTck = v; }},
    {protocol::EepromWriteTckOption, nullptr,
     [](megaavr::Config &c, std::uint64_t v) { c.Times.EepromPageTck = v; }},
    {protocol::FuseWriteTckOption,
     [](xmega::XmegaConfig &c, std::uint64_t v) { c.Timing.FuseWriteTck = v; },
     [](megaavr::Config &c, std::uint64_t v) { c.Times.FuseTck = v; }},
    {protocol::ChipEraseTckOption,
     [](xmega::XmegaConfig &c, std::uint64_t v) { c.Timing.ChipEraseTck = v; },
     [](megaavr::Config &c, std::uint64_t v) { c.Times.ChipEraseTck = v; }},
    {protocol::AnswerDelayTckOption,
     [](xmega::XmegaConfig &c, std::uint64_t v) { c.AnswerDelayTck = v; }, nullptr},
};

// The two readings of a megaAVR's page registers, as --page-registers names them.
struct PageForm {
    std::string_view Name;
    // Read through the iterator that find gives, which cppcheck does not follow.
    // cppcheck-suppress unusedStructMember
    megaavr::PageRegisters Form;
};

constexpr PageForm PageForms[] = {
    {protocol::DataBytePageRegisters, megaavr::PageRegisters::DataByte},
    {protocol::PageLongPageRegisters, megaavr::PageRegisters::PageLong},
};

// The options, from the tables, wrapped as a terminal shows them.
std::string Usage() {
    constexpr std::string_view Start = "usage: avr-model";
    std::string usage(Start);
    std::size_t lineStart = 0;
    const auto add = [&](std::string_view name, std::string_view value, bool required) {
        if (usage.size() - lineStart + name.size() + value.size() + 4 > 92) {
            lineStart = usage.size() + 1;
            usage.append("\n").append(Start.size(), ' ');
        }
        usage.append(required ? " " : " [").append(name).append(" ").append(value);
        if (!required)
            usage.append("]");
    };
    for (const PathOption &option : PathOptions)
        add(option.Name, option.Value, option.Required);
    add(protocol::DeviceOption, "NAME", false);
    for (const NumberSetting &setting : NumberSettings)
        add(setting.Option.Name, "N", false);
    add(protocol::PageRegistersOption, "FORM", false);
    usage.append("\nNAME is a device of tolvane's table (default ")
        .append(Xmega128A1.Name)
        .append(
            "); it answers with its own JTAG ID\n"
            "unless told otherwise. N is decimal; a megaAVR has no NVM key and no answer delay,\n"
            "an XMEGA no EEPROM write time of its own. FORM is a megaAVR's reading of its page\n"
            "registers, ")
        .append(protocol::DataBytePageRegisters)
        .append(" (default) or ")
        .append(protocol::PageLongPageRegisters)
        .append(
            ". The memory files are raw binary of the\n"
            "memory's size on that device. When the connection ends, DIR gets what the device\n"
            "holds and what the play did; the scan log gets a line for each DR scan as it ends.\n");
    return usage;
}

// Decimal digits alone, as the dry run writes them, and no larger than `most`.
bool ReadNumber(std::string_view text, std::uint64_t most, std::uint64_t &value) {
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && problem == std::errc() && end == text.data() + text.size() &&
           value <= most;
}

bool SetOption(const std::string &name, const std::string &value, Settings &settings,
               std::string &error) {
    if (const auto path = std::ranges::find(PathOptions, name, &PathOption::Name);
        path != std::end(PathOptions)) {
        settings.*path->Path = value;
        return true;
    }
    if (const auto number = std::ranges::find(NumberSettings, name,
                                              [](const NumberSetting &s) { return s.Option.Name; });
        number != std::end(NumberSettings)) {
        std::uint64_t read = 0;
        if (!ReadNumber(value, number->Option.Most, read)) {
            error = "bad value for " + name + ": " + value;
            return false;
        }
        settings.Numbers.emplace_back(&*number, read);
        return true;
    }
    if (name == protocol::DeviceOption) {
        settings.Device = FindDevice(value);
        if (!settings.Device)
            error = "unknown device " + value + "; the devices: " + DeviceNameList();
        return settings.Device != nullptr;
    }
    if (name == protocol::PageRegistersOption) {
        const auto form = std::ranges::find(PageForms, value, &PageForm::Name);
        if (form == std::end(PageForms)) {
            error = "bad value for " + name + ": " + value;
            return false;
        }
        settings.PageForm = form->Form;
        return true;
    }
    error = "unknown option " + name + "\n" + Usage();
    return false;
}

bool ParseArguments(int argc, char **argv, Settings &settings, std::string &error) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 == argc) {
            error = "missing value after " + std::string(argv[i]) + "\n" + Usage();
            return false;
        }
        if (!SetOption(argv[i], argv[i + 1], settings, error))
            return false;
    }
    const auto missing = [&](const PathOption &option) {
        return option.Required && (settings.*option.Path).empty();
    };
    if (std::ranges::any_of(PathOptions, missing)) {
        error = Usage();
        return false;
    }
    return true;
}

// A memory file must be the memory to the byte: one of another size is some other file.
bool LoadBinary(const std::string &name, std::span<std::uint8_t> memory, std::string &error) {
    if (name.empty())
        return true;
    std::ifstream in(name, std::ios::binary);
    in.read(reinterpret_cast<char *>(memory.data()), static_cast<std::streamsize>(memory.size()));
    if (!in || in.get() != std::char_traits<char>::eof()) {
        error = name + ": not a file of " + std::to_string(memory.size()) + " bytes";
        return false;
    }
    return true;
}

// The memories the files give, as either kind of part holds them: as many fuse bytes as the
// device has, and no user signature row on a megaAVR.
struct MemorySpans {
    std::span<std::uint8_t> Flash;
    std::span<std::uint8_t> Eeprom;
    std::span<std::uint8_t> Fuses;
    std::span<std::uint8_t> Lock;
    std::span<std::uint8_t> UserSignature;
};

bool LoadMemories(const Settings &settings, const MemorySpans &memories, std::string &error) {
    return LoadBinary(settings.FlashFile, memories.Flash, error) &&
           LoadBinary(settings.EepromFile, memories.Eeprom, error) &&
           LoadBinary(settings.FusesFile, memories.Fuses, error) &&
           LoadBinary(settings.LockFile, memories.Lock, error) &&
           LoadBinary(settings.UserSignatureFile, memories.UserSignature, error);
}

// The config of the device's kind with the numbers given; false for a number it has nothing to
// set with.
template <typename Config>
bool Configure(const Settings &settings, void (*NumberSetting::*set)(Config &, std::uint64_t),
               Config &config, std::string &error) {
    for (const auto &[setting, value] : settings.Numbers) {
        if (!(setting->*set)) {
            error = std::string(setting->Option.Name) + " does not apply to the " +
                    std::string(settings.Device->Name);
            return false;
        }
        (setting->*set)(config, value);
    }
    return true;
}

// The part the settings ask for, holding the memory files' contents; null when they cannot be
// had.
std::unique_ptr<model::Part> MakePart(const Settings &settings, model::EventLog &events,
                                      std::string &error) {
    const DeviceParams &device = *settings.Device;
    if (device.Interface == Protocol::Pdi) {
        xmega::XmegaConfig config;
        config.Device = &device;
        xmega::Memories memories = xmega::DefaultMemories(device);
        if (!Configure(settings, &NumberSetting::SetXmega, config, error) ||
            !LoadMemories(settings,
                          {memories.Flash,
                           memories.Eeprom,
                           memories.Fuses,
                           {&memories.Lock, 1},
                           memories.UserSignature},
                          error))
            return nullptr;
        return std::make_unique<xmega::XmegaPart>(config, std::move(memories), events);
    }
    megaavr::Config config{.Device = &device, .JtagId = {}, .PageForm = settings.PageForm};
    megaavr::Memories memories = megaavr::DefaultMemories(device);
    if (!Configure(settings, &NumberSetting::SetMegaAvr, config, error) ||
        !LoadMemories(settings,
                      {memories.Flash,
                       memories.Eeprom,
                       std::span(memories.Fuses).first(device.FuseBytes),
                       {&memories.Lock, 1},
                       {}},
                      error))
        return nullptr;
    return std::make_unique<megaavr::Part>(config, memories, events);
}

bool SaveFile(const std::string &name, std::string_view bytes, std::string &error) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        error = "cannot write " + name;
    return static_cast<bool>(out);
}

// The port goes to `portFile` under another name first, so that a reader never sees half a
// number.
bool Listen(const std::string &portFile, int &server, std::string &error) {
    server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // the system picks a free port, so plays can run side by side
    socklen_t length = sizeof address;
    if (server < 0 || bind(server, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(server, 1) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
        return false;
    }
    const std::string partial = portFile + ".partial";
    if (!SaveFile(partial, std::to_string(ntohs(address.sin_port)) + "\n", error))
        return false;
    if (std::rename(partial.c_str(), portFile.c_str()) != 0) {
        error = "cannot write " + portFile;
        return false;
    }
    return true;
}

// The requests read from the connection and not yet served; the reader thread fills it.
struct Inbox {
    std::mutex Lock;
    std::condition_variable Arrived;
    std::string Requests;
    bool Closed = false;
};

// OpenOCD writes to the socket without blocking and gives the play up when it is full, and a
// long RUNTEST is a long stream of clock requests with no answer to wait for: this thread
// empties the socket as soon as anything arrives, however far behind the model is.
void Receive(int connection, Inbox &inbox) {
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const ssize_t got = read(connection, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        const std::lock_guard<std::mutex> hold(inbox.Lock);
        if (got <= 0)
            inbox.Closed = true;
        else
            inbox.Requests.append(buffer, 0, static_cast<std::size_t>(got));
        inbox.Arrived.notify_one();
        if (got <= 0)
            return;
    }
}

// A player gone without its quit request leaves answers that nobody reads: that ends the
// serving, not the model (no SIGPIPE), so the device is still written out.
bool SendAll(int connection, const std::string &replies) {
    for (std::size_t sent = 0; sent < replies.size();) {
        const ssize_t n =
            send(connection, replies.data() + sent, replies.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void Serve(int connection, model::Tap &tap) {
    Inbox inbox;
    std::thread reader(Receive, connection, std::ref(inbox));
    std::string requests;
    std::string replies;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(inbox.Lock);
            inbox.Arrived.wait(hold, [&] { return !inbox.Requests.empty() || inbox.Closed; });
            if (inbox.Requests.empty())
                break;
            requests.clear();
            requests.swap(inbox.Requests);
        }
        replies.clear();
        const bool more = tap.Serve(requests, replies);
        if (!SendAll(connection, replies) || !more)
            break;
    }
    // Ends a read the reader may still wait in.
    shutdown(connection, SHUT_RD);
    reader.join();
}

// One connection, the only one the play makes.
bool ServeOne(int server, model::Tap &tap, std::string &error) {
    const int connection = accept(server, nullptr, nullptr);
    if (connection < 0) {
        error = std::string("accept: ") + std::strerror(errno);
        return false;
    }
    close(server);
    // OpenOCD waits for the answers to each batch: never hold them back.
    const int noDelay = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    Serve(connection, tap);
    close(connection);
    return true;
}

bool Dump(const std::string &folder, const model::Part &part, const model::Tap &tap,
          const model::EventLog &events, std::string &error) {
    const auto save = [&](std::string_view name, std::string_view bytes) {
        return SaveFile(folder + "/" + std::string(name), bytes, error);
    };
    for (const model::DumpFile &file : part.Contents())
        if (!save(file.Name, file.Bytes))
            return false;
    std::vector<std::string> final = part.FinalState(tap.Instruction());
    final.push_back("tap " + std::string(model::TapStateName(tap.State())));
    final.push_back("tck " + std::to_string(tap.TckCount()));
    return save(protocol::EventsDump, model::TextOf(events.Lines())) &&
           save(protocol::FinalDump, model::TextOf(final));
}

// The scan log, when one is asked for: open before the play, closed and checked after it.
bool OpenScanLog(const std::string &name, std::ofstream &log, std::string &error) {
    if (name.empty())
        return true;
    log.open(name, std::ios::trunc);
    if (!log)
        error = "cannot write " + name;
    return static_cast<bool>(log);
}

bool CloseScanLog(const std::string &name, std::ofstream &log, std::string &error) {
    if (name.empty())
        return true;
    log.close();
    if (!log)
        error = "cannot write " + name;
    return static_cast<bool>(log);
}

// The whole life of the model; false with the reason in `error` when it could not do its part.
bool RunModel(int argc, char **argv, std::string &error) {
    Settings settings;
    if (!ParseArguments(argc, argv, settings, error))
        return false;
    model::EventLog events;
    const std::unique_ptr<model::Part> part = MakePart(settings, events, error);
    if (!part)
        return false;
    model::Tap tap(*part, events);
    std::ofstream scanLog;
    if (!OpenScanLog(settings.ScanLog, scanLog, error))
        return false;
    if (scanLog.is_open())
        tap.LogScans(scanLog);
    int server = -1;
    return Listen(settings.PortFile, server, error) && ServeOne(server, tap, error) &&
           CloseScanLog(settings.ScanLog, scanLog, error) &&
           Dump(settings.DumpFolder, *part, tap, events, error);
}

} // namespace

int main(int argc, char **argv) {
    std::string error;
    if (RunModel(argc, argv, error))
        return 0;
    std::cerr << "avr-model: " << error << "\n";
    return 2;
}
