/*
 * Passes segmentation chunks from one producer thread to one consumer thread through a deque
 * guarded by a mutex, with a condition variable whose wait also ends on a stop request. The
 * producer pushes chunks and ends the stream with finish. The consumer pulls with next until it
 * gets no chunk, or calls consumerGone so that later pushes return false.
 */
#include "Vokaline/Diarizer/Offline/Extraction/SegmentationChunkChannel.h"

#include "Platform/Concurrency/CancellationError.h"

namespace vokaline {

bool SegmentationChunkChannel::push(SegmentationChunk chunk) {
    {
        std::lock_guard lock(mutex_);
        if (consumerGone_) return false;
        // After finish, pushes are dropped but still report true; only the consumer leaving is
        // reported to the producer.
        if (finished_) return true;
        queue_.push_back(std::move(chunk));
    }
    ready_.notify_one();
    return true;
}

void SegmentationChunkChannel::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        // Only the first finish counts, so a later call cannot replace the stored error.
        if (finished_) return;
        finished_ = true;
        error_ = std::move(error);
    }
    ready_.notify_all();
}

void SegmentationChunkChannel::consumerGone() {
    std::lock_guard lock(mutex_);
    consumerGone_ = true;
    queue_.clear();
}

std::optional<SegmentationChunk> SegmentationChunkChannel::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [this] { return !queue_.empty() || finished_; });
    // Queued chunks are handed out before any end, error or cancellation is reported, so the
    // consumer drains the queue first.
    if (!queue_.empty()) {
        SegmentationChunk chunk = std::move(queue_.front());
        queue_.pop_front();
        return chunk;
    }
    // A stop request cancels only an unfinished stream; once the stream is finished, the stored
    // error or the plain end wins.
    if (stop.stop_requested() && !finished_) throw platform::CancellationError();
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
}

}  // namespace vokaline
