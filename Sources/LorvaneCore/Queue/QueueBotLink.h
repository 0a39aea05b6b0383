#pragma once

#include "LorvaneCore/Queue/QueueItem.h"

#include <string>

namespace lorvane {

// How the queue talks to the Telegram bot about the recordings the bot handed
// in. Called on the main queue; every call returns at once.
class QueueBotLink {
public:
    virtual ~QueueBotLink() = default;
    virtual bool isTracking(const QueueItem& item) = 0;
    virtual void reportProgress(const std::string& text, const QueueItem& item) = 0;
    virtual void reportFailure(const std::string& text, const QueueItem& item) = 0;
    virtual void deliver(const QueueItem& item) = 0;
};

}  // namespace lorvane
