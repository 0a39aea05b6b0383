#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace lorvane::testing {

// The part every server of ours for tests shares: an HTTP server bound to
// 127.0.0.1 on a free port, listening on a thread of its own from start()
// until stop() (or destruction). Handlers are registered on server() before
// start(); they run on the server's worker threads.
class LocalServer {
public:
    // `name` says whose server failed to bind ("the model hub").
    explicit LocalServer(std::string name);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    httplib::Server& server() { return *server_; }

    void start();
    // Stops accepting, waits for the handlers that are running and joins the
    // listening thread. A handler that waits for something must be released
    // before this is called.
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

private:
    std::string name_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// Header names compare without regard to case.
bool sameHeaderName(std::string_view a, std::string_view b);
// The first header of that name in a recorded request.
std::optional<std::string> headerValue(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name);

}  // namespace lorvane::testing
