/*
 * Checks the endpoint and normalises the key before a configuration exists. Because the
 * constructor is private, make() is the only way in, and every instance has a web endpoint.
 */
#include "LorvaneCore/LLM/LLMConfiguration.h"

#include "LorvaneCore/Text/WebAddress.h"

namespace lorvane {

LLMConfiguration::LLMConfiguration(std::string endpoint, std::string model, std::optional<std::string> apiKey)
    : endpoint_(std::move(endpoint)), model_(std::move(model)), apiKey_(std::move(apiKey)) {}

std::optional<LLMConfiguration> LLMConfiguration::make(const std::string& endpoint, const std::string& model,
                                                       const std::optional<std::string>& apiKey) {
    // Only http and https: libcurl would speak ftp, file, smtp and others.
    if (!isWebAddress(endpoint)) return std::nullopt;
    // A present but empty key is dropped, so apiKey() is absent or non-empty: {""} becomes none,
    // while {"abc"} stays as it is.
    std::optional<std::string> key = apiKey && !apiKey->empty() ? apiKey : std::nullopt;
    return LLMConfiguration(endpoint, model, std::move(key));
}

}  // namespace lorvane
