/*
 * Starts a dbus-daemon of its own on a fresh socket under the test home and reads back the address
 * it prints. Connections to it are named and remembered, so the destructor can drop them before it
 * stops the daemon and removes the socket. A failed start kills and reaps the daemon and throws.
 */
#include "Support/PrivateSessionBus.h"

#include "Support/TestEnvironment.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace lorvane::testing {

namespace {

std::filesystem::path freshSocketPath() {
    static std::atomic<int> counter{0};
    // The pid and a counter together keep sockets apart, both for buses in one process and for
    // test processes running side by side.
    return testHome() / ("bus-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

platform::ChildProcess startDaemon(const std::filesystem::path& socket, int outputDescriptor) {
    platform::ChildProcessOptions options;
    options.executable = "/usr/bin/dbus-daemon";
    // With --nofork the daemon stays this process's own child, so kill and wait reach it.
    // --print-address=1 writes the address to its standard output, which is the pipe.
    options.arguments = {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string(),
                         "--print-address=1"};
    options.input = platform::ChildStream::discard;
    options.output = platform::ChildStream::descriptor;
    options.descriptor = outputDescriptor;
    options.errors = platform::ChildStream::inherit;
    return platform::ChildProcess::start(options);
}

// The first line the daemon writes, without its line break; empty when none
// comes within the time allowed or the daemon closes its output first.
std::string readFirstLine(int descriptor, std::chrono::milliseconds allowed) {
    const auto deadline = std::chrono::steady_clock::now() + allowed;
    std::string line;
    // Reads until a newline arrives. Each poll gets only the time left before the deadline.
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd ready{descriptor, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        // A signal interrupts the poll or read, and the loop simply tries again.
        if (polled < 0 && errno == EINTR) continue;
        // A timeout or poll error gives an empty line.
        if (polled <= 0) return {};
        char buffer[256];
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // End of file before any newline gives an empty line.
        if (count <= 0) return {};
        line.append(buffer, static_cast<size_t>(count));
    }
    // Anything after the first newline is dropped.
    return line.substr(0, line.find('\n'));
}

class Pipe {
public:
    Pipe() {
        // Close-on-exec keeps both ends from being inherited by other programs this process
        // starts.
        if (::pipe2(ends_, O_CLOEXEC) != 0) throw std::runtime_error("the private session bus: no pipe");
    }
    ~Pipe() {
        closeWriteEnd();
        if (ends_[0] >= 0) ::close(ends_[0]);
    }
    int readEnd() const { return ends_[0]; }
    int writeEnd() const { return ends_[1]; }
    void closeWriteEnd() {
        if (ends_[1] >= 0) ::close(ends_[1]);
        ends_[1] = -1;
    }

private:
    int ends_[2] = {-1, -1};
};

platform::ChildProcess startDaemonReadingAddress(const std::filesystem::path& socket, std::string& address) {
    Pipe output;
    platform::ChildProcess daemon = startDaemon(socket, output.writeEnd());
    // Closing the parent's copy of the write end lets the read see end of file if the daemon
    // exits, instead of waiting out the ten seconds.
    output.closeWriteEnd();
    address = readFirstLine(output.readEnd(), std::chrono::seconds(10));
    if (address.empty()) {
        ::kill(daemon.pid(), SIGKILL);
        daemon.wait();
        throw std::runtime_error("the private session bus did not start");
    }
    return daemon;
}

}  // namespace

// Members are built in declaration order, and address_ must be built before daemon_'s initializer
// writes into it.
PrivateSessionBus::PrivateSessionBus()
    : socket_(freshSocketPath()), address_(), daemon_(startDaemonReadingAddress(socket_, address_)) {}

PrivateSessionBus::~PrivateSessionBus() {
    // Connections are dropped while the daemon is still running.
    for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
    ::kill(daemon_.pid(), SIGTERM);
    // Reaps the daemon after SIGTERM, so the socket is removed only once it has stopped.
    daemon_.wait();
    std::error_code ignored;
    std::filesystem::remove(socket_, ignored);
}

QDBusConnection PrivateSessionBus::connect(const QString& name) {
    // Remembers the name, so the destructor disconnects it.
    connections_.append(name);
    return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
}

// A socket path under the test home that this code never creates.
std::string PrivateSessionBus::noBusAddress() { return "unix:path=" + (testHome() / "no-session-bus").string(); }

}  // namespace lorvane::testing
