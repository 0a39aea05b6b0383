#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vokaline {

// A float buffer read from the front in fixed chunks, each handed out with
// the context around it. Lengths are given in frames of `stride` floats; the
// counts below are in floats. It starts with the left context as zeros and
// room for two padded chunks; the read front is reclaimed only when an append
// would otherwise grow the buffer, so steady streaming never reallocates.
class StreamingChunkQueue {
public:
    StreamingChunkQueue(int64_t chunkLength, int64_t leftContextLength, int64_t rightContextLength, int64_t stride);
    // Copies keep the room for two padded chunks.
    StreamingChunkQueue(const StreamingChunkQueue& other);
    StreamingChunkQueue& operator=(const StreamingChunkQueue& other);
    StreamingChunkQueue(StreamingChunkQueue&&) = default;
    StreamingChunkQueue& operator=(StreamingChunkQueue&&) = default;

    int64_t stride() const { return stride_; }
    int64_t contextFloats() const { return contextFloats_; }
    int64_t chunkFloats() const { return chunkFloats_; }
    int64_t paddedChunkFloats() const { return paddedChunkFloats_; }
    int64_t leftContextFloats() const { return leftContextFloats_; }
    int64_t head() const { return head_; }
    const std::vector<float>& buffer() const { return buffer_; }

    // Complete chunks (with their context) that are unread.
    int64_t readyChunks() const;
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats_; }
    bool isEmpty() const { return buffer_.empty(); }
    int64_t unreadFloats() const { return static_cast<int64_t>(buffer_.size()) - head_; }

    void append(std::span<const float> values);
    // Appends `count` zeros.
    void appendZeros(int64_t count);
    // The next chunk with its context; the read position moves by the chunk only.
    std::optional<std::span<const float>> popNextChunk();
    // Every complete chunk with one context; the read position moves by the chunks.
    std::optional<std::span<const float>> popAllChunks();
    // Back to the left-context zeros, keeping the capacity.
    void reset();

private:
    void makeRoom(int64_t added);

    int64_t stride_;
    int64_t contextFloats_;
    int64_t chunkFloats_;
    int64_t paddedChunkFloats_;
    int64_t leftContextFloats_;
    int64_t head_ = 0;
    std::vector<float> buffer_;
};

}  // namespace vokaline
