#pragma once

#include "LorvaneCore/LLM/LLMClient.h"

#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace lorvane::testing {

// An in-process LLMClient for tests: records every call and answers it from
// the script, in order: the next queued answer or failure, else the responder.
// A call with nothing to answer it fails with std::logic_error.
class ScriptedLLMClient : public LLMClient {
public:
    struct Call {
        std::string system;
        std::string user;
        double temperature = 0;
    };
    using Responder = std::function<std::string(const Call&)>;

    void answer(std::string text);
    void fail(std::exception_ptr error);
    template <class Error>
    void failWith(Error error) {
        fail(std::make_exception_ptr(std::move(error)));
    }
    void setResponder(Responder responder);

    std::vector<Call> calls() const;

protected:
    std::string completion(const std::string& system, const std::string& user, double temperature,
                           std::stop_token stop) const override;

private:
    mutable std::mutex mutex_;
    mutable std::deque<std::variant<std::string, std::exception_ptr>> script_;
    Responder responder_;
    mutable std::vector<Call> calls_;
};

}  // namespace lorvane::testing
