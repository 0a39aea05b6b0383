/*
 * Implements the scripted Bot API test server on cpp-httplib. Every handler goes record, then
 * answer, then send. record copies the request into the shared list and notes how many releases
 * came before it. answer picks a reply under the mutex: a queued or standing method reply or a
 * default, or a file's queued reply or stored bytes, else 404. send shapes the response from the
 * reply's delay, hold, padding, drop, chunk, cut and trickle settings. One mutex and one condition
 * variable guard all state, notified on each recorded request, each release and on stopping.
 */
#include "BotAPIServer/BotAPIServer.h"

#include "LocalServer/LocalServer.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <httplib.h>
#include <map>
#include <mutex>

namespace lorvane::testing {

namespace {

// A method's replies: queued one-shot replies are used first, in order, then the standing one, if
// any.
struct Script {
    std::deque<BotAPIServer::Reply> once;
    std::optional<BotAPIServer::Reply> always;

    std::optional<BotAPIServer::Reply> next() {
        if (!once.empty()) {
            BotAPIServer::Reply reply = std::move(once.front());
            once.pop_front();
            return reply;
        }
        // The standing reply is returned as a copy, so it serves every later call; nullopt when
        // neither kind was set.
        return always;
    }
};

// "/bot<token>/<rest>" → token and rest.
std::optional<std::pair<std::string, std::string>> splitToken(std::string_view path) {
    // Example: "/bot123/sendMessage" gives ("123", "sendMessage"); "/bot/x" gives an empty token
    // and "x"; a path without "/bot" or a later slash gives nullopt.
    if (!path.starts_with("/bot")) return std::nullopt;
    path.remove_prefix(4);
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::make_pair(std::string(path.substr(0, slash)), std::string(path.substr(slash + 1)));
}

// The raw body is recorded before cpp-httplib sees it; for multipart bodies it
// would otherwise take them apart itself, so their type is hidden from it
// here and kept in the recorded headers.
constexpr const char* hiddenContentType = "X-Recorded-Content-Type";

}  // namespace

// All shared state, reached by the handlers through a raw pointer; every field after server is
// read and written under mutex.
struct BotAPIServer::State {
    LocalServer server{"the Bot API server"};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    // Counts release() calls; a held reply compares it with the count its request saw.
    std::uint64_t releases = 0;
    std::map<std::string, Script> methods;
    std::map<std::string, std::string> files;
    // One-shot replies per file path, used before the stored contents in files.
    std::map<std::string, std::deque<Reply>> fileReplies;
    std::vector<RecordedRequest> requests;

    // A request as recorded, with the releases made before it: a held reply
    // waits for a later one, so a release made once the test has seen the
    // request lets it go however late its handler gets to it.
    struct Arrival {
        RecordedRequest request;
        std::uint64_t releasesBefore = 0;
    };
    Arrival record(const httplib::Request& request, std::string body);
    void answer(const Arrival& arrival, httplib::Response& response);
    void send(Reply reply, std::uint64_t releasesBefore, httplib::Response& response);
    // Sleeps for `duration` unless the server stops first; false when it stops.
    bool pause(std::chrono::milliseconds duration);
};

// The copy is built outside the lock, then appended and notified under it, so releasesBefore is
// read in the same critical section that makes the request visible to requests().
BotAPIServer::State::Arrival BotAPIServer::State::record(const httplib::Request& request, std::string body) {
    RecordedRequest recorded;
    recorded.httpMethod = request.method;
    recorded.path = request.path;
    for (const auto& [name, value] : request.headers) {
        // The hidden header comes back as Content-Type with the original multipart value. The
        // placeholder Content-Type set before routing is dropped, but a Content-Type on a request
        // without the hidden header is kept.
        if (name == hiddenContentType) {
            recorded.headers.emplace_back("Content-Type", value);
        } else if (!sameHeaderName(name, "Content-Type") || !request.has_header(hiddenContentType)) {
            recorded.headers.emplace_back(name, value);
        }
    }
    recorded.body = std::move(body);
    std::string_view path = request.path;
    // File transfers are "/file" followed by "/bot<token>/<path>"; anything else is tried as a
    // method call. A path matching neither leaves token, method and filePath empty.
    if (path.starts_with("/file")) {
        if (auto parts = splitToken(path.substr(5))) {
            recorded.token = parts->first;
            recorded.filePath = parts->second;
        }
    } else if (auto parts = splitToken(path)) {
        recorded.token = parts->first;
        recorded.method = parts->second;
    }
    std::lock_guard lock(mutex);
    requests.push_back(recorded);
    changed.notify_all();
    return {std::move(recorded), releases};
}

bool BotAPIServer::State::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns true once stopping is set, so the negation is true only
    // when the full duration passed.
    return !changed.wait_for(lock, duration, [this] { return stopping; });
}

