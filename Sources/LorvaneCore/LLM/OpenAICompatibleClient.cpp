/*
 * Sends one non-streaming chat request per call and turns the reply into text or a typed error.
 * completion() checks the key, builds the JSON body and posts it through a session that does not
 * follow redirects. It then maps transport and status failures, and hands a 2xx body to
 * answerText(), which takes choices[0].message.content or else the provider's error message. The
 * helpers hold no state, and each client creates its session once.
 */
#include "LorvaneCore/LLM/OpenAICompatibleClient.h"

#include "LorvaneCore/LLM/LLMError.h"
#include "LorvaneCore/Shared/NetworkErrorDescription.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Http/URLError.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/UTF8Validation.h"

#include <nlohmann/json.hpp>

namespace lorvane {

namespace {

const char* const NOT_AN_OBJECT = "ответ не является объектом JSON";
const char* const NO_CONTENT = "в ответе нет choices[0].message.content";

// The explicit length of 3 is needed, because a plain literal would end at the NUL and CR and LF
// alone would be searched.
bool breaksHeaderLine(const std::string& key) {
    return key.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// choices[0].message.content when every step of the path has its type.
const std::string* firstChoiceContent(const nlohmann::json& answer) {
    auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array() || choices->empty()) return nullptr;
    const nlohmann::json& first = choices->front();
    if (!first.is_object()) return nullptr;
    auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return nullptr;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return nullptr;
    // Points into answer, so it stays valid only while that JSON value lives.
    return content->get_ptr<const std::string*>();
}

std::string answerText(const std::string& body) {
    nlohmann::json answer;
    try {
        answer = platform::parseJson(body);
    } catch (const std::exception&) {
        throw LLMError::malformedResponse(NOT_AN_OBJECT);
    }
    if (!answer.is_object()) throw LLMError::malformedResponse(NOT_AN_OBJECT);
    if (const std::string* content = firstChoiceContent(answer)) {
        std::string text = trimmedWhitespaceAndNewlines(*content);
        // Content of only spaces and newlines counts as empty: "  \n" raises emptyResponse rather
        // than returning "".
        if (text.empty()) throw LLMError::emptyResponse();
        return text;
    }
    // Without content, a body like {"error":{"message":"quota"}} raises "quota" as the reason; an
    // error without a string message falls through to NO_CONTENT.
    auto error = answer.find("error");
    if (error != answer.end() && error->is_object()) {
        auto message = error->find("message");
        if (message != error->end() && message->is_string())
            throw LLMError::malformedResponse(message->get<std::string>());
    }
    throw LLMError::malformedResponse(NO_CONTENT);
}

}  // namespace

namespace {

platform::http::Session sessionLeavingRedirects() {
    platform::http::SessionConfiguration configuration;
    // With redirects off, a 3xx reaches the status check in completion() and becomes an http
    // error.
    configuration.followRedirects = false;
    return platform::http::Session(configuration);
}

}  // namespace

OpenAICompatibleClient::OpenAICompatibleClient(LLMConfiguration configuration)
    : configuration_(std::move(configuration)), session_(sessionLeavingRedirects()) {}

std::string OpenAICompatibleClient::completion(const std::string& system, const std::string& user, double temperature,
                                               std::stop_token stop) const {
    const auto& key = configuration_.apiKey();
    // A pasted key with a line break would split the header block.
    if (key && breaksHeaderLine(*key)) throw LLMError::invalidKey();

    // Text that is not UTF-8 fails in encodeCompact below, before any request is made.
    const nlohmann::json body = {
        {"model", configuration_.model()},
        {"temperature", temperature},
        {"stream", false},
        {"messages",
         nlohmann::json::array({{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}})},
    };
    platform::http::Request request;
    request.url = configuration_.endpoint();
    request.method = "POST";
    request.body = platform::json::encodeCompact(body);
    request.timeoutSeconds = configuration_.timeout;
    request.headers.emplace_back("Content-Type", "application/json");
    if (key) request.headers.emplace_back("Authorization", "Bearer " + *key);

    platform::http::LoadResult result;
    try {
        result = session_.load(request, stop);
    } catch (const platform::http::URLError& error) {
        // A transport error after a stop request is reported as cancellation, not as a network
        // failure.
        if (stop.stop_requested()) throw LLMError::cancelled();
        // Rethrown with the same code but a Russian description for display.
        throw platform::http::URLError(error.code(), networkErrorDescription(error));
    }
    const long status = result.response.statusCode;
    if (status < 200 || status > 299) {
        // A body that is not UTF-8 is replaced by an empty string, so the description then has no
        // body part.
        std::string text =
            platform::isValidUTF8(result.body) ? trimmedWhitespaceAndNewlines(result.body) : std::string();
        throw LLMError::http(status, std::move(text));
    }
    return answerText(result.body);
}

}  // namespace lorvane
