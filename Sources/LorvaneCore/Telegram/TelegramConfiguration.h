#pragma once

#include <optional>
#include <string>

namespace lorvane {

// What a Telegram client is made from. The token is a secret: it only ever
// travels inside request paths.
struct TelegramConfiguration {
    // The public Bot API server; the settings' default base address too.
    static constexpr const char* defaultBaseURL = "https://api.telegram.org";

    std::string token;
    // Scheme and host. Taken as typed: a trailing "/" stays and doubles the
    // slash in request paths.
    std::string baseURL;
    // An HTTPS proxy, used only when both are present.
    std::optional<std::string> proxyHost;
    std::optional<int> proxyPort;

    // Keeps every value as given, except that an empty base address becomes
    // the default one.
    TelegramConfiguration(std::string token, std::string baseURL, std::optional<std::string> proxyHost = std::nullopt,
                          std::optional<int> proxyPort = std::nullopt);
};

}  // namespace lorvane
