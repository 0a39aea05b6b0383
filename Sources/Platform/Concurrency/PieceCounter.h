#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace platform {

// Hands out a range of indices to the threads sharing it, one piece per
// take, without a lock: each piece is the indices left divided by
// `piecesPerThread` per thread (never less than a grain, and a remainder
// below a grain goes with the piece before it). The first pieces are large,
// so taking them costs little, and the last ones small, so a thread that
// started late or ran slowly leaves the rest to the others and the threads
// finish within one small piece of each other.
class PieceCounter {
public:
    static constexpr std::size_t piecesPerThread = 2;

    PieceCounter(std::size_t begin, std::size_t end, std::size_t grain, std::size_t threads)
        : end_(end), grain_(std::max<std::size_t>(grain, 1)),
          divisor_(std::max<std::size_t>(threads, 1) * piecesPerThread), next_(begin) {}

    PieceCounter(const PieceCounter&) = delete;
    PieceCounter& operator=(const PieceCounter&) = delete;

    // The next piece in [first, last): false when none is left.
    bool take(std::size_t& first, std::size_t& last) {
        std::size_t at = next_.load(std::memory_order_relaxed);
        while (at < end_) {
            const std::size_t left = end_ - at;
            const std::size_t size = std::max(grain_, left / divisor_);
            const std::size_t until = left - std::min(size, left) < grain_ ? end_ : at + size;
            if (next_.compare_exchange_weak(at, until, std::memory_order_relaxed)) {
                first = at;
                last = until;
                return true;
            }
        }
        return false;
    }

private:
    std::size_t end_;
    std::size_t grain_;
    std::size_t divisor_;
    std::atomic<std::size_t> next_;
};

}  // namespace platform
