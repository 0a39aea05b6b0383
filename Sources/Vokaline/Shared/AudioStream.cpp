/*
 * Holds samples in one fixed buffer whose first element sits at bufferStartTime_, with writeIndex_
 * marking the end of held data. Each write appends under the exclusive lock, after first moving
 * the end to a given time if one is given. It then hands finished chunks to the bound callback
 * outside the lock. A chunk is due once writeIndex_ reaches temporaryChunkSize_, which the startup
 * strategy sets. Taking a full chunk forgets samples from the front so that one overlap stays. An
 * asynchronous binding puts an AsyncDelivery queue in front of the user's callback.
 */
#include "Vokaline/Shared/AudioStream.h"

#include "Platform/Concurrency/TaskPool.h"
#include "Platform/Log/Diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

namespace vokaline {

namespace {

// The chunks of one asynchronous binding, handed to its callback on the task
// pool by one job at a time, so they arrive in the order they were taken. The
// job holds the queue, so chunks still waiting outlive an unbind or the stream.
class AsyncDelivery : public std::enable_shared_from_this<AsyncDelivery> {
public:
    explicit AsyncDelivery(AudioStream::AsyncCallback callback) : callback_(std::move(callback)) {}

    // Copies the chunk, since the writer's vector is only borrowed, and posts a job only when none
    // is running; a running job picks the new chunk up in its loop.
    void enqueue(const std::vector<float>& chunk, double start) {
        std::lock_guard lock(mutex_);
        chunks_.push_back({chunk, start});
        if (delivering_) return;
        delivering_ = true;
        platform::TaskPool::shared().post([self = shared_from_this()](std::stop_token stop) { self->deliver(stop); });
    }

private:
    // Stops early only when the pool shuts down.
    void deliver(std::stop_token stop) {
        while (true) {
            AudioStream::Chunk next;
            {
                std::lock_guard lock(mutex_);
                // delivering_ is cleared under the same lock as the emptiness check, so a later
                // enqueue sees it false and posts a new job. On a stop, the chunks left stay
                // queued until the next enqueue.
                if (chunks_.empty() || stop.stop_requested()) {
                    delivering_ = false;
                    return;
                }
                next = std::move(chunks_.front());
                chunks_.pop_front();
            }
            try {
                // Called outside the lock so a slow callback does not block writers. A throwing
                // callback is only reported, and the next chunk is still delivered.
                callback_(std::move(next.chunk), next.chunkStartTime);
            } catch (const std::exception& error) {
                platform::reportDiagnostic(std::string("audio stream: a chunk callback failed: ") + error.what());
            } catch (...) {
                platform::reportDiagnostic("audio stream: a chunk callback failed");
            }
        }
    }

