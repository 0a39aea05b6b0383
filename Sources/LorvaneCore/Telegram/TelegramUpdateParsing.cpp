/*
 * Turns one getUpdates object into a TelegramUpdate using the lenient member readers, so a missing
 * or mistyped field only counts as absent. parseTelegramUpdate requires an integer update_id. It
 * tries the callback query first and reads a message only when no complete callback query is
 * found, so at most one of the two is set. A message needs its id and chat id; its sender name,
 * text and attachment are each optional and filled independently.
 */
#include "LorvaneCore/Telegram/TelegramUpdateParsing.h"

#include "LorvaneCore/Telegram/Detail/LenientMembers.h"

#include <nlohmann/json.hpp>

namespace lorvane {

using telegram::integerMember;
using telegram::objectMember;
using telegram::stringMember;

namespace {

std::optional<TelegramUpdate::CallbackQuery> parseCallbackQuery(const nlohmann::json& update) {
    const nlohmann::json* query = objectMember(update, "callback_query");
    if (query == nullptr) return std::nullopt;
    auto id = stringMember(*query, "id");
    auto data = stringMember(*query, "data");
    const nlohmann::json* message = objectMember(*query, "message");
    // A query without id, data or the message holding its button yields no callback, and the
    // update then falls back to message parsing.
    if (!id || !data || message == nullptr) return std::nullopt;
    auto messageID = integerMember(*message, "message_id");
    const nlohmann::json* chat = objectMember(*message, "chat");
    // A missing chat object leaves the chat id absent, which drops the query just as a missing
    // "id" field would.
    auto chatID = chat != nullptr ? integerMember(*chat, "id") : std::nullopt;
    if (!messageID || !chatID) return std::nullopt;
    return TelegramUpdate::CallbackQuery{*id, *chatID, *messageID, *data};
}

// The sender's user name as it is; else first and last name joined by a blank;
// an empty result is no name.
std::optional<std::string> senderName(const nlohmann::json& message) {
    const nlohmann::json* from = objectMember(message, "from");
    if (from == nullptr) return std::nullopt;
    std::string name;
    // A present username wins even when it is an empty string; the name then stays empty and
    // counts as no name, without trying first and last name.
    if (auto userName = stringMember(*from, "username")) {
        name = *userName;
    } else {
        auto first = stringMember(*from, "first_name");
        auto last = stringMember(*from, "last_name");
        if (first) name = *first;
        // The blank is added only when both parts exist; for example, a first name "Ivan" alone
        // gives "Ivan".
        if (first && last) name += " ";
        if (last) name += *last;
    }
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<TelegramUpdate::Message> parseMessage(const nlohmann::json& update) {
    const nlohmann::json* message = objectMember(update, "message");
    if (message == nullptr) return std::nullopt;
    auto id = integerMember(*message, "message_id");
    const nlohmann::json* chat = objectMember(*message, "chat");
    auto chatID = chat != nullptr ? integerMember(*chat, "id") : std::nullopt;
    if (!id || !chatID) return std::nullopt;
    // Only the "text" member is read as text; the attachment is read from the same message object
    // on its own.
    return TelegramUpdate::Message{*id, *chatID, senderName(*message), stringMember(*message, "text"),
                                   parseTelegramAttachment(*message)};
}

}  // namespace

std::optional<TelegramUpdate> parseTelegramUpdate(const nlohmann::json& update) {
    auto id = integerMember(update, "update_id");
    if (!id) return std::nullopt;
    TelegramUpdate result;
    result.id = *id;
    // The callback takes precedence: an update carrying both members gets only the callback.
    if (auto callback = parseCallbackQuery(update)) {
        result.callback = std::move(callback);
    } else {
        result.message = parseMessage(update);
    }
    // An update with neither part is still returned, with only its id set.
    return result;
}

std::optional<TelegramUpdate::Attachment> parseTelegramAttachment(const nlohmann::json& message) {
    static constexpr std::pair<const char*, const char*> kinds[] = {
        {"voice", "голосовое.ogg"}, {"video_note", "кружок.mp4"}, {"audio", "запись.mp3"},
        {"document", "файл"},       {"video", "видео.mp4"},
    };
    // The table order decides which attachment wins when a message has several; a kind whose
    // object lacks a string file_id is skipped and the next one is tried.
    for (const auto& [member, defaultName] : kinds) {
        const nlohmann::json* file = objectMember(message, member);
        if (file == nullptr) continue;
        auto fileID = stringMember(*file, "file_id");
        if (!fileID) continue;
        // file_size defaults to 0 and file_name to the kind's default, so a voice without a
        // file_name becomes "голосовое.ogg"; duration stays absent when it is missing.
        return TelegramUpdate::Attachment{*fileID, integerMember(*file, "file_size").value_or(0),
                                          stringMember(*file, "file_name").value_or(defaultName),
                                          integerMember(*file, "duration")};
    }
    return std::nullopt;
}

}  // namespace lorvane
