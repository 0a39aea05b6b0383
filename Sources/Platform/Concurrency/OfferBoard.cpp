/*
 * Runs the slot protocol on each slot's word. open claims a free slot (word zero) by
 * compare-and-swap to the held bit, stores the work, then publishes the open bit with the places.
 * joinOne trades a place for a worker inside and runs the work; close clears the open bit and the
 * places. Whichever of close and the last leave finds the offer closed with nobody inside releases
 * the slot. openOffers_ counts offers between open and close so joinOne and anyPlaceOpen can skip
 * scanning when none is open.
 */
#include "Platform/Concurrency/Detail/OfferBoard.h"

#include <algorithm>

namespace platform::detail {

namespace {

// The slot's word: open places in the low 16 bits, workers inside in the
// next 16, then whether its places are open and whether a caller holds it.
constexpr std::uint64_t placeUnit = 1;
constexpr std::uint64_t placeMask = 0xffff;
constexpr int insideShift = 16;
constexpr std::uint64_t insideUnit = std::uint64_t(1) << insideShift;
constexpr std::uint64_t insideMask = std::uint64_t(0xffff) << insideShift;
constexpr std::uint64_t openBit = std::uint64_t(1) << 32;
constexpr std::uint64_t heldBit = std::uint64_t(1) << 33;

std::size_t placesOf(std::uint64_t word) { return static_cast<std::size_t>(word & placeMask); }
std::size_t insideOf(std::uint64_t word) { return static_cast<std::size_t>((word & insideMask) >> insideShift); }

}  // namespace

int OfferBoard::open(std::shared_ptr<TaskPool::Joinable> work, std::size_t places) {
    // The cap keeps places within the low 16 bits; each worker inside took a place, so the inside
    // count stays within its 16 bits too.
    places = std::min(places, mostPlaces);
    for (std::size_t i = 0; i < slotCount; ++i) {
        Slot& slot = slots_[i];
        std::uint64_t free = 0;
        // A relaxed look skips taken slots before the costlier compare-and-swap, whose acquire
        // pairs with the release store in release(), ordering the old work's reset before this
        // assignment.
        if (slot.word.load(std::memory_order_relaxed) != 0 ||
            !slot.word.compare_exchange_strong(free, heldBit, std::memory_order_acquire))
            continue;
        slot.work = std::move(work);
        // Both sequentially consistent: see anyPlaceOpen.
        openOffers_.fetch_add(1, std::memory_order_seq_cst);
        // Publishing the word after storing the work lets a worker whose acquire compare-and-swap
        // sees the open bit also see the work; three places give heldBit | openBit | 3.
        slot.word.store(heldBit | openBit | places, std::memory_order_seq_cst);
        return static_cast<int>(i);
    }
    return -1;
}

std::size_t OfferBoard::close(int index) {
    Slot& slot = slots_.at(static_cast<std::size_t>(index));
    // Clears only the open bit and places, keeping the held bit and inside count. With three
    // places and one worker joined, before holds 2 places and 1 inside: close returns 2 and the
    // slot waits for that worker's leave.
    const std::uint64_t before = slot.word.fetch_and(~(openBit | placeMask), std::memory_order_acq_rel);
    openOffers_.fetch_sub(1, std::memory_order_relaxed);
    if (insideOf(before) == 0) release(slot);
    return placesOf(before);
}

bool OfferBoard::joinOne() {
    if (openOffers_.load(std::memory_order_relaxed) == 0) return false;
    for (Slot& slot : slots_) {
        std::uint64_t word = slot.word.load(std::memory_order_relaxed);
        // A failed compare_exchange_weak reloads word, so retries happen only while this slot
        // still has an open place; a successful one turns 3 places and none inside into 2 and 1.
        while ((word & openBit) && placesOf(word) > 0) {
            if (!slot.word.compare_exchange_weak(word, word - placeUnit + insideUnit, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                continue;
            // The work stays in the slot while this worker is counted inside.
            try {
                slot.work->join();
            } catch (...) {
                leave(slot);
                throw;
            }
            leave(slot);
            return true;
        }
    }
    return false;
}

bool OfferBoard::anyPlaceOpen(std::memory_order order) const {
    if (openOffers_.load(order) == 0) return false;
    return std::any_of(slots_.begin(), slots_.end(), [order](const Slot& slot) {
        const std::uint64_t word = slot.word.load(order);
        return (word & openBit) && placesOf(word) > 0;
    });
}

void OfferBoard::leave(Slot& slot) {
    // fetch_sub returns the old word, so subtracting insideUnit once more gives the word after
    // this leave.
    const std::uint64_t after = slot.word.fetch_sub(insideUnit, std::memory_order_acq_rel) - insideUnit;
    // The last worker out of a closed offer frees its slot.
    if (!(after & openBit) && insideOf(after) == 0) release(slot);
}

void OfferBoard::release(Slot& slot) {
    // The work is dropped before the word is zeroed, so a slot open() can claim no longer holds
    // the old work.
    slot.work.reset();
    slot.word.store(0, std::memory_order_release);
}

}  // namespace platform::detail