    const AudioStream::AsyncCallback callback_;
    std::mutex mutex_;
    std::deque<AudioStream::Chunk> chunks_;
    bool delivering_ = false;
};

}  // namespace

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkingStrategy_(chunkingStrategy),
      converter_(platform::AudioFormat::monoFloat(sampleRate), false) {
    // Sizes are rounded to samples: at 16000 Hz, a 1 s chunk with a 0.5 s skip gives 16000 and
    // 8000, and the default capacity of chunk plus skip gives 24000.
    const long chunk = std::lround(chunkDuration_ * sampleRate);
    const long skip = std::lround(chunkSkip_ * sampleRate);
    if (chunk < 1) throw AudioStreamError(AudioStreamError::Code::invalidChunkDuration);
    if (skip < 1 || skip > chunk) throw AudioStreamError(AudioStreamError::Code::invalidChunkSkip);
    const long capacity = std::lround(bufferCapacitySeconds.value_or(chunkDuration_ + chunkSkip_) * sampleRate);
    if (capacity < chunk) throw AudioStreamError(AudioStreamError::Code::bufferTooSmall);
    chunkSize_ = static_cast<int>(chunk);
    skipSize_ = static_cast<int>(skip);
    buffer_.assign(static_cast<size_t>(capacity), 0.0f);

    switch (startupStrategy) {
        case AudioStreamStartupStrategy::startSilent:
            // The buffer is already zero, so counting one overlap of it as written makes the first
            // chunk due after skipSize_ samples. With the numbers above, that is 8000 zeros and a
            // start 0.5 s before the stream's.
            writeIndex_ = chunkSize_ - skipSize_;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
            break;
        case AudioStreamStartupStrategy::rampUpChunkSize:
            writeIndex_ = 0;
            // Each chunk taken during ramp-up grows this by one skip (see readChunkIfAvailable).
            temporaryChunkSize_ = skipSize_;
            bufferStartTime_ = streamStartTime;
            break;
        case AudioStreamStartupStrategy::waitForFullChunk:
            writeIndex_ = 0;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime;
            break;
    }
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(queue_);
    return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::bind(Callback callback) {
    std::unique_lock lock(queue_);
    callback_ = std::move(callback);
}

void AudioStream::bind(TaskPriority, AsyncCallback callback) {
    auto delivery = std::make_shared<AsyncDelivery>(std::move(callback));
    bind(Callback([delivery](const std::vector<float>& chunk, double start) { delivery->enqueue(chunk, start); }));
}

void AudioStream::unbind() {
    std::unique_lock lock(queue_);
    callback_ = nullptr;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) { writeSamples(samples, atTime); }

void AudioStream::write(const platform::PCMBuffer& buffer, std::optional<double> atTime) {
    const std::vector<float> samples = converter_.resampleBuffer(buffer);
    writeSamples(samples, atTime);
}

void AudioStream::write(const platform::SampleBuffer& sampleBuffer, std::optional<double> atTime) {
    const platform::PCMBuffer buffer = converter_.extractAVAudioPCMBuffer(sampleBuffer);
    const std::vector<float> samples = converter_.convertBuffer(buffer, converter_.targetFormat());
    writeSamples(samples, atTime);
}

void AudioStream::writeSamples(std::span<const float> samples, std::optional<double> atTime) {
    if (samples.empty()) return;
    {
        std::unique_lock lock(queue_);
        // A time whose sample position is not a finite number within reach (an
        // invalid live timestamp) cannot place the samples: they go on as if none were given.
        if (atTime && std::fabs(*atTime * sampleRate_) < 0x1p52) alignTo(*atTime, static_cast<long>(samples.size()));
        append(samples);
    }
    // Delivery runs after the lock is released, so a callback may write to, bind or unbind this
    // stream without deadlocking on the non-recursive lock.
    deliverChunks();
}

void AudioStream::deliverChunks() {
    Callback callback;
    {
        std::shared_lock lock(queue_);
        callback = callback_;
    }
    // The callback is reread after every chunk, so an unbind or rebind applies from the next chunk
    // on; an exception from the callback leaves this loop and the write.
    while (callback) {
        std::optional<Chunk> chunk = readChunkIfAvailable();
        if (!chunk) return;
        callback(chunk->chunk, chunk->chunkStartTime);
        std::shared_lock lock(queue_);
        callback = callback_;
    }
}

void AudioStream::alignTo(double atTime, long count) {
    // Positions count samples from time zero. At 16000 Hz, with the start at 0, writeIndex_ 8000
    // and 1600 new samples, the expected end is 9600. An atTime of 0.7 gives 11200, so 1600 zeros
    // go in first. An atTime of 0.55 gives 8800, so the index steps back 800 and the new samples
    // overwrite the last 800.
    const long expectedEnd = std::lround(bufferStartTime_ * sampleRate_) + writeIndex_ + count;
    const long arrivedEnd = std::lround(atTime * sampleRate_);
    const long gap = arrivedEnd - expectedEnd;
    if (gap > 0) {
        appendZeros(gap, count);
    } else if (gap < 0) {
        writeIndex_ += gap;
        // When the block starts before the buffer, the start is moved back to the block's start,
        // so the block alone is held afterwards, ending at atTime.
        if (writeIndex_ < 0) {
            bufferStartTime_ -= static_cast<double>(-writeIndex_) / sampleRate_;
            writeIndex_ = 0;
        }
    }
}

long AudioStream::appendLimit() const {
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_
                                                                           : static_cast<long>(buffer_.size());
}

void AudioStream::append(std::span<const float> samples) {
    const long count = static_cast<long>(samples.size());
    const long added = prepareToAppendAndReturnNumAdded(count, static_cast<long>(buffer_.size()), appendLimit());
    if (added <= 0) return;
    std::memcpy(buffer_.data() + writeIndex_, samples.data() + (count - added),
                static_cast<size_t>(added) * sizeof(float));
    writeIndex_ += added;
}

void AudioStream::appendZeros(long count, long followingCount) {
    // The room that the following samples need is kept off both the cap and the shift target.
    // Zeros those samples would push out anyway are never written, and the target may be zero or
    // below.
    const long added = prepareToAppendAndReturnNumAdded(count, static_cast<long>(buffer_.size()) - followingCount,
                                                        appendLimit() - followingCount);
    if (added <= 0) return;
    std::fill_n(buffer_.begin() + writeIndex_, added, 0.0f);
    writeIndex_ += added;
}

// Returns how many of the block's newest samples to copy at writeIndex_. Example with a
// 24000-sample buffer, writeIndex_ 20000 and count 50000: end is 70000 and 46000 samples are
// forgotten, so the index becomes -26000; 24000 samples are then written from index 0.
long AudioStream::prepareToAppendAndReturnNumAdded(long count, long cappingWriteIndexAt, long shiftWriteIndexTo) {
    long end = writeIndex_ + count;
    if (end > cappingWriteIndexAt) {
        forgetOldest(end - shiftWriteIndexTo);
        end = shiftWriteIndexTo;
    }
    if (end <= 0) {
        // The whole block lies before the buffer start. A negative index makes the next append
        // drop that many of its first samples.
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ >= 0) return count;
    const long added = count + writeIndex_;
    writeIndex_ = 0;
    return added;
}

void AudioStream::forgetOldest(long count) {
    // When more is forgotten than held, nothing is moved and the index goes negative; the start
    // time still advances by the full count.
    if (count < writeIndex_)
        std::memmove(buffer_.data(), buffer_.data() + count, static_cast<size_t>(writeIndex_ - count) * sizeof(float));
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    std::unique_lock lock(queue_);
    if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
    Chunk chunk;
    // useFixedSkip takes the oldest samples so every chunk of a backlog comes in turn;
    // useMostRecent takes the newest ones, ending at the write index.
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        chunk.chunk.assign(buffer_.begin(), buffer_.begin() + temporaryChunkSize_);
        chunk.chunkStartTime = bufferStartTime_;
    } else {
        const long first = writeIndex_ - temporaryChunkSize_;
        chunk.chunk.assign(buffer_.begin() + first, buffer_.begin() + writeIndex_);
        chunk.chunkStartTime = bufferStartTime_ + static_cast<double>(first) / sampleRate_;
    }
    if (temporaryChunkSize_ == chunkSize_) {
        // Keeps one overlap for the next chunk. Most-recent drops everything before the newest
        // overlap: writeIndex_ 20000 with an overlap of 8000 forgets 12000.
        forgetOldest(chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip
                         ? skipSize_
                         : writeIndex_ - (chunkSize_ - skipSize_));
    } else {
        // Nothing is forgotten during ramp-up, so each growing chunk starts at the buffer start:
        // 8000 samples, then 16000.
        temporaryChunkSize_ = std::min<long>(chunkSize_, temporaryChunkSize_ + skipSize_);
    }
    return chunk;
}

}  // namespace vokaline
