#pragma once

#include <stdexcept>
#include <string>

namespace lorvane {

// A failure of the language-model side, with its Russian description as what().
// The client raises `http`, `malformedResponse`, `emptyResponse`, `cancelled`
// and `invalidKey`; other components raise `malformedResponse` with a reason of
// their own, `notConfigured` and `cancelled`.
class LLMError : public std::runtime_error {
public:
    enum class Kind { http, malformedResponse, notConfigured, emptyResponse, cancelled, invalidKey };

    // `body` is the answer body, already decoded and trimmed.
    static LLMError http(long status, std::string body);
    static LLMError malformedResponse(std::string reason);
    static LLMError notConfigured();
    static LLMError emptyResponse();
    static LLMError cancelled();
    static LLMError invalidKey();

    Kind kind() const noexcept { return kind_; }
    long status() const noexcept { return status_; }              // http only
    const std::string& body() const noexcept { return text_; }    // http only
    const std::string& reason() const noexcept { return text_; }  // malformedResponse only

    // "Ключ доступа не принят (401)" and the like, then ": " and the first 300
    // characters of the body when the body is not empty.
    static std::string httpDescription(long status, const std::string& body);

private:
    LLMError(Kind kind, long status, std::string text, const std::string& description);

    Kind kind_;
    long status_ = 0;
    std::string text_;
};

}  // namespace lorvane
