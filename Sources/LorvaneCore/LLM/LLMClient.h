#pragma once

#include <stop_token>
#include <string>

namespace lorvane {

// One chat completion: a system message and a user message in, the model's
// answer text out. A call blocks until the answer is in; it may be made from
// any thread, and calls run in parallel. A stop request on `stop` ends the
// wait early. Failures are LLMError (LLM/LLMError.h), the transport's
// platform::http::URLError, or the serialiser's platform::json::EncodingError.
class LLMClient {
public:
    virtual ~LLMClient() = default;

    std::string complete(const std::string& system, const std::string& user, double temperature,
                         std::stop_token stop = {}) const {
        return completion(system, user, temperature, std::move(stop));
    }
    // At temperature 0.
    std::string complete(const std::string& system, const std::string& user) const {
        return completion(system, user, 0, {});
    }

protected:
    virtual std::string completion(const std::string& system, const std::string& user, double temperature,
                                   std::stop_token stop) const = 0;
};

}  // namespace lorvane
