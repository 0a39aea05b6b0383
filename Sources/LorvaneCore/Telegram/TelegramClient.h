#pragma once

#include "LorvaneCore/Telegram/TelegramConfiguration.h"
#include "LorvaneCore/Telegram/TelegramUpdate.h"
#include "Platform/Http/HttpSession.h"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace lorvane {

// The one connection to the Telegram Bot API. Each method the bot uses is one
// POST with a JSON body (the document upload a multipart one); every failure
// is a TelegramError (TelegramError.h) whose texts never hold the token. The
// client keeps no state but its configuration and two sessions, one for the
// long poll and one for everything else, so a poll in flight never holds up
// another call; calls may run on several threads at once. It never retries and
// never logs. Every call takes a stop token: a stop ends the transfer within
// about a second with `transport`.
class TelegramClient {
public:
    // How long "getUpdates" asks the server to hold a poll open.
    static constexpr int longPollSeconds = 30;
    static constexpr int callSeconds = 20;
    // Texts are cut to this many characters.
    static constexpr std::size_t messageLimit = 4096;
    // The largest file the bot fetches (the intake checks the size an update
    // gives; the download stops a transfer that grows past it).
    static constexpr std::int64_t downloadLimit = 20'971'520;
    // The largest answer to a method call held in memory; a longer one is
    // `malformedResponse` (a full "getUpdates" page stays far below it).
    static constexpr std::int64_t answerLimit = 8 * 1024 * 1024;

    // Time limits of the two sessions: the poll and the call session give up
    // after so many seconds without a byte, and no transfer runs longer than
    // `totalSeconds`.
    struct Timeouts {
        double pollInactivitySeconds = longPollSeconds + 15;
        double callInactivitySeconds = callSeconds;
        double totalSeconds = 300;
    };

    explicit TelegramClient(TelegramConfiguration configuration);
    TelegramClient(TelegramConfiguration configuration, Timeouts timeouts);

    const TelegramConfiguration& configuration() const { return configuration_; }
    const platform::http::Session& pollSession() const { return pollSession_; }
    const platform::http::Session& callSession() const { return session_; }

    // "getMe": the bot's user name.
    std::string me(std::stop_token stop = {}) const;
    // "getUpdates" from `offset`, held open by the server for up to 30 s. The
    // answer must be a list of objects; those that are no update are left out.
    std::vector<TelegramUpdate> updates(std::int64_t offset, std::stop_token stop = {}) const;
    // "sendMessage" with the first 4,096 characters of `text`; the new
    // message's identifier, or 0 when the answer does not give one.
    std::int64_t send(std::int64_t chatID, const std::string& text,
                      const std::optional<std::string>& replyMarkup = std::nullopt, std::stop_token stop = {}) const;
    // "deleteMessage"; failures are dropped.
    void deleteMessage(std::int64_t chatID, std::int64_t messageID, std::stop_token stop = {}) const;
    // "editMessageText" with the first 4,096 characters of `text`; failures are dropped.
    void edit(std::int64_t chatID, std::int64_t messageID, const std::string& text,
              const std::optional<std::string>& replyMarkup = std::nullopt, std::stop_token stop = {}) const;
    // "answerCallbackQuery"; failures are dropped.
    void answerCallback(const std::string& id, const std::optional<std::string>& text = std::nullopt,
                        std::stop_token stop = {}) const;
    // "sendDocument" as a multipart upload of `file`; any 2xx status is a
    // success. A file that cannot be read throws its own error, and nothing is sent.
    void sendDocument(std::int64_t chatID, const std::filesystem::path& file,
                      const std::optional<std::string>& caption = std::nullopt,
                      const std::optional<std::string>& replyMarkup = std::nullopt, std::stop_token stop = {}) const;
    // "getFile", then the file itself into `folder` (created when missing) as
    // "<8 hexadecimal digits>-<the file's own name>", replacing a file of that
    // name. Nothing partial is left anywhere when it fails.
    std::filesystem::path download(const std::string& fileID, const std::filesystem::path& folder,
                                   std::stop_token stop = {}) const;

private:
    // A Bot API method with its parameters (no body when there are none): the
    // whole JSON object of a successful answer.
    nlohmann::json call(const std::string& method, const nlohmann::json& parameters, std::stop_token stop) const;
    std::string methodAddress(const std::string& method) const;
    // `text` with every occurrence of the token replaced by "***".
    std::string redacted(std::string text) const;
    // Runs a transfer, turning whatever is not yet a TelegramError into `transport`.
    template <class Transfer>
    auto transferring(Transfer&& transfer) const;

    TelegramConfiguration configuration_;
    platform::http::Session pollSession_;
    platform::http::Session session_;
};

}  // namespace lorvane
