/*
 * Implements the Bot API client. Each call builds "<base>/bot<token>/<method>", posts JSON through
 * one of two sessions, and runs the transfer inside `transferring`. That helper turns network,
 * file and HTTP failures into TelegramError with the token masked. `call` decides whether an
 * answer succeeded, and the public methods pick their members out of its result. `download`
 * resolves a file path with getFile and then streams the file under its own stop source, so that a
 * transfer growing past the limit ends as fileTooLarge. The edit, delete and callback calls drop
 * their failures.
 */
#include "LorvaneCore/Telegram/TelegramClient.h"

#include "LorvaneCore/Shared/NetworkErrorDescription.h"
#include "LorvaneCore/Telegram/Detail/DocumentUploadBody.h"
#include "LorvaneCore/Telegram/Detail/LenientMembers.h"
#include "LorvaneCore/Telegram/TelegramError.h"
#include "LorvaneCore/Telegram/TelegramUpdateParsing.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Http/URLError.h"
#include "Platform/Http/URLParsing.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/UUID.h"

#include <atomic>
#include <nlohmann/json.hpp>

namespace lorvane {

namespace {

using platform::http::Request;
using platform::http::Session;
using platform::http::SessionConfiguration;
using platform::http::URLError;

SessionConfiguration sessionConfiguration(const TelegramConfiguration& configuration, double inactivitySeconds,
                                          double totalSeconds) {
    SessionConfiguration session;
    session.timeoutSeconds = inactivitySeconds;
    session.totalTimeoutSeconds = totalSeconds;
    // The Bot API never redirects, and the token must not travel to another host.
    session.followRedirects = false;
    // Setting only one of host and port leaves the platform's own proxy choice in place.
    if (configuration.proxyHost && configuration.proxyPort) {
        session.explicitProxies = true;
        session.httpsProxy = platform::http::Proxy{*configuration.proxyHost, *configuration.proxyPort};
    }
    return session;
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// A body that is not JSON yields the discarded value, which is not an object, so callers report it
// as malformedResponse.
nlohmann::json parsedOrDiscarded(const std::string& body) {
    return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

}  // namespace

// The defaults are 45 s of inactivity for the poll (30 s of holding plus 15 s), 20 s for other
// calls, and 300 s for any transfer.
TelegramClient::TelegramClient(TelegramConfiguration configuration)
    : TelegramClient(std::move(configuration), Timeouts()) {}

// configuration_ is declared first, so it is set before the sessions; their initialisers read the
// member and not the moved-from parameter.
TelegramClient::TelegramClient(TelegramConfiguration configuration, Timeouts timeouts)
    : configuration_(std::move(configuration)),
      pollSession_(sessionConfiguration(configuration_, timeouts.pollInactivitySeconds, timeouts.totalSeconds)),
      session_(sessionConfiguration(configuration_, timeouts.callInactivitySeconds, timeouts.totalSeconds)) {}

std::string TelegramClient::methodAddress(const std::string& method) const {
    std::string address = configuration_.baseURL + "/bot" + configuration_.token + "/" + method;
    // An address that does not parse is reported as malformedResponse, so the token-bearing
    // address never appears in an error text.
    if (!platform::http::parseURL(address)) throw TelegramError::malformedResponse();
    return address;
}

std::string TelegramClient::redacted(std::string text) const {
    const std::string& token = configuration_.token;
    // With an empty token, find would match at every position; returning early avoids that loop.
    if (token.empty()) return text;
    // The search resumes 3 characters past the match, which is just after the "***" written in;
    // for example, with the token "abc", "xabcyabc" becomes "x***y***".
    for (auto found = text.find(token); found != std::string::npos; found = text.find(token, found + 3)) {
        text.replace(found, token.size(), "***");
    }
    return text;
}

template <class Transfer>
auto TelegramClient::transferring(Transfer&& transfer) const {
    try {
        return transfer();
    } catch (const TelegramError& error) {
        // Only httpError and transport carry text that may quote the address, so only those two
        // kinds are rebuilt with the text masked; other kinds pass unchanged.
        if (error.kind() == TelegramError::Kind::httpError) {
            throw TelegramError::httpError(error.status(), redacted(error.text()));
        }
        if (error.kind() == TelegramError::Kind::transport) throw TelegramError::transport(redacted(error.text()));
        throw;
    } catch (const URLError& error) {
        // A stop request surfaces here and becomes transport, as the header promises.
        if (error.code() == URLError::Code::cancelled) throw TelegramError::transport("запрос отменён");
        // This is how an answer over maximumBodyBytes (answerLimit, 8,388,608 bytes) becomes
        // malformedResponse.
        if (error.code() == URLError::Code::dataLengthExceedsMaximum) throw TelegramError::malformedResponse();
        throw TelegramError::transport(redacted(networkErrorDescription(error)));
    } catch (const std::filesystem::filesystem_error& error) {
        throw TelegramError::transport(redacted(error.what()));
    }
}

nlohmann::json TelegramClient::call(const std::string& method, const nlohmann::json& parameters,
                                    std::stop_token stop) const {
    Request request(methodAddress(method), {{"Content-Type", "application/json"}});
    request.method = "POST";
    request.maximumBodyBytes = answerLimit;
    // An empty parameter object, as getMe passes, sends no body at all.
    if (!parameters.empty()) request.body = platform::json::encodeCompact(parameters);
    // Only the long poll uses the session with the longer inactivity timeout, because the server
    // may stay silent for up to 30 s.
    const Session& session = method == "getUpdates" ? pollSession_ : session_;
    return transferring([&] {
        auto answer = session.load(request, stop);
        nlohmann::json object = parsedOrDiscarded(answer.body);
        // A body that is not a JSON object fails as malformedResponse before the status is even
        // looked at.
        if (!object.is_object()) throw TelegramError::malformedResponse();
        const long status = answer.response.statusCode;
        // 409 and 401 are checked before "ok", so they win whatever the body says.
        if (status == 409) throw TelegramError::conflict();
        if (status == 401) throw TelegramError::unauthorized();
        // Success needs "ok" to be the boolean true; the status code is not consulted, so a 200
        // with "ok": false becomes httpError(200, …).
        if (auto ok = object.find("ok"); ok != object.end() && ok->is_boolean() && ok->get<bool>()) return object;
        std::string description = telegram::stringMember(object, "description").value_or("без объяснения");
        std::string lowered = lowercasedLocaleIndependent(description);
        // A description mentioning "terminated by other" or "conflict", in any case, is treated as
        // a conflict whatever the status.
        if (lowered.find("terminated by other") != std::string::npos || lowered.find("conflict") != std::string::npos) {
            throw TelegramError::conflict();
        }
        throw TelegramError::httpError(static_cast<int>(status), description);
    });
}

std::string TelegramClient::me(std::stop_token stop) const {
    nlohmann::json answer = call("getMe", nlohmann::json::object(), stop);
    const nlohmann::json* result = telegram::objectMember(answer, "result");
    auto userName = result != nullptr ? telegram::stringMember(*result, "username") : std::nullopt;
    if (!userName) throw TelegramError::malformedResponse();
    return *userName;
}

std::vector<TelegramUpdate> TelegramClient::updates(std::int64_t offset, std::stop_token stop) const {
    // Only messages and button presses are requested; "timeout" asks the server to hold the poll
    // open for 30 s.
    nlohmann::json parameters = {
        {"offset", offset},
        {"timeout", longPollSeconds},
        {"allowed_updates", {"message", "callback_query"}},
    };
    nlohmann::json answer = call("getUpdates", parameters, stop);
    auto result = answer.find("result");
    if (result == answer.end() || !result->is_array()) throw TelegramError::malformedResponse();
    std::vector<TelegramUpdate> updates;
    for (const auto& element : *result) {
        // A single element that is not an object fails the whole page, while objects that
        // parseTelegramUpdate rejects are only skipped.
        if (!element.is_object()) throw TelegramError::malformedResponse();
        if (auto update = parseTelegramUpdate(element)) updates.push_back(std::move(*update));
    }
    return updates;
}

std::int64_t TelegramClient::send(std::int64_t chatID, const std::string& text,
                                  const std::optional<std::string>& replyMarkup, std::stop_token stop) const {
    nlohmann::json parameters = {
        {"chat_id", chatID},
        {"text", characterPrefix(text, messageLimit)},
        {"disable_web_page_preview", true},
    };
    // The markup is already a JSON string, such as TelegramBotKeyboard::json produces, and it is
    // sent as a string value.
    if (replyMarkup) parameters["reply_markup"] = *replyMarkup;
    nlohmann::json answer = call("sendMessage", parameters, stop);
    const nlohmann::json* result = telegram::objectMember(answer, "result");
    return result != nullptr ? telegram::integerMember(*result, "message_id").value_or(0) : 0;
}

void TelegramClient::deleteMessage(std::int64_t chatID, std::int64_t messageID, std::stop_token stop) const {
    try {
        call("deleteMessage", {{"chat_id", chatID}, {"message_id", messageID}}, stop);
    } catch (const std::exception&) {
        // Nobody waits for a deletion.
    }
}

void TelegramClient::edit(std::int64_t chatID, std::int64_t messageID, const std::string& text,
                          const std::optional<std::string>& replyMarkup, std::stop_token stop) const {
    try {
        nlohmann::json parameters = {
            {"chat_id", chatID},
            {"message_id", messageID},
            {"text", characterPrefix(text, messageLimit)},
            {"disable_web_page_preview", true},
        };
        if (replyMarkup) parameters["reply_markup"] = *replyMarkup;
        call("editMessageText", parameters, stop);
    } catch (const std::exception&) {
        // A status that could not be updated is left as it was.
    }
}

void TelegramClient::answerCallback(const std::string& id, const std::optional<std::string>& text,
                                    std::stop_token stop) const {
    try {
        nlohmann::json parameters = {{"callback_query_id", id}};
        if (text) parameters["text"] = *text;
        call("answerCallbackQuery", parameters, stop);
    } catch (const std::exception&) {
        // An unanswered press only keeps its spinner a little longer.
    }
}

void TelegramClient::sendDocument(std::int64_t chatID, const std::filesystem::path& file,
                                  const std::optional<std::string>& caption,
                                  const std::optional<std::string>& replyMarkup, std::stop_token stop) const {
    // A fresh random boundary is made for each upload.
    const std::string boundary = "lorvane-" + platform::UUID::random().string();
    Request request(methodAddress("sendDocument"), {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
    request.method = "POST";
    request.maximumBodyBytes = answerLimit;
    // The body, file included, is built outside transferring, so a read failure propagates as its
    // own error and nothing is sent.
    request.body = telegram::documentUploadBody(boundary, chatID, caption, replyMarkup, file);
    transferring([&] {
        auto answer = session_.load(request, stop);
        const long status = answer.response.statusCode;
        // Unlike call, only the status decides success; the body is not checked for "ok".
        if (isSuccess(status)) return;
        std::string description = telegram::stringMember(parsedOrDiscarded(answer.body), "description")
                                      .value_or("не удалось отправить документ");
        throw TelegramError::httpError(static_cast<int>(status), description);
    });
}

std::filesystem::path TelegramClient::download(const std::string& fileID, const std::filesystem::path& folder,
                                               std::stop_token stop) const {
    nlohmann::json answer = call("getFile", {{"file_id", fileID}}, stop);
    const nlohmann::json* result = telegram::objectMember(answer, "result");
    auto filePath = result != nullptr ? telegram::stringMember(*result, "file_path") : std::nullopt;
    // A path holding a NUL byte is refused before it is placed in an address.
    if (!filePath || filePath->find('\0') != std::string::npos) throw TelegramError::malformedResponse();
    std::string address = configuration_.baseURL + "/file/bot" + configuration_.token + "/" + *filePath;
    if (!platform::http::parseURL(address)) throw TelegramError::malformedResponse();

    std::filesystem::create_directories(folder);
    // When there is no "/", npos + 1 wraps to 0 and the whole path is kept;
    // "documents/file_12.ogg" gives "file_12.ogg".
    const std::string fileName = filePath->substr(filePath->rfind('/') + 1);
    const std::filesystem::path destination =
        folder / (platform::UUID::random().string().substr(0, 8) + "-" + fileName);

    return transferring([&] {
        // A transfer that grows past the limit is stopped, whatever size the
        // server announced; the caller's stop request still ends it too.
        std::stop_source limit;
        // The caller's stop is forwarded into `limit`, so either a stop or the size check ends the
        // transfer; a stop already requested fires at once.
        std::stop_callback forward(stop, [&limit] { limit.request_stop(); });
        // This holds the size that first crossed the limit; exchange makes sure only that first
        // crossing requests the stop.
        std::atomic<std::int64_t> tooLarge = 0;
        auto progress = [&](std::int64_t written, std::int64_t expected) {
            // Taking the larger of the written and announced sizes stops a transfer whose
            // announced 30,000,000 bytes exceed the limit before anything is written.
            std::int64_t size = std::max(written, expected);
            if (size > downloadLimit && tooLarge.exchange(size) == 0) limit.request_stop();
        };
        try {
            auto transfer = session_.download(Request(address), limit.get_token(), progress);
            const long status = transfer.response.statusCode;
            if (!isSuccess(status)) throw TelegramError::httpError(static_cast<int>(status), "файл не отдался");
            std::error_code ignored;
            // An existing file of the same name is removed first so that the move replaces it; a
            // failed removal is ignored.
            std::filesystem::remove(destination, ignored);
            transfer.file.moveTo(destination);
        } catch (const URLError& error) {
            // A failure after the size stop becomes fileTooLarge with the size seen, unless the
            // caller also asked to stop, in which case it stays the cancellation.
            if (tooLarge > 0 && !stop.stop_requested()) throw TelegramError::fileTooLarge(tooLarge);
            throw;
        }
        return destination;
    });
}

}  // namespace lorvane
