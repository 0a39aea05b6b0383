#pragma once

#include "LorvaneCore/LLM/LLMClient.h"
#include "LorvaneCore/LLM/LLMConfiguration.h"
#include "Platform/Http/HttpSession.h"

namespace lorvane {

// The one road to a language model: a POST of {"model", "temperature",
// "stream": false, "messages": [system, user]} to exactly the configured
// endpoint, with a bearer key when one is set. The answer is the first
// choice's message content, trimmed. No retry, no log line, no state beyond
// the configuration, and redirects are not followed (so the key never travels
// to another address: a 3xx is an `http` error).
//
// Failures, in the order they are checked:
//   - a key holding CR, LF or NUL: LLMError::invalidKey, nothing sent;
//   - text that is not UTF-8: platform::json::EncodingError, nothing sent;
//   - transport: LLMError::cancelled when `stop` was requested, else the
//     session's platform::http::URLError with its code and a Russian text;
//   - a status outside 200…299: LLMError::http(status, trimmed body);
//   - an unusable answer: LLMError::malformedResponse or emptyResponse.
class OpenAICompatibleClient : public LLMClient {
public:
    explicit OpenAICompatibleClient(LLMConfiguration configuration);

    const LLMConfiguration& configuration() const { return configuration_; }

protected:
    std::string completion(const std::string& system, const std::string& user, double temperature,
                           std::stop_token stop) const override;

private:
    LLMConfiguration configuration_;
    platform::http::Session session_;  // proxies from the environment, redirects left alone
};

}  // namespace lorvane
