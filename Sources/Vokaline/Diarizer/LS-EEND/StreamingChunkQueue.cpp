/*
 * Holds a float buffer plus a read offset head_: appends go to the back, and each pop returns a
 * span starting at head_, then advances head_ by the chunk part only. Because of that, the
 * trailing context of one chunk is read again at the front of the next. A returned span points
 * into buffer_, so it lasts only until the next append, appendZeros or reset, which may erase the
 * read front or reallocate. Example: chunk 4, left 1, right 1 and stride 2 give chunkFloats_ 8,
 * contextFloats_ 4 and padded 12, and the buffer starts with 2 zero floats.
 */
#include "Vokaline/Diarizer/LS-EEND/StreamingChunkQueue.h"

#include <algorithm>

namespace vokaline {

StreamingChunkQueue::StreamingChunkQueue(int64_t chunkLength, int64_t leftContextLength, int64_t rightContextLength,
                                         int64_t stride)
    : stride_(stride),
      contextFloats_((leftContextLength + rightContextLength) * stride),
      chunkFloats_(chunkLength * stride),
      paddedChunkFloats_(chunkFloats_ + contextFloats_),
      leftContextFloats_(leftContextLength * stride) {
    // Reserving before writing the zeros gives makeRoom's capacity test room for two padded chunks
    // from the start.
    buffer_.reserve(static_cast<size_t>(2 * paddedChunkFloats_));
    buffer_.assign(static_cast<size_t>(leftContextFloats_), 0.0f);
}

StreamingChunkQueue::StreamingChunkQueue(const StreamingChunkQueue& other)
    : stride_(other.stride_),
      contextFloats_(other.contextFloats_),
      chunkFloats_(other.chunkFloats_),
      paddedChunkFloats_(other.paddedChunkFloats_),
      leftContextFloats_(other.leftContextFloats_),
      head_(other.head_) {
    // A vector copy only guarantees capacity for its size, so reserving first keeps the first
    // append after a copy from erasing the read front at once.
    buffer_.reserve(std::max(other.buffer_.size(), static_cast<size_t>(2 * paddedChunkFloats_)));
    buffer_.assign(other.buffer_.begin(), other.buffer_.end());
}

StreamingChunkQueue& StreamingChunkQueue::operator=(const StreamingChunkQueue& other) {
    // vector::assign must not take iterators into its own vector, so self-assignment has to return
    // before reaching it.
    if (this == &other) return *this;
    stride_ = other.stride_;
    contextFloats_ = other.contextFloats_;
    chunkFloats_ = other.chunkFloats_;
    paddedChunkFloats_ = other.paddedChunkFloats_;
    leftContextFloats_ = other.leftContextFloats_;
    head_ = other.head_;
    buffer_.reserve(std::max(other.buffer_.size(), static_cast<size_t>(2 * paddedChunkFloats_)));
    buffer_.assign(other.buffer_.begin(), other.buffer_.end());
    return *this;
}

int64_t StreamingChunkQueue::readyChunks() const {
    // A zero or negative chunk size would divide by zero or by a negative number, so it counts as
    // no chunks.
    if (chunkFloats_ <= 0) return 0;
    // One context is subtracted first because the last chunk still needs its right context. With
    // chunk 8 and context 4, 21 unread floats give (21−4)/8 = 2 chunks, and a negative quotient is
    // clamped to 0.
    return std::max<int64_t>(0, (unreadFloats() - contextFloats_) / chunkFloats_);
}

void StreamingChunkQueue::makeRoom(int64_t added) {
    // When the new floats fit in the spare capacity, the read prefix stays and head_ and the
    // buffer are left alone.
    if (static_cast<int64_t>(buffer_.capacity()) >= static_cast<int64_t>(buffer_.size()) + added) return;
    // Otherwise the floats already read are dropped, so the unread ones move to index 0; if there
    // is still not enough room, the following insert grows the vector.
    buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
    head_ = 0;
}

void StreamingChunkQueue::append(std::span<const float> values) {
    makeRoom(static_cast<int64_t>(values.size()));
    buffer_.insert(buffer_.end(), values.begin(), values.end());
}

void StreamingChunkQueue::appendZeros(int64_t count) {
    // A non-positive count changes nothing.
    if (count <= 0) return;
    makeRoom(count);
    buffer_.resize(buffer_.size() + static_cast<size_t>(count), 0.0f);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (unreadFloats() < paddedChunkFloats_) return std::nullopt;
    const std::span<const float> chunk(buffer_.data() + head_, static_cast<size_t>(paddedChunkFloats_));
    // Only the chunk part is consumed: with chunk 8 and context 4, head_ moves from 0 to 8, and
    // floats 8–11 open the next chunk.
    head_ += chunkFloats_;
    return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    // This also tests chunkFloats_, because the division below needs it positive.
    if (unreadFloats() < paddedChunkFloats_ || chunkFloats_ <= 0) return std::nullopt;
    const int64_t chunks = (unreadFloats() - contextFloats_) / chunkFloats_;
    const std::span<const float> slice(buffer_.data() + head_,
                                       static_cast<size_t>(chunks * chunkFloats_ + contextFloats_));
    // With 21 unread, chunk 8 and context 4, the slice has 2·8+4 = 20 floats and head_ moves by
    // 16, which leaves 5 unread that start with the shared context.
    head_ += chunks * chunkFloats_;
    return slice;
}

void StreamingChunkQueue::reset() {
    head_ = 0;
    buffer_.clear();
    // clear keeps the capacity, and the left-context zeros are written again so the next chunk
    // starts padded just as after construction.
    buffer_.resize(static_cast<size_t>(leftContextFloats_), 0.0f);
}

}  // namespace vokaline
