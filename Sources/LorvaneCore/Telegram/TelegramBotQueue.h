#pragma once

#include "Platform/UUID.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// What the bot needs of the processing queue: recordings and links from chats
// go in, and the queue's last item is the one just added. Called on the main queue.
class TelegramBotQueue {
public:
    virtual ~TelegramBotQueue() = default;
    // Files sent by a chat, as Telegram items of the sender (none when nameless).
    virtual void add(const std::vector<std::filesystem::path>& files, const std::optional<std::string>& sender) = 0;
    // A link; `onAdded` is called on the main queue with the new item's id in
    // the job that appends it, before any progress report for it.
    virtual void add(const std::string& link, std::function<void(const platform::UUID&)> onAdded) = 0;
    // The id of the queue's last item; none when it is empty.
    virtual std::optional<platform::UUID> lastItemID() const = 0;
};

}  // namespace lorvane
