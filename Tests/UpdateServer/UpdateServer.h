#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lorvane::testing {

// An update channel of our own for tests: an HTTP server on 127.0.0.1 (a free
// port), started by the constructor and stopped by the destructor. It answers
// GET /<name> ("update.json", "Lorvane-<version>.zip") with the reply set for
// that name (404 for any other), and records every request's headers.
class UpdateServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        // Instead of the body: this many zero bytes, chunked, without a length.
        std::optional<std::uint64_t> streamedZeros;
        // Declares this Content-Length and then sends the body's bytes only.
        std::optional<std::uint64_t> declaredLength;
        // Sends the head and this many bytes of the body, then stalls until
        // the client gives up or the server stops.
        std::optional<std::uint64_t> stallAfter;

        static Reply ok(std::string body) { return {200, std::move(body), {}, {}, {}}; }
        static Reply failure(int code, std::string body) { return {code, std::move(body), {}, {}, {}}; }
    };

    struct RecordedRequest {
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> header(const std::string& name) const;
    };

    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // "http://127.0.0.1:<port>/": the channel page the installer is given.
    std::string channelPage() const;

    void serve(const std::string& name, Reply reply);
    std::vector<RecordedRequest> requests() const;
    // Body bytes handed to the connection for `name` so far.
    std::uint64_t bytesSent(const std::string& name) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lorvane::testing
