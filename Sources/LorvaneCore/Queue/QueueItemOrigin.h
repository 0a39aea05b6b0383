#pragma once

#include "LorvaneCore/Library/RecordOrigin.h"

#include <optional>
#include <string>

namespace lorvane {

// Where a queue item's recording came from.
struct QueueItemOrigin {
    enum class Kind { local, link, telegram };

    Kind kind = Kind::local;
    std::string linkText;                 // link
    std::optional<std::string> userName;  // telegram

    static QueueItemOrigin local() { return {}; }
    static QueueItemOrigin link(std::string text) { return {Kind::link, std::move(text), std::nullopt}; }
    static QueueItemOrigin telegram(std::optional<std::string> userName) {
        return {Kind::telegram, {}, std::move(userName)};
    }

    // The Russian line under the item's name.
    std::string title() const;
    // Whether the file is the program's own copy (downloaded or received).
    bool isTemporary() const { return kind != Kind::local; }
    RecordOrigin recordOrigin() const;
    // The Telegram sender's name; none for other origins.
    std::optional<std::string> senderName() const { return kind == Kind::telegram ? userName : std::nullopt; }

    friend bool operator==(const QueueItemOrigin&, const QueueItemOrigin&) = default;
};

}  // namespace lorvane
