/*
 * Implements LocalServer: start() binds a free loopback port and runs the accept loop on its own
 * thread, and stop() ends it and joins. The header helpers compare names in ASCII without regard
 * to letter case.
 */
#include "LocalServer/LocalServer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <httplib.h>
#include <stdexcept>

namespace lorvane::testing {

LocalServer::LocalServer(std::string name) : name_(std::move(name)), server_(std::make_unique<httplib::Server>()) {}

LocalServer::~LocalServer() { stop(); }

void LocalServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    // A result of zero or below means no port was bound.
    if (port_ <= 0) throw std::runtime_error(name_ + " cannot bind to 127.0.0.1");
    thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
    // A stop that comes before the accept loop runs would be missed.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LocalServer::stop() {
    // Nothing runs before start() or after an earlier stop(), so a repeated stop, as from the
    // destructor, does nothing.
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

std::string LocalServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool sameHeaderName(std::string_view a, std::string_view b) {
    // The lengths are compared first; then "Content-Type" and "content-type" match letter by
    // letter.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::string> headerValue(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (sameHeaderName(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace lorvane::testing
