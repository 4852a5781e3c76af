// xmega-model run as a process, as tolvane-dryrun starts it: what it refuses to start from, and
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
};

class MemoryFileTest : public ModelTest, public ::testing::WithParamInterface<SizeCase> {};

// A file of another size is no image of that memory: the model says so and does not start.
TEST_P(MemoryFileTest, OfAnotherSizeIsRefused) {
    const SizeCase &c = GetParam();
    WriteFile(Work() / "memory.bin", std::string(c.Bytes, '\x5A'));
    std::vector<std::string> arguments = Start();
    arguments.insert(arguments.end(), {std::string(c.Option), (Work() / "memory.bin").string()});
    const ToolResult result = Run({arguments, "", "", XMEGA_MODEL, false, 20});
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
        SizeCase{"LockEmpty", protocol::LockOption, 0, 1}),
    [](const auto &info) { return info.param.Name; });

// The model started as a child, with nothing between it and the test.
class ModelProcess {
public:
    explicit ModelProcess(const std::vector<std::string> &arguments) {
        std::vector<std::string> command = {XMEGA_MODEL};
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

} // namespace
