/*
 * Binds a TCP socket to loopback port 0 so the kernel picks a free port, then reads the chosen
 * port back with getsockname. listen() is never called.
 */
#include "LocalServer/RefusingPort.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace lorvane::testing {

RefusingPort::RefusingPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads and updates this length.
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved before close(), which could overwrite errno.
        const int error = errno;
        if (socket_ >= 0) ::close(socket_);
        throw std::runtime_error(std::string("no port to refuse on 127.0.0.1: ") + std::strerror(error));
    }
    // The port comes back in network byte order.
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(socket_); }

std::string RefusingPort::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace lorvane::testing
