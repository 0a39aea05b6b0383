#pragma once

namespace lorvane {

class ProcessingQueue;
struct QueueItem;

// Told of the queue's changes on the main queue.
class ProcessingQueueObserver {
public:
    virtual ~ProcessingQueueObserver() = default;
    virtual void queueDidChange(ProcessingQueue& queue) = 0;
    // Right after queueDidChange when an item has finished, with the item as
    // it finished (a copy: the queue may have changed since).
    virtual void queueDidFinishItem(ProcessingQueue&, const QueueItem& /*item*/) {}
};

}  // namespace lorvane
