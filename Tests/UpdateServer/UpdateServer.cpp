/*
 * Serves scripted HTTP replies to update-client tests. State owns the local server, the reply set
 * for each name, a byte counter for each name and the list of recorded requests, all guarded by
 * one mutex. The constructor sends every GET to handle, which records the request, takes the reply
 * and counter under the lock, and then answers outside it with a 404, a chunked stream of zeros, a
 * length-declared or stalling stream, or a plain body. Counters are shared atomics, so streaming
 * callbacks that run after the lock is released can still add to them. The stopping flag lets
 * stalled streams return before the server is stopped.
 */
#include "UpdateServer/UpdateServer.h"

#include "LocalServer/LocalServer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <httplib.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace lorvane::testing {

struct UpdateServer::State {
    LocalServer server{"the update server"};
    std::atomic<bool> stopping = false;

    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Reply>> replies;
    std::map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>> sent;
    std::vector<RecordedRequest> requests;

    // Called with the mutex held; it creates a zero counter on first use, so a name requested but
    // not yet sent still reads 0.
    std::shared_ptr<std::atomic<std::uint64_t>> counter(const std::string& name) {
        auto& slot = sent[name];
        if (!slot) slot = std::make_shared<std::atomic<std::uint64_t>>(0);
        return slot;
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        // "/update.json" becomes "update.json", a bare "/" becomes "", and deeper paths keep their
        // inner slashes.
        const std::string name = request.path.size() > 1 ? request.path.substr(1) : "";
        std::shared_ptr<const Reply> reply;
        std::shared_ptr<std::atomic<std::uint64_t>> sentBytes;
        {
            std::lock_guard lock(mutex);
            // Every request is recorded, including those answered with 404.
            RecordedRequest recorded{request.path, {}};
            for (const auto& [key, value] : request.headers) recorded.headers.emplace_back(key, value);
            requests.push_back(std::move(recorded));
            // Holding the reply by shared pointer keeps a running response on its own reply even
            // if serve replaces it meanwhile.
            if (auto found = replies.find(name); found != replies.end()) reply = found->second;
            sentBytes = counter(name);
        }
        if (!reply) {
            response.status = 404;
            response.set_content("not found", "text/plain");
            return;
        }
        response.status = reply->status;
        const char* type = "application/octet-stream";
        if (reply->streamedZeros) {
            const std::uint64_t total = *reply->streamedZeros;
            response.set_chunked_content_provider(
                type, [this, total, sentBytes](size_t offset, httplib::DataSink& sink) {
                    // One shared 64 KiB block of zeros is written as many times as needed.
                    static const std::string zeros(1 << 16, '\0');
                    // Example: total 100000 sends 65536 bytes at offset 0 and 34464 at offset
                    // 65536, then ends at 100000; stopping ends the stream early.
                    if (offset >= total || stopping) {
                        sink.done();
                        return true;
                    }
                    const size_t size = static_cast<size_t>(std::min<std::uint64_t>(zeros.size(), total - offset));
                    if (!sink.write(zeros.data(), size)) return false;
                    *sentBytes += size;
                    return true;
                });
            return;
        }
        // With only declaredLength set, the stream stops once the body runs out, short of the
        // declared length. With only stallAfter set, the declared length is the body's size.
        if (reply->declaredLength || reply->stallAfter) {
            const std::uint64_t length = reply->declaredLength.value_or(reply->body.size());
            // UINT64_MAX means no stall.
            const std::uint64_t stallAt = reply->stallAfter.value_or(UINT64_MAX);
            response.set_content_provider(
                static_cast<size_t>(length), type,
                [this, reply, stallAt, sentBytes](size_t offset, size_t, httplib::DataSink& sink) {
                    // Example: a 1000-byte body with stallAfter 300 sends 300 bytes, and the next
                    // call, at offset 300, stalls here.
                    if (offset >= stallAt) {
                        // Stall: nothing more until the client leaves or the server stops.
                        while (!stopping && sink.is_writable())
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        // Returning false aborts the connection.
                        return false;
                    }
                    if (offset >= reply->body.size()) return false;  // the declared rest never comes
                    const size_t end = static_cast<size_t>(std::min<std::uint64_t>(reply->body.size(), stallAt));
                    const size_t size = std::min<size_t>(end - offset, 1 << 16);
                    if (!sink.write(reply->body.data() + offset, size)) return false;
                    *sentBytes += size;
                    return true;
                });
            return;
        }
        *sentBytes += reply->body.size();
        response.set_content(reply->body, type);
    }
};

std::optional<std::string> UpdateServer::RecordedRequest::header(const std::string& name) const {
    return headerValue(headers, name);
}

UpdateServer::UpdateServer() : state_(std::make_unique<State>()) {
    state_->server.server().Get(".*",
                                [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
                                    state->handle(request, response);
                                });
    state_->server.start();
}

UpdateServer::~UpdateServer() {
    // Stalled replies end first, so that the server's handlers can return.
    state_->stopping = true;
    state_->server.stop();
}

std::string UpdateServer::channelPage() const { return state_->server.baseURL() + "/"; }

void UpdateServer::serve(const std::string& name, Reply reply) {
    std::lock_guard lock(state_->mutex);
    // A later serve call for the same name replaces the earlier reply.
    state_->replies[name] = std::make_shared<const Reply>(std::move(reply));
}

std::vector<UpdateServer::RecordedRequest> UpdateServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::uint64_t UpdateServer::bytesSent(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->sent.find(name);
    return found == state_->sent.end() ? 0 : found->second->load();
}

}  // namespace lorvane::testing
