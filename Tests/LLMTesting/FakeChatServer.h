#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lorvane::testing {

// A chat-completions endpoint of our own for tests: an HTTP server on
// 127.0.0.1 (a free port), started by the constructor and stopped by the
// destructor. It records every request and answers each from the test's
// script: the next queued reply, else the responder, else the default reply
// (an answer whose content is "ok"). Replies may wait, be held until the test
// releases them, or promise a body that never comes.
class FakeChatServer {
public:
    struct Request {
        std::string method;
        std::string target;  // path and query, as sent
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // The first header of that name (any letter case).
        std::optional<std::string> header(const std::string& name) const;
        std::size_t headerCount(const std::string& name) const;
    };

    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers{};
        std::chrono::milliseconds delay{0};  // before answering (cut short when the server stops)
        bool hold = false;                   // answer only once released (or when the server stops)
        bool dropConnection = false;         // send the headers, then close without the body

        // 200 with {"choices":[{"message":{"role":"assistant","content": content}}]}.
        static Reply content(const std::string& content);
        // Any status with this body as it is.
        static Reply raw(int status, std::string body, std::string contentType = "application/json");
    };

    using Responder = std::function<Reply(const Request&)>;

    FakeChatServer();
    ~FakeChatServer();
    FakeChatServer(const FakeChatServer&) = delete;
    FakeChatServer& operator=(const FakeChatServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    // baseURL() + path.
    std::string endpoint(const std::string& path = "/v1/chat/completions") const;
    int port() const;

    void enqueue(Reply reply);
    void setResponder(Responder responder);
    void setDefaultReply(Reply reply);

    // Lets every held reply answer, now and from now on, until `holdAgain()`.
    void release();
    void holdAgain();

    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    // Requests received and not yet answered, and the most there ever were.
    int inFlight() const;
    int maxInFlight() const;
    // Wait (at most `timeout`) until that many requests are in flight / were received.
    bool waitForInFlight(int count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lorvane::testing
