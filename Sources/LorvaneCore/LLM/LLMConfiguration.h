#pragma once

#include <optional>
#include <string>

namespace lorvane {

// Where and how to reach a chat-completions endpoint. Only `timeout` may change
// after creation.
class LLMConfiguration {
public:
    // None when the endpoint is not an http(s) address (`isWebAddress`); the
    // text is not trimmed. The model is taken as it is ("" too). An empty key
    // becomes none; a key is never trimmed.
    static std::optional<LLMConfiguration> make(const std::string& endpoint, const std::string& model,
                                                const std::optional<std::string>& apiKey);

    // The full chat-completions address; requests go to exactly this URL.
    const std::string& endpoint() const { return endpoint_; }
    const std::string& model() const { return model_; }
    // Absent: no authorisation header. Never empty.
    const std::optional<std::string>& apiKey() const { return apiKey_; }

    // Idle time-out of a request in seconds: it fails when no byte arrives for
    // this long (the connection phase included).
    double timeout = 120;

private:
    LLMConfiguration(std::string endpoint, std::string model, std::optional<std::string> apiKey);

    std::string endpoint_;
    std::string model_;
    std::optional<std::string> apiKey_;
};

}  // namespace lorvane
