#pragma once

#include "Vokaline/Diarizer/Offline/Extraction/SegmentationChunkSequence.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace vokaline {

// The unbounded channel between the segmentation (producer, never blocked)
// and the embedding extraction (consumer). Safe to use from two threads.
class SegmentationChunkChannel : public SegmentationChunkSequence {
public:
    // Queues a chunk; false once the consumer has gone (the chunk is dropped).
    bool push(SegmentationChunk chunk);
    // Ends the stream: the consumer drains what is queued, then sees the end
    // or, when given, the error.
    void finish(std::exception_ptr error = nullptr);
    // The consumer will pull no more; later pushes report it.
    void consumerGone();

    std::optional<SegmentationChunk> next(std::stop_token stop) override;

private:
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<SegmentationChunk> queue_;
    bool finished_ = false;
    bool consumerGone_ = false;
    std::exception_ptr error_;
};

}  // namespace vokaline
