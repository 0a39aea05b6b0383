// Two real processes on the offscreen platform: a second start hands its
// recordings to the running instance over the per-user socket and ends.
#include "LorvaneShare/HandoffClient.h"
#include "LorvaneShare/HandoffSocket.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Files/Folders.h"
#include "ProgramRun.h"
#include "Support/TestEnvironment.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

using namespace std::chrono_literals;

const std::map<std::string, std::optional<std::string>> offscreen = {{"QT_QPA_PLATFORM", "offscreen"}};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// A port on 127.0.0.1 that takes connections and never answers: the model
// registry of an instance that keeps its queued items waiting for the engine.
class SilentPort {
public:
    SilentPort() {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(descriptor_, 16) != 0 ||
            ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(descriptor_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int descriptor_ = -1;
    int port_ = 0;
};

class SingleInstance : public ::testing::Test {
protected:
    SingleInstance() {
        // Nothing leaves the machine, and the first instance starts without its window.
        platform::UserDefaults defaults("com.quarnesh.lorvane", platform::folders::defaults());
        defaults.set("modelRegistryURL", registry.url());
        defaults.set("automaticUpdateChecks", false);
        defaults.set("telegramEnabled", false);
        defaults.set("openWindowAtLaunch", false);
    }

    // Starts an instance and waits until it answers on the socket.
    std::unique_ptr<RunningProgram> startInstance() {
        auto program = std::make_unique<RunningProgram>(ProgramInput{{}, std::nullopt, offscreen});
        EXPECT_TRUE(waitFor([&] { return share::listenerAnswers(socket); })) << "no instance listens on " << socket;
        return program;
    }

    SilentPort registry;
    const std::filesystem::path socket = share::handoffSocketPath();
};

TEST_F(SingleInstance, ASecondStartHandsItsRecordingsToTheRunningInstanceAndEnds) {
    const TemporaryFolder files;
    writeFile(files / "a.m4a", "");
    writeFile(files / "notes.txt", "просто текст");
    const auto first = startInstance();

    const ProgramRun second =
        runProgram({{(files / "a.m4a").string(), (files / "notes.txt").string(), (files / "missing.wav").string()},
                    std::nullopt,
                    offscreen});

    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.output, "");
    EXPECT_EQ(second.errors, "");
    // The first instance queued only the recording, as a local item.
    const std::filesystem::path state = platform::folders::applicationSupport() / "queue.json";
    std::string stored;
    EXPECT_TRUE(waitFor([&] {
        std::error_code error;
        if (!std::filesystem::exists(state, error)) return false;
        stored = readFile(state);
        return stored.find((files / "a.m4a").string()) != std::string::npos;
    })) << stored;
    EXPECT_EQ(stored.find("notes.txt"), std::string::npos);
    EXPECT_NE(stored.find("\"local\""), std::string::npos) << stored;
    EXPECT_TRUE(first->isRunning());
}

TEST_F(SingleInstance, AKilledInstancesSocketIsTakenOverByTheNextStart) {
    auto first = startInstance();
    first->kill();
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
    ASSERT_FALSE(share::listenerAnswers(socket));

    const auto second = startInstance();
    // A start without files now asks the new instance to show itself, and ends.
    const ProgramRun third = runProgram({{}, std::nullopt, offscreen});
    EXPECT_EQ(third.status, 0);
    EXPECT_EQ(third.errors, "");
    EXPECT_TRUE(second->isRunning());
}

}  // namespace
}  // namespace lorvane::testing
