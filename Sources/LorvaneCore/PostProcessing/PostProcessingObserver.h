#pragma once

namespace lorvane {

class PostProcessingQueue;

// Told on the main queue whenever the post-processing queue's jobs or its
// running job change. The queue holds its observer weakly.
class PostProcessingObserver {
public:
    virtual ~PostProcessingObserver() = default;
    virtual void postProcessingDidChange(PostProcessingQueue& queue) = 0;
};

}  // namespace lorvane
