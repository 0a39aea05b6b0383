#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace lorvane::testing {

class LocalServer;

// Counts every request that reaches it, whatever its method and path, and
// answers each with 404. Listens on 127.0.0.1 from construction until
// destruction.
class CountingServer {
public:
    CountingServer();
    ~CountingServer();

    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    int requests() const { return requests_->load(); }

private:
    std::shared_ptr<std::atomic<int>> requests_;
    std::unique_ptr<LocalServer> server_;
};

}  // namespace lorvane::testing
