/*
 * Starts a local server whose pre-routing handler counts every request and marks it Handled with
 * status 404, so no route ever runs. The counter sits in a shared_ptr that the handler lambda also
 * holds.
 */
#include "CountingServer/CountingServer.h"

#include "LocalServer/LocalServer.h"

#include <httplib.h>

namespace lorvane::testing {

CountingServer::CountingServer()
    : requests_(std::make_shared<std::atomic<int>>(0)), server_(std::make_unique<LocalServer>("the counting server")) {
    server_->server().set_pre_routing_handler(
        [requests = requests_](const httplib::Request&, httplib::Response& response) {
            requests->fetch_add(1);
            response.status = 404;
            return httplib::Server::HandlerResponse::Handled;
        });
    server_->start();
}

CountingServer::~CountingServer() { server_->stop(); }

std::string CountingServer::baseURL() const { return server_->baseURL(); }

}  // namespace lorvane::testing
