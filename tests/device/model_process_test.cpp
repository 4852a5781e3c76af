// avr-model run as a process, as tolvane-dryrun starts it: what it refuses to start from, and
// how it ends when the player goes away.
#include "model/protocol.h"
#include "tool.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::PrintTo;
namespace fs = std::filesystem;
namespace protocol = model_protocol;

// The xmega128a1's memories, as the model's files hold them.
constexpr std::size_t FlashBytes = 0x22000;
constexpr std::size_t EepromBytes = 0x800;

class ModelTest : public ToolTest {
protected:
    std::vector<std::string> Start() const {
        return {std::string(protocol::PortFileOption), (Work() / "port").string(),
                std::string(protocol::DumpOption), Work().string()};
    }
};

struct SizeCase {
    std::string Name;
    std::string_view Option;
    std::size_t Bytes;
    std::size_t Expected;
    std::string Device = ""; // the xmega128a1 when none
};

class MemoryFileTest : public ModelTest, public ::testing::WithParamInterface<SizeCase> {};

// A file of another size is no image of that memory: the model says so and does not start.
TEST_P(MemoryFileTest, OfAnotherSizeIsRefused) {
    const SizeCase &c = GetParam();
    WriteFile(Work() / "memory.bin", std::string(c.Bytes, '\x5A'));
    std::vector<std::string> arguments = Start();
    arguments.insert(arguments.end(), {std::string(c.Option), (Work() / "memory.bin").string()});
    if (!c.Device.empty())
        arguments.insert(arguments.end(), {std::string(protocol::DeviceOption), c.Device});
    const ToolResult result = Run({arguments, "", "", MODEL_PATH, false, 20});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE(
        result.Stderr.find("memory.bin: not a file of " + std::to_string(c.Expected) + " bytes"),
        std::string::npos)
        << result.Stderr;
    EXPECT_FALSE(fs::exists(Work() / "port"));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MemoryFileTest,
    ::testing::Values(
        SizeCase{"FlashSevenTooLong", protocol::FlashOption, FlashBytes + 7, FlashBytes},
        SizeCase{"FlashOneShort", protocol::FlashOption, FlashBytes - 1, FlashBytes},
        SizeCase{"EepromSevenTooLong", protocol::EepromOption, EepromBytes + 7, EepromBytes},
        SizeCase{"FusesSevenTooLong", protocol::FusesOption, 6 + 7, 6},
        SizeCase{"LockSevenTooLong", protocol::LockOption, 1 + 7, 1},
        SizeCase{"LockEmpty", protocol::LockOption, 0, 1},
        // A megaAVR's memories are its own, its fuses two or three bytes.
        SizeCase{"MegaAvrFuses", protocol::FusesOption, 6, 3, "atmega128"},
        SizeCase{"TwoFuses", protocol::FusesOption, 3, 2, "atmega16"},
        SizeCase{"MegaAvrFlash", protocol::FlashOption, FlashBytes, 0x40000, "atmega2560"},
        SizeCase{"MegaAvrEeprom", protocol::EepromOption, EepromBytes, 0x400, "atmega32u4"}),
    [](const auto &info) { return info.param.Name; });

struct RefusalCase {
    std::string Name;
    std::vector<std::string> Arguments; // after the port file and the dump folder
    std::string Message;
};

class RefusalTest : public ModelTest, public ::testing::WithParamInterface<RefusalCase> {};