void BotAPIServer::State::send(Reply reply, std::uint64_t releasesBefore, httplib::Response& response) {
    // On a stop during the delay the handler returns without touching the response.
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;
    if (reply.held) {
        std::unique_lock lock(mutex);
        // Waits until release() has run at least once since this request was recorded; a stop also
        // ends the wait, leaving the response unset.
        changed.wait(lock, [&] { return stopping || releases != releasesBefore; });
        if (stopping) return;
    }
    response.status = reply.status;
    auto body = std::make_shared<std::string>(std::move(reply.body));
    // Padding applies only when paddedTo exceeds the body, and then it takes precedence over
    // dropped, cutAfter and trickle.
    if (reply.paddedTo > body->size()) {
        // Never held whole: each piece is made when it is asked for.
        const std::size_t length = reply.paddedTo;
        auto piece = [body, length](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= length) return false;
            // Each call builds up to 64 KiB of blanks and copies over whatever body bytes fall in
            // that range. Example: body "ab" with paddedTo 5 gives "ab   " from the call at offset
            // 0.
            std::string bytes(std::min<std::size_t>(64 * 1024, length - offset), ' ');
            for (std::size_t index = offset; index < body->size() && index - offset < bytes.size(); ++index)
                bytes[index - offset] = (*body)[index];
            return sink.write(bytes.data(), bytes.size());
        };
        if (reply.chunked) {
            response.set_chunked_content_provider(reply.contentType,
                                                  [piece, length](std::size_t offset, httplib::DataSink& sink) {
                                                      // Once the padded length is reached, done() finishes
                                                      // the chunked stream.
                                                      if (offset < length) return piece(offset, sink);
                                                      sink.done();
                                                      return true;
                                                  });
        } else {
            // Here the padded length is declared up front as the content length.
            response.set_content_provider(
                length, reply.contentType,
                [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) { return piece(offset, sink); });
        }
    } else if (reply.dropped) {
        // A provider that fails on its first call, so nothing of the body is written.
        response.set_chunked_content_provider(reply.contentType, [](std::size_t, httplib::DataSink&) { return false; });
    } else if (reply.chunked) {
        // Writes the body in pieces of at most 64 KiB, then ends the chunked stream.
        response.set_chunked_content_provider(reply.contentType, [body](std::size_t offset, httplib::DataSink& sink) {
            static constexpr std::size_t piece = 64 * 1024;
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
        });
    } else if (reply.cutAfter || reply.trickle.count() > 0) {
        // cutAfter is clamped to the body size and defaults to it, while the declared length stays
        // the full body. Example: for a 10-byte body with cutAfter 4, four bytes are written, then
        // the call at offset 4 returns false with six bytes still owed.
        std::size_t cut = std::min(reply.cutAfter.value_or(body->size()), body->size());
        auto interval = reply.trickle;
        response.set_content_provider(
            body->size(), reply.contentType,
            [this, body, cut, interval](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset >= cut) return false;  // drops the connection
                // Without trickle, the rest up to the cut goes out in one write.
                if (interval.count() == 0) return sink.write(body->data() + offset, cut - offset);
                // With trickle, each call waits one interval, then writes a single byte; a stop
                // ends it.
                if (!pause(interval)) return false;
                return sink.write(body->data() + offset, 1);
            });
    } else {
        response.set_content(*body, reply.contentType);
    }
}

