#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lorvane::testing {

// A Bot API server of our own for tests: an HTTP server on 127.0.0.1 (a free
// port), started by the constructor and stopped by the destructor. It serves
//   POST /bot<token>/<method>        a method call, answered from a script
//   GET  /file/bot<token>/<path>     a file's bytes
// records every request with its raw body (multipart bodies included), and
// answers each method from replies the test queues: statuses, JSON or other
// bodies, delays, answers held back until released, answers cut off and
// connections closed without a body. Unscripted calls get {"ok":true,"result":true}
// ("getUpdates" an empty list); unknown files get 404.
class BotAPIServer {
public:
    struct RecordedRequest {
        std::string httpMethod;  // "POST", "GET"
        std::string path;        // decoded
        std::string token;       // from the path
        std::string method;      // the Bot API method; empty for file transfers
        std::string filePath;    // the file's path; empty for method calls
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;  // exactly as received
        std::optional<std::string> header(const std::string& name) const;
    };

    struct Reply {
        int status = 200;
        std::string body = R"({"ok":true,"result":true})";
        std::string contentType = "application/json";
        std::chrono::milliseconds delay{0};    // before anything is sent
        bool held = false;                     // not sent before release() (or until the server stops)
        bool dropped = false;                  // the connection closes after the headers, without a body
        std::optional<std::size_t> cutAfter;   // the whole length is declared, only this many bytes are sent
        std::chrono::milliseconds trickle{0};  // one byte of the body per interval
        bool chunked = false;                  // sent in chunks, without a declared length
        std::size_t paddedTo = 0;              // the body, then blanks up to this length, made as it is sent

        // {"ok":true,"result":<resultJSON>} with status 200.
        static Reply ok(const std::string& resultJSON);
        static Reply answer(int status, std::string body, std::string contentType = "application/json");
    };

    BotAPIServer();
    ~BotAPIServer();
    BotAPIServer(const BotAPIServer&) = delete;
    BotAPIServer& operator=(const BotAPIServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

    // The next call of `method` gets this reply (queued replies go in order).
    void replyOnce(const std::string& method, Reply reply);
    // Every call of `method` without a queued reply gets this one.
    void replyAlways(const std::string& method, Reply reply);
    // A file served under /file/bot<any token>/<path>.
    void addFile(const std::string& path, std::string contents);
    // The next transfer of the file at `path` gets this reply instead.
    void replyToFileOnce(const std::string& path, Reply reply);

    // Lets the held replies to every request recorded so far go (a request
    // that requests() lists is let go even if its handler has not reached its
    // wait yet); replies to later requests wait again.
    void release();

    std::vector<RecordedRequest> requests() const;
    // The calls of one Bot API method, in order.
    std::vector<RecordedRequest> calls(const std::string& method) const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The token the last call of `method` carried ("" when none came).
inline std::string lastToken(const BotAPIServer& server, const std::string& method) {
    const auto calls = server.calls(method);
    return calls.empty() ? std::string() : calls.back().token;
}

}  // namespace lorvane::testing
