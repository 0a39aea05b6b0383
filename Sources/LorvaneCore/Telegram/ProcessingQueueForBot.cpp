/*
 * Adapts the shared ProcessingQueue to the bot's queue interface, forwarding each call with the
 * Telegram origin or the link import.
 */
#include "LorvaneCore/Telegram/ProcessingQueueForBot.h"

#include "LorvaneCore/Queue/ProcessingQueue.h"

namespace lorvane {

void ProcessingQueueForBot::add(const std::vector<std::filesystem::path>& files,
                                const std::optional<std::string>& sender) {
    // The sender may be nullopt and is passed into the origin as it is.
    queue_->add(files, QueueItemOrigin::telegram(sender));
}

void ProcessingQueueForBot::add(const std::string& link, std::function<void(const platform::UUID&)> onAdded) {
    queue_->addLink(link, std::move(onAdded));
}

std::optional<platform::UUID> ProcessingQueueForBot::lastItemID() const {
    // An empty queue gives nullopt; otherwise the result is the id of whatever item is last in
    // items().
    if (queue_->items().empty()) return std::nullopt;
    return queue_->items().back().id;
}

}  // namespace lorvane
