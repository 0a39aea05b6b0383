#pragma once

namespace lorvane {

class ProcessingQueue;

// Told of the queue's changes on the main queue.
class ProcessingQueueObserver {
public:
    virtual ~ProcessingQueueObserver() = default;
    virtual void queueDidChange(ProcessingQueue& queue) = 0;
    // Right after queueDidChange when an item has finished.
    virtual void queueDidFinishItem(ProcessingQueue&) {}
};

}  // namespace lorvane
