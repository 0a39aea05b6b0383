// A stand-in for the program that the share program starts: it writes its pid
// to "$LORVANE_STUB_RECORD.started", then (unless LORVANE_STUB_ANSWER is
// "silent", when it only waits a while) listens on the hand-off socket, taking
// over a stale socket file, and says so in "$LORVANE_STUB_RECORD.listening";
// it takes one connection, stops listening, writes the first line it receives
// to $LORVANE_STUB_RECORD and answers it {"ok":true}, or {"ok":false} when
// LORVANE_STUB_ANSWER is "refuse". Once its answer has arrived, nothing
// listens on the socket any more.
#include "LorvaneShare/HandoffMessage.h"
#include "LorvaneShare/HandoffSocket.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

int main() {
    const char* record = std::getenv("LORVANE_STUB_RECORD");
    const char* answerSetting = std::getenv("LORVANE_STUB_ANSWER");
    if (!record) return 2;
    const std::string answer = answerSetting ? answerSetting : "ok";
    std::ofstream(std::string(record) + ".started") << ::getpid() << "\n";
    if (answer == "silent") {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        return 0;
    }
    const std::filesystem::path socketPath = lorvane::share::handoffSocketPath();
    if (lorvane::share::prepareSocketFolder(socketPath.parent_path())) return 3;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::unlink(socketPath.c_str());  // the test leaves a stale file only when nothing listens
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 4) != 0)
        return 4;
    std::ofstream(std::string(record) + ".listening") << "\n";
    pollfd entry{listener, POLLIN, 0};
    if (::poll(&entry, 1, 20000) != 1) return 5;
    const int connection = ::accept(listener, nullptr, nullptr);
    std::string line;
    char buffer[4096];
    while (line.find('\n') == std::string::npos) {
        const ssize_t count = ::read(connection, buffer, sizeof(buffer));
        if (count <= 0) break;
        line.append(buffer, static_cast<size_t>(count));
    }
    ::close(listener);
    ::unlink(socketPath.c_str());
    std::ofstream(record, std::ios::binary) << line;
    const std::string reply = lorvane::share::encodeHandoffAnswer(answer == "ok");
    (void)!::write(connection, reply.data(), reply.size());
    ::close(connection);
    return 0;
}
