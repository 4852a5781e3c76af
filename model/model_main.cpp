// xmega-model: serves one OpenOCD remote_bitbang connection on 127.0.0.1 with the model of
// a device of the table and writes what the device ended up holding.
#include "device.h"
#include "model/protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace protocol = model_protocol;

namespace {

constexpr const char *Usage =
    "usage: xmega-model --port-file FILE --dump DIR [--device NAME] [--flash FILE]\n"
    "                   [--eeprom FILE] [--fuses FILE] [--lock FILE] [--jtag-id N]\n"
    "                   [--nvm-key N] [--page-write-tck N] [--fuse-write-tck N]\n"
    "                   [--chip-erase-tck N] [--answer-delay-tck N] [--scan-log FILE]\n"
    "NAME is a device as tolvane -d names it (default xmega128a1); its JTAG ID is the one\n"
    "the device answers unless --jtag-id says otherwise. Memory files are raw binary of the\n"
    "memory's size on that device (for the xmega128a1: flash 0x22000, EEPROM 0x800; fuses 6,\n"
    "lock 1). DIR gets flash.bin, eeprom.bin, fuses.bin, lock.bin, events.txt, writes.txt and\n"
    "final.txt. The scan log gets a line for each DR scan as it ends.\n";

[[noreturn]] void Fail(const std::string &message) {
    std::cerr << "xmega-model: " << message << "\n";
    std::exit(2);
}

std::uint64_t Number(const std::string &text) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0) {
        Fail("not a number: " + text);
    }
    return value;
}

void LoadBinary(const std::string &name, std::span<std::uint8_t> memory) {
    std::ifstream in(name, std::ios::binary);
    in.read(reinterpret_cast<char *>(memory.data()), static_cast<std::streamsize>(memory.size()));
    if (!in || in.get() != std::char_traits<char>::eof()) {
        Fail(name + ": not a file of " + std::to_string(memory.size()) + " bytes");
    }
}

void SaveBinary(const std::string &name, std::span<const std::uint8_t> memory) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(memory.data()),
              static_cast<std::streamsize>(memory.size()));
    if (!out) {
        Fail("cannot write " + name);
    }
}

void SaveText(const std::string &name, const std::string &text) {
    std::ofstream out(name, std::ios::trunc);
    out << text;
    if (!out) {
        Fail("cannot write " + name);
    }
}

