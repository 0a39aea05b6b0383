#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lorvane {

// What the bot reads of one Bot API update: a message sent to it, or the
// press of an inline keyboard button (at most one of the two; maybe neither).
struct TelegramUpdate {
    // The one recording or file of a message.
    struct Attachment {
        std::string fileID;
        std::int64_t sizeBytes = 0;  // 0 when the update does not say
        std::string fileName;        // the sender's, or a default name per kind
        std::optional<std::int64_t> durationSeconds;
        friend bool operator==(const Attachment&, const Attachment&) = default;
    };

    struct Message {
        std::int64_t id = 0;
        std::int64_t chatID = 0;
        std::optional<std::string> userName;  // never empty
        std::optional<std::string> text;      // a caption is not read
        std::optional<Attachment> attachment;
        friend bool operator==(const Message&, const Message&) = default;
    };

    struct CallbackQuery {
        std::string id;
        std::int64_t chatID = 0;  // of the message holding the button
        std::int64_t messageID = 0;
        std::string data;
        friend bool operator==(const CallbackQuery&, const CallbackQuery&) = default;
    };

    std::int64_t id = 0;
    std::optional<Message> message;
    std::optional<CallbackQuery> callback;
    friend bool operator==(const TelegramUpdate&, const TelegramUpdate&) = default;
};

}  // namespace lorvane
