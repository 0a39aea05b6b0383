/*
 * Implements the scripted client. answer() and fail() append to one queue, and completion() logs
 * the call and then takes the front entry, rethrowing a queued failure or returning its text. Only
 * an empty queue falls back to the responder.
 */
#include "LLMTesting/ScriptedLLMClient.h"

#include <stdexcept>

namespace lorvane::testing {

void ScriptedLLMClient::answer(std::string text) {
    std::lock_guard lock(mutex_);
    script_.emplace_back(std::move(text));
}

void ScriptedLLMClient::fail(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    script_.emplace_back(std::move(error));
}

void ScriptedLLMClient::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<ScriptedLLMClient::Call> ScriptedLLMClient::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::string ScriptedLLMClient::completion(const std::string& system, const std::string& user, double temperature,
                                          std::stop_token) const {
    Call call{system, user, temperature};
    std::unique_lock lock(mutex_);
    // Recorded first, so a call that throws is still in calls().
    calls_.push_back(call);
    if (!script_.empty()) {
        auto next = std::move(script_.front());
        script_.pop_front();
        if (auto* error = std::get_if<std::exception_ptr>(&next)) std::rethrow_exception(*error);
        return std::get<std::string>(std::move(next));
    }
    if (!responder_) throw std::logic_error("ScriptedLLMClient: no answer scripted for this call");
    // Copied and called unlocked, so the responder can call answer() or calls() without deadlock.
    Responder responder = responder_;
    lock.unlock();
    return responder(call);
}

}  // namespace lorvane::testing
