/*
 * Implements FakeChatServer on a LocalServer: the constructor routes every GET and POST to
 * State::handle, which records the request, picks its reply, waits if the reply asks, then writes
 * it. The script, the request log and the counters all live in State behind one mutex. The
 * condition variable `changed` wakes held or delayed handlers on release or stop, and wakes test
 * threads blocked in waitForInFlight or waitForRequests. The destructor must let waiting handlers
 * go before stopping the server, because LocalServer::stop waits for running handlers.
 */
#include "LLMTesting/FakeChatServer.h"

#include "LocalServer/LocalServer.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>

namespace lorvane::testing {

struct FakeChatServer::State {
    LocalServer server{"the chat-completions server"};

    // Guards every field below; `changed` is notified on each new request, each end of a request,
    // release() and shutdown.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Reply> queued;
    Responder responder;
    Reply defaultReply = Reply::content("ok");
    std::vector<Request> requests;
    // Requests between being recorded and being sent; maxInFlight keeps the peak, so three
    // overlapping requests leave it at 3 after all finish.
    int inFlight = 0;
    int maxInFlight = 0;
    // Stays true until holdAgain(), so a held reply that arrives later passes straight through.
    bool released = false;
    bool stopping = false;

    void handle(const httplib::Request& request, httplib::Response& response) {
        // Built before taking the lock so copying the headers does not block other handlers.
        Request recorded{request.method, request.target, {}, request.body};
        for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);

        std::unique_lock lock(mutex);
        requests.push_back(recorded);
        // Counted in the same locked step as the recording, so a waiter woken here sees both
        // changes together.
        maxInFlight = std::max(maxInFlight, ++inFlight);
        changed.notify_all();

        Reply reply;
        if (!queued.empty()) {
            reply = std::move(queued.front());
            queued.pop_front();
        } else if (responder) {
            // The responder runs on a copy with the lock dropped, so it may call enqueue() or
            // requests() without deadlock and a slow one does not stall other requests.
            Responder answer = responder;
            lock.unlock();
            reply = answer(recorded);
            lock.lock();
        } else {
            reply = defaultReply;
        }
        // The wait releases the mutex, so other requests proceed; setting `stopping` ends it
        // early.
        if (reply.delay.count() > 0) changed.wait_for(lock, reply.delay, [&] { return stopping; });
        if (reply.hold) changed.wait(lock, [&] { return stopping || released; });
        // Decremented only after any wait, so a held reply counts as in flight until it is let go.
        --inFlight;
        changed.notify_all();
        lock.unlock();
        // Written outside the lock; the reply is a local copy.
        send(reply, response);
    }

    static void send(const Reply& reply, httplib::Response& response) {
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        if (reply.dropConnection) {
            // Promises a body, then gives up: the client sees the connection close.
            response.set_content_provider(std::max<std::size_t>(reply.body.size(), 64), reply.contentType,
                                          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        response.set_content(reply.body, reply.contentType);
    }
};

FakeChatServer::Reply FakeChatServer::Reply::content(const std::string& content) {
    const nlohmann::json answer = {
        {"id", "chatcmpl-test"},
        {"object", "chat.completion"},
        {"choices",
         nlohmann::json::array(
             {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}})},
    };
    // Status 200 with the JSON content type.
    return raw(200, answer.dump());
}

FakeChatServer::Reply FakeChatServer::Reply::raw(int status, std::string body, std::string contentType) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

FakeChatServer::FakeChatServer() : state_(std::make_unique<State>()) {
    // A raw State pointer is enough: the destructor stops the server before state_ is freed.
    auto handler = [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
        state->handle(request, response);
    };
    // Enough workers for every request a test holds at once.
    state_->server.server().new_task_queue = [] { return new httplib::ThreadPool(32); };
    // The pattern ".*" matches any path, so endpoint() with any path reaches handle().
    state_->server.server().Post(".*", handler);
    state_->server.server().Get(".*", handler);
    state_->server.start();
}

FakeChatServer::~FakeChatServer() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the lock so no handler can check its predicate and then miss the notification.
        state_->stopping = true;
    }
    state_->changed.notify_all();
    // Runs after the wake-up so that no held handler keeps stop() waiting.
    state_->server.stop();
}

std::string FakeChatServer::baseURL() const { return state_->server.baseURL(); }

std::string FakeChatServer::endpoint(const std::string& path) const { return baseURL() + path; }

int FakeChatServer::port() const { return state_->server.port(); }

void FakeChatServer::enqueue(Reply reply) {
    std::lock_guard lock(state_->mutex);
    // Queued replies are used in order, one per request, before the responder or the default
    // reply.
    state_->queued.push_back(std::move(reply));
}

void FakeChatServer::setResponder(Responder responder) {
    std::lock_guard lock(state_->mutex);
    state_->responder = std::move(responder);
}

void FakeChatServer::setDefaultReply(Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->defaultReply = std::move(reply);
}

void FakeChatServer::release() {
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->changed.notify_all();
}

void FakeChatServer::holdAgain() {
    std::lock_guard lock(state_->mutex);
    // Needs no notify: it only makes waiting stricter, and handlers already released have stopped
    // waiting.
    state_->released = false;
}

std::vector<FakeChatServer::Request> FakeChatServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t FakeChatServer::requestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

int FakeChatServer::inFlight() const {
    std::lock_guard lock(state_->mutex);
    return state_->inFlight;
}

int FakeChatServer::maxInFlight() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxInFlight;
}

bool FakeChatServer::waitForInFlight(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // True at once if the count is already reached; false means the timeout passed first.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->inFlight >= count; });
}

bool FakeChatServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

std::optional<std::string> FakeChatServer::Request::header(const std::string& name) const {
    return headerValue(headers, name);
}

std::size_t FakeChatServer::Request::headerCount(const std::string& name) const {
    // Counts every match, where header() gives only the first one.
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& header) { return sameHeaderName(header.first, name); }));
}

}  // namespace lorvane::testing
