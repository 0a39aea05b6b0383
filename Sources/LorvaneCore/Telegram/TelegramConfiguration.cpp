/*
 * Stores the client's settings as given, except that an empty base address becomes the public Bot
 * API default.
 */
#include "LorvaneCore/Telegram/TelegramConfiguration.h"

namespace lorvane {

TelegramConfiguration::TelegramConfiguration(std::string token, std::string baseURL,
                                             std::optional<std::string> proxyHost, std::optional<int> proxyPort)
    : token(std::move(token)),
      baseURL(baseURL.empty() ? std::string(defaultBaseURL) : std::move(baseURL)),
      proxyHost(std::move(proxyHost)),
      proxyPort(proxyPort) {}

}  // namespace lorvane