// The reply is chosen under the lock but sent after the lock is released, since send may block on
// delays, holds and trickles that other threads must be able to end.
void BotAPIServer::State::answer(const Arrival& arrival, httplib::Response& response) {
    const RecordedRequest& recorded = arrival.request;
    std::optional<Reply> reply;
    {
        std::lock_guard lock(mutex);
        if (!recorded.method.empty()) {
            // operator[] creates an empty script for a method never scripted, and its next() gives
            // nullopt, so the default below applies.
            reply = methods[recorded.method].next();
            if (!reply) reply = Reply::ok(recorded.method == "getUpdates" ? "[]" : "true");
        } else if (!recorded.filePath.empty()) {
            // operator[] likewise adds an empty queue for a path never queued.
            auto& queued = fileReplies[recorded.filePath];
            if (!queued.empty()) {
                reply = std::move(queued.front());
                queued.pop_front();
            } else if (auto file = files.find(recorded.filePath); file != files.end()) {
                reply = Reply::answer(200, file->second, "application/octet-stream");
            }
        }
    }
    // Reached for unknown files and for paths that are neither a method call nor a file transfer.
    if (!reply) reply = Reply::answer(404, R"({"ok":false,"error_code":404,"description":"Not Found"})");
    send(std::move(*reply), arrival.releasesBefore, response);
}

// resultJSON is spliced in verbatim, so it must itself be valid JSON.
BotAPIServer::Reply BotAPIServer::Reply::ok(const std::string& resultJSON) {
    return answer(200, R"({"ok":true,"result":)" + resultJSON + "}");
}

BotAPIServer::Reply BotAPIServer::Reply::answer(int status, std::string body, std::string contentType) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

BotAPIServer::BotAPIServer() : state_(std::make_unique<State>()) {
    auto& server = state_->server.server();
    // Runs before routing. A multipart Content-Type is moved into the hidden header and replaced
    // with application/octet-stream, so the body reaches the content reader unparsed. Returning
    // Unhandled lets routing go on.
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        // The request is the server's own, not a constant: only the parameter is.
        auto& editable = const_cast<httplib::Request&>(request);
        auto type = editable.headers.find("Content-Type");
        if (type != editable.headers.end() && type->second.starts_with("multipart/")) {
            std::string value = type->second;
            editable.headers.erase(type);
            editable.headers.emplace(hiddenContentType, value);
            editable.headers.emplace("Content-Type", "application/octet-stream");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    State* state = state_.get();
    // Appends each piece the reader delivers, so the recorded body holds the raw bytes exactly as
    // received.
    server.Post(".*", [state](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& reader) {
        std::string body;
        reader([&body](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
        });
        state->answer(state->record(request, std::move(body)), response);
    });
    // A POST without a body does not go through the content reader.
    server.Post(".*", [state](const httplib::Request& request, httplib::Response& response) {
        state->answer(state->record(request, request.body), response);
    });
    // GET serves file transfers, but a GET to a method path is still recorded and answered from
    // that method's script.
    server.Get(".*", [state](const httplib::Request& request, httplib::Response& response) {
        state->answer(state->record(request, ""), response);
    });
    state_->server.start();
}

// Sets stopping and wakes every waiter before the server is stopped, so held, delayed or trickling
// handlers return first.
BotAPIServer::~BotAPIServer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->changed.notify_all();
    }
    state_->server.stop();
}

std::string BotAPIServer::baseURL() const { return state_->server.baseURL(); }

void BotAPIServer::replyOnce(const std::string& method, Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->methods[method].once.push_back(std::move(reply));
}

void BotAPIServer::replyAlways(const std::string& method, Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->methods[method].always = std::move(reply);
}

void BotAPIServer::addFile(const std::string& path, std::string contents) {
    std::lock_guard lock(state_->mutex);
    state_->files[path] = std::move(contents);
}

void BotAPIServer::replyToFileOnce(const std::string& path, Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->fileReplies[path].push_back(std::move(reply));
}

void BotAPIServer::release() {
    std::lock_guard lock(state_->mutex);
    // A held reply whose request was recorded before this increment now sees a different count and
    // goes; requests recorded afterwards capture the new count and wait again.
    ++state_->releases;
    state_->changed.notify_all();
}

std::vector<BotAPIServer::RecordedRequest> BotAPIServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// Filters a snapshot copy of requests(), so requests arriving during the loop are not included.
std::vector<BotAPIServer::RecordedRequest> BotAPIServer::calls(const std::string& method) const {
    std::vector<RecordedRequest> found;
    for (auto& request : requests()) {
        if (request.method == method) found.push_back(std::move(request));
    }
    return found;
}

bool BotAPIServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The predicate is rechecked on every notification, including those from release() and
    // stopping; at time-out, the predicate's value is returned.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

std::optional<std::string> BotAPIServer::RecordedRequest::header(const std::string& name) const {
    return headerValue(headers, name);
}

}  // namespace lorvane::testing
