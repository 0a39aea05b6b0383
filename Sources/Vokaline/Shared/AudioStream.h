#pragma once

#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/Shared/AudioStreamError.h"

#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

namespace vokaline {

enum class AudioStreamChunkingStrategy {
    useFixedSkip,   // advance by the skip and deliver every chunk
    useMostRecent,  // deliver only the newest chunk, skipping a backlog
};

enum class AudioStreamStartupStrategy {
    startSilent,       // the buffer starts with a silent past of one overlap
    rampUpChunkSize,   // the first chunks grow by the skip up to the chunk size
    waitForFullChunk,  // nothing until a full chunk has arrived
};

// Kept for the asynchronous binding; it has no effect on scheduling here.
enum class TaskPriority { background, utility, low, medium, high, userInitiated };

// Cuts a live flow of audio into fixed-length, possibly overlapping chunks at
// the stream's own rate. Writers may be on any thread; a bound callback gets
// every chunk a write completes, on the writer's thread and outside the lock;
// without one, chunks wait to be polled.
class AudioStream {
public:
    using Callback = std::function<void(const std::vector<float>& chunk, double chunkStartTime)>;
    using AsyncCallback = std::function<void(std::vector<float> chunk, double chunkStartTime)>;
    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime;
    };

    // Throws AudioStreamError: invalidChunkDuration when the chunk rounds to no
    // sample, invalidChunkSkip for a skip of no sample or above the chunk,
    // bufferTooSmall for a capacity below the chunk.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                double sampleRate = 16000, std::optional<double> bufferCapacitySeconds = std::nullopt);

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    int chunkSize() const { return chunkSize_; }
    int skipSize() const { return skipSize_; }
    int bufferCapacity() const { return static_cast<int>(buffer_.size()); }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    int overlapSize() const { return chunkSize_ - skipSize_; }
    bool hasNewChunk() const;

    // Replaces any earlier callback. A callback that throws makes the write throw.
    void bind(Callback callback);
    // The same over another growable collection of floats.
    template <typename Collection>
    void bind(std::function<void(const Collection&, double)> callback) {
        bind(Callback([callback](const std::vector<float>& chunk, double start) {
            callback(Collection(chunk.begin(), chunk.end()), start);
        }));
    }
    // Chunks go to the callback on the task pool, one at a time and in the
    // order they were taken; the writer does not wait.
    void bind(TaskPriority priority, AsyncCallback callback);
    // The same over another growable collection of floats.
    template <typename Collection>
    void bind(TaskPriority priority, std::function<void(Collection, double)> callback) {
        bind(priority, AsyncCallback([callback](std::vector<float> chunk, double start) {
                 callback(Collection(chunk.begin(), chunk.end()), start);
             }));
    }
    void unbind();

    // Samples already at the stream's rate; `atTime` places their end at that stream time.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    // Converted to mono at the stream's rate first (conversion errors end the write).
    void write(const platform::PCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
    void write(const platform::SampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

    std::optional<Chunk> readChunkIfAvailable();
    // Takes the next chunk and hands it to the body as the collection it expects;
    // nothing when no chunk is there. The chunk is consumed even if the body throws.
    template <typename Collection = std::vector<float>, typename Body>
    auto withChunkIfAvailable(Body&& body) -> std::optional<decltype(body(std::declval<Collection>(), 0.0))> {
        std::optional<Chunk> next = readChunkIfAvailable();
        if (!next) return std::nullopt;
        return body(Collection(next->chunk.begin(), next->chunk.end()), next->chunkStartTime);
    }

private:
    void writeSamples(std::span<const float> samples, std::optional<double> atTime);
    void alignTo(double atTime, long count);
    void append(std::span<const float> samples);
    void appendZeros(long count, long followingCount);
    long prepareToAppendAndReturnNumAdded(long count, long cappingWriteIndexAt, long shiftWriteIndexTo);
    void forgetOldest(long count);
    long appendLimit() const;
    void deliverChunks();

    const double sampleRate_;
    const double chunkDuration_;
    const double chunkSkip_;
    int chunkSize_ = 0;
    int skipSize_ = 0;
    const AudioStreamChunkingStrategy chunkingStrategy_;
    long writeIndex_ = 0;
    Callback callback_;
    long temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    mutable std::shared_mutex queue_;
    AudioConverter converter_;
};

}  // namespace vokaline