// A number that the device's kind has nothing to set with, or a form of page registers that
// does not exist, is refused rather than ignored.
TEST_P(RefusalTest, SaysWhatAndDoesNotStart) {
    const RefusalCase &c = GetParam();
    std::vector<std::string> arguments = Start();
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    const ToolResult result = Run({arguments, "", "", MODEL_PATH, false, 20});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE(result.Stderr.find(c.Message), std::string::npos) << result.Stderr;
    EXPECT_FALSE(fs::exists(Work() / "port"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, RefusalTest,
    ::testing::Values(RefusalCase{"NvmKeyOfAMegaAvr",
                                  {"--nvm-key", "1", "--device", "atmega128"},
                                  "--nvm-key does not apply to the atmega128"},
                      RefusalCase{"AnswerDelayOfAMegaAvr",
                                  {"--device", "at90can128", "--answer-delay-tck", "5"},
                                  "--answer-delay-tck does not apply to the at90can128"},
                      RefusalCase{"EepromTimeOfAnXmega",
                                  {"--eeprom-write-tck", "5"},
                                  "--eeprom-write-tck does not apply to the xmega128a1"},
                      RefusalCase{"UnknownPageRegisters",
                                  {"--device", "atmega16", "--page-registers", "page"},
                                  "bad value for --page-registers: page"},
                      RefusalCase{"UnknownDeviceListsTheXmegas",
                                  {"--device", "atmega8"},
                                  "the devices: xmega64a1, xmega64a1u, "},
                      RefusalCase{"UnknownDeviceListsTheMegaAvrs",
                                  {"--device", "atmega8"},
                                  ", atmega16, atmega16a, "}),
    [](const auto &info) { return info.param.Name; });

// The model started as a child, with nothing between it and the test.
class ModelProcess {
public:
    explicit ModelProcess(const std::vector<std::string> &arguments) {
        std::vector<std::string> command = {MODEL_PATH};
        command.insert(command.end(), arguments.begin(), arguments.end());
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char *> argv;
            for (std::string &argument : command)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ModelProcess(const ModelProcess &) = delete;
    ModelProcess &operator=(const ModelProcess &) = delete;
    ~ModelProcess() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Its wait status once it has ended within `limit`; -1 when it still runs.
    int WaitForEnd(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

// The port the model listens on, once it has written it.
int PortOf(const fs::path &portFile) {
    for (int tries = 0; tries < 1000 && !fs::exists(portFile); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::stoi(ReadFile(portFile));
}

int Connect(int port) {
    const int connection = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    return connection;
}

struct GoneCase {
    std::string Name;
    std::string Requests; // remote_bitbang requests sent before the player goes
    bool Reset;           // it goes with a reset rather than a close
};

class PlayerGoneTest : public ModelTest, public ::testing::WithParamInterface<GoneCase> {};

// A player that dies never sends its quit request: the model ends all the same, and says what
// the device held, however many answers were still on their way.
TEST_P(PlayerGoneTest, ModelEndsAndWritesWhatTheDeviceHolds) {
    const GoneCase &c = GetParam();
    ModelProcess model(Start());
    const int connection = Connect(PortOf(Work() / "port"));
    ASSERT_EQ(write(connection, c.Requests.data(), c.Requests.size()),
              static_cast<ssize_t>(c.Requests.size()));
    if (c.Reset) {
        const linger abort{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(connection);
    const int status = model.WaitForEnd(std::chrono::seconds(20));
    ASSERT_NE(status, -1) << "the model still runs";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(Work() / protocol::FinalDump).substr(0, protocol::ResetReleased.size()),
              protocol::ResetReleased);
    EXPECT_EQ(fs::file_size(Work() / protocol::FlashDump), FlashBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PlayerGoneTest,
    ::testing::Values(GoneCase{"ClockOnly",
                               "0246"
                               "0246",
                               false},
                      GoneCase{"AnswersUnread", std::string(1 << 18, 'R'), false},
                      GoneCase{"ConnectionReset", "0246" + std::string(1 << 16, 'R'), true}),
    [](const auto &info) { return info.param.Name; });

// One remote_bitbang TCK cycle, TDO read before the rising edge.
std::string Clock(bool tms, bool tdi = false) {
    const char pins = static_cast<char>('0' + (tms << 1 | tdi));
    return {pins, 'R', static_cast<char>(pins | 4)};
}

// A megaAVR named by --device answers with its own JTAG ID, and its dump holds its memories:
// the ATmega16's two fuse bytes.
TEST_F(ModelTest, ServesTheMegaAvrThatDeviceNames) {
    std::vector<std::string> arguments = Start();
    arguments.insert(arguments.end(), {std::string(protocol::DeviceOption), "atmega16"});
    ModelProcess model(arguments);
    const int connection = Connect(PortOf(Work() / "port"));
    // From Test-Logic-Reset to Shift-DR, the 32 bits of IDCODE, back to Run-Test/Idle.
    std::string requests = Clock(false) + Clock(true) + Clock(false) + Clock(false);
    for (int bit = 0; bit < 32; ++bit)
        requests += Clock(bit == 31);
    requests += Clock(true) + Clock(false) + "Q";
    ASSERT_EQ(write(connection, requests.data(), requests.size()),
              static_cast<ssize_t>(requests.size()));
    std::string replies;
    char buffer[256];
    for (ssize_t got; (got = read(connection, buffer, sizeof buffer)) > 0;)
        replies.append(buffer, static_cast<std::size_t>(got));
    close(connection);
    ASSERT_EQ(replies.size(), 38u);
    std::uint32_t id = 0;
    for (int bit = 0; bit < 32; ++bit)
        id |= std::uint32_t{replies[static_cast<std::size_t>(4 + bit)] == '1'} << bit;
    EXPECT_EQ(id, 0x0940303Fu);

    const int status = model.WaitForEnd(std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(Work() / protocol::FusesDump), "\xFF\xBF");
    EXPECT_EQ(fs::file_size(Work() / protocol::FlashDump), 0x4000u);
    EXPECT_TRUE(ReadFile(Work() / protocol::FinalDump)
                    .starts_with(std::string(protocol::ResetReleased) + "\n" +
                                 std::string(protocol::ProgrammingDisabled) + "\n"));
}

} // namespace
