#pragma once

#include <string>

namespace lorvane::testing {

// A port on 127.0.0.1 that refuses every connection for as long as this
// object lives: its socket is bound but never listens, so a connect gets
// ECONNREFUSED, and no other server (of this process or a test running
// beside it) can take the port in the meantime, as it could once a stopped
// server's port is free again.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace lorvane::testing
