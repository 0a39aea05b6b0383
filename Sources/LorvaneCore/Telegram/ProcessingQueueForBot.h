#pragma once

#include "LorvaneCore/Telegram/TelegramBotQueue.h"

#include <memory>

namespace lorvane {

class ProcessingQueue;

// The processing queue as the bot uses it: files from a chat become Telegram
// items of their sender, links go to the queue's link import.
class ProcessingQueueForBot : public TelegramBotQueue {
public:
    explicit ProcessingQueueForBot(std::shared_ptr<ProcessingQueue> queue) : queue_(std::move(queue)) {}

    void add(const std::vector<std::filesystem::path>& files, const std::optional<std::string>& sender) override;
    void add(const std::string& link, std::function<void(const platform::UUID&)> onAdded) override;
    std::optional<platform::UUID> lastItemID() const override;

private:
    std::shared_ptr<ProcessingQueue> queue_;
};

}  // namespace lorvane
