/*
 * Client side of the handoff over a Unix stream socket. connectTo connects only after the socket's
 * folder passes folderRefusal. sendHandoff then writes one encoded request line, waits a bounded
 * time for one answer line and maps the result to a HandoffOutcome. Each call opens and closes its
 * own descriptor, with no shared state. listenerAnswers only tests whether a connection is
 * accepted.
 */
#include "LorvaneShare/HandoffClient.h"

#include "LorvaneShare/HandoffSocket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lorvane::share {

namespace {

// A connected stream socket to `path`, or -1.
int connectTo(const std::filesystem::path& path) {
    // A refused folder yields -1 like an absent listener, so sendHandoff reports noListener and
    // listenerAnswers false.
    if (folderRefusal(path.parent_path())) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // sun_path must also hold the terminating NUL copied below, so a path as long as the field is
    // rejected.
    if (text.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    // SOCK_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return -1;
    int result;
    do {
        result = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool writeAll(int descriptor, const std::string& data) {
    size_t written = 0;
    while (written < data.size()) {
        // MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE that
        // would end the process.
        const ssize_t count = ::send(descriptor, data.data() + written, data.size() - written, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        // A zero count is treated as failure so the loop cannot spin without progress.
        if (count <= 0) return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

// The first line the peer sends within the time limit, or none.
std::optional<std::string> readLine(int descriptor, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string line;
    char buffer[256];
    // The 4096 cap is checked before each read, so up to 255 more bytes may arrive before a line
    // with no line feed is given up.
    while (line.size() < 4096) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is recomputed each round, so interrupted polls and partial reads together
        // never wait longer than `wait`.
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{descriptor, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t count = ::recv(descriptor, buffer, sizeof(buffer), 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;
        line.append(buffer, static_cast<size_t>(count));
        // Bytes after the first line feed are discarded.
        if (const size_t end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    }
    return std::nullopt;
}

}  // namespace

HandoffOutcome sendHandoff(const std::filesystem::path& socket, const HandoffRequest& request,
                           std::chrono::milliseconds wait) {
    const int descriptor = connectTo(socket);
    if (descriptor < 0) return HandoffOutcome::noListener;
    const std::string message = encodeHandoff(request);
    // An oversized request is never sent and comes back as refused, not noListener.
    const bool ok = message.size() <= maximumHandoffBytes && writeAll(descriptor, message);
    const std::optional<std::string> answer = ok ? readLine(descriptor, wait) : std::nullopt;
    ::close(descriptor);
    // No answer, a malformed one or {"ok":false} all give refused.
    return answer && decodeHandoffAnswer(*answer) ? HandoffOutcome::accepted : HandoffOutcome::refused;
}

bool listenerAnswers(const std::filesystem::path& socket) {
    const int descriptor = connectTo(socket);
    if (descriptor < 0) return false;
    ::close(descriptor);
    return true;
}

}  // namespace lorvane::share
