#pragma once

#include "Platform/Concurrency/TaskPool.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::detail {

// The task pool's offers of joinable work, which idle workers take without
// a lock. Each offer lives in a slot with one atomic word: whether a caller
// holds the slot, whether its places are open, how many are left and how
// many workers are inside the work. A worker takes a place by one
// compare-and-swap on that word, so it joins whatever work the slot holds at
// that moment, and that work stays in the slot until the offer is closed and
// the last worker inside has left.
class OfferBoard {
public:
    static constexpr std::size_t slotCount = 16;
    static constexpr std::size_t mostPlaces = 0xffff;

    OfferBoard() = default;
    OfferBoard(const OfferBoard&) = delete;
    OfferBoard& operator=(const OfferBoard&) = delete;

    // A free slot holding `work` with `places` open places (capped at
    // mostPlaces), or -1 when every slot is taken.
    int open(std::shared_ptr<TaskPool::Joinable> work, std::size_t places);
    // Closes the places still open and returns how many they were; the slot
    // is free again once no worker is inside its work.
    std::size_t close(int slot);
    // Takes an open place, if there is one, and runs the work in it: true when it did.
    bool joinOne();
    // Whether any slot has an open place (a hint: it may be taken at once).
    // Read with memory_order_seq_cst after a sequentially consistent write of
    // one's own, it sees every offer opened before another thread's
    // sequentially consistent read that missed that write.
    bool anyPlaceOpen(std::memory_order order = std::memory_order_relaxed) const;

private:
    struct alignas(64) Slot {
        std::atomic<std::uint64_t> word{0};
        std::shared_ptr<TaskPool::Joinable> work;
    };

    void leave(Slot& slot);
    void release(Slot& slot);

    std::array<Slot, slotCount> slots_;
    std::atomic<std::size_t> openOffers_{0};
};

}  // namespace platform::detail