int Listen(const std::string &portFile) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // the system picks a free port, so plays can run side by side
    socklen_t length = sizeof address;
    if (server < 0 || bind(server, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(server, 1) != 0 ||
        getsockname(server, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        Fail(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
    }
    // Written under another name first so that a reader never sees half a number.
    const std::string partial = portFile + ".partial";
    SaveText(partial, std::to_string(ntohs(address.sin_port)) + "\n");
    if (std::rename(partial.c_str(), portFile.c_str()) != 0) {
        Fail("cannot write " + portFile);
    }
    return server;
}

// The requests read from the connection and not yet served; the reader thread fills it.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::string requests;
    bool closed = false;
};

// OpenOCD writes to the socket without blocking and gives the play up when it is full, and a
// long RUNTEST is a long stream of clock requests with no answer to wait for: this thread
// empties the socket as soon as anything arrives, however far behind the model is.
void Receive(int connection, Inbox &inbox) {
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const ssize_t got = read(connection, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        const std::lock_guard<std::mutex> hold(inbox.lock);
        if (got <= 0) {
            inbox.closed = true;
        } else {
            inbox.requests.append(buffer, 0, static_cast<std::size_t>(got));
        }
        inbox.arrived.notify_one();
        if (got <= 0) {
            return;
        }
    }
}

// A player gone without its quit request leaves answers that nobody reads: that ends the
// serving, not the model (no SIGPIPE), so the device is still written out.
bool SendAll(int connection, const std::string &replies) {
    for (std::size_t sent = 0; sent < replies.size();) {
        const ssize_t n =
            send(connection, replies.data() + sent, replies.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void Serve(int connection, xmega::Device &device) {
    Inbox inbox;
    std::thread reader(Receive, connection, std::ref(inbox));
    std::string requests;
    std::string replies;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(inbox.lock);
            inbox.arrived.wait(hold, [&] { return !inbox.requests.empty() || inbox.closed; });
            if (inbox.requests.empty()) {
                break;
            }
            requests.clear();
            requests.swap(inbox.requests);
        }
        replies.clear();
        const bool more = device.Serve(requests, replies);
        if (!SendAll(connection, replies) || !more) {
            break;
        }
    }
    // Ends a read the reader may still wait in.
    shutdown(connection, SHUT_RD);
    reader.join();
}

void Dump(const std::string &dir, const xmega::Device &device) {
    const auto file = [&](std::string_view name) { return dir + "/" + std::string(name); };
    const xmega::Memories &memories = device.memories();
    SaveBinary(file(protocol::FlashDump), memories.flash);
    SaveBinary(file(protocol::EepromDump), memories.eeprom);
    SaveBinary(file(protocol::FusesDump), memories.fuses);
    SaveBinary(file(protocol::LockDump), std::span(&memories.lock, 1));
    std::string events;
    for (const std::string &line : device.events().Lines()) {
        events += line + "\n";
    }
    SaveText(file(protocol::EventsDump), events);
    std::string writes;
    for (const std::string &line : device.Writes()) {
        writes += line + "\n";
    }
    SaveText(file(protocol::WritesDump), writes);
    const bool pdiConnected = device.Instruction() == xmega::PdicomInstruction;
    SaveText(file(protocol::FinalDump),
             std::string(device.InReset() ? protocol::ResetHeld : protocol::ResetReleased) + "\n" +
                 std::string(pdiConnected ? protocol::PdiConnected : protocol::PdiReleased) +
                 "\ntap " + xmega::TapStateName(device.State()) + "\ntck " +
                 std::to_string(device.TckCount()) + "\n");
}

} // namespace

int main(int argc, char **argv) {
    xmega::ModelConfig config;
    // Read after all the options: their sizes are the device's, wherever --device stands.
    std::string flashFile;
    std::string eepromFile;
    std::string fusesFile;
    std::string lockFile;
    std::string portFile;
    std::string dumpDir;
    std::string scanLogFile;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 == argc) {
            Fail("missing value after " + option + "\n" + Usage);
        }
        const std::string value = argv[++i];
        if (option == protocol::DeviceOption) {
            config.device = FindDevice(value);
            if (!config.device) {
                Fail("unknown device " + value + "; the devices: " + DeviceNameList());
            }
        } else if (option == protocol::PortFileOption) {
            portFile = value;
        } else if (option == protocol::DumpOption) {
            dumpDir = value;
        } else if (option == protocol::ScanLogOption) {
            scanLogFile = value;
        } else if (option == protocol::FlashOption) {
            flashFile = value;
        } else if (option == protocol::EepromOption) {
            eepromFile = value;
        } else if (option == protocol::FusesOption) {
            fusesFile = value;
        } else if (option == protocol::LockOption) {
            lockFile = value;
        } else if (option == protocol::JtagIdOption.Name) {
            config.jtagId = static_cast<std::uint32_t>(Number(value));
        } else if (option == protocol::NvmKeyOption.Name) {
            config.nvmKey = Number(value);
        } else if (option == protocol::PageWriteTckOption.Name) {
            config.timing.pageWriteTck = Number(value);
        } else if (option == protocol::FuseWriteTckOption.Name) {
            config.timing.fuseWriteTck = Number(value);
        } else if (option == protocol::ChipEraseTckOption.Name) {
            config.timing.chipEraseTck = Number(value);
        } else if (option == protocol::AnswerDelayTckOption.Name) {
            config.answerDelayTck = Number(value);
        } else {
            Fail("unknown option " + option + "\n" + Usage);
        }
    }
    if (portFile.empty() || dumpDir.empty()) {
        Fail(Usage);
    }
    auto memories = std::make_unique<xmega::Memories>(xmega::DefaultMemories(*config.device));
    const auto load = [](const std::string &name, std::span<std::uint8_t> memory) {
        if (!name.empty()) {
            LoadBinary(name, memory);
        }
    };
    load(flashFile, memories->flash);
    load(eepromFile, memories->eeprom);
    load(fusesFile, memories->fuses);
    load(lockFile, std::span(&memories->lock, 1));
    auto device = std::make_unique<xmega::Device>(config, *memories);
    std::ofstream scanLog;
    if (!scanLogFile.empty()) {
        scanLog.open(scanLogFile, std::ios::trunc);
        if (!scanLog) {
            Fail("cannot write " + scanLogFile);
        }
        device->LogScans(scanLog);
    }
    const int server = Listen(portFile);
    const int connection = accept(server, nullptr, nullptr);
    if (connection < 0) {
        Fail(std::string("accept: ") + std::strerror(errno));
    }
    close(server);
    // OpenOCD waits for the answers to each batch: never hold them back.
    const int noDelay = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    Serve(connection, *device);
    close(connection);
    scanLog.close();
    if (!scanLogFile.empty() && !scanLog) {
        Fail("cannot write " + scanLogFile);
    }
    Dump(dumpDir, *device);
    return 0;
}
