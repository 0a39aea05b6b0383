#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPAPageArray.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vokaline {

// An n-gram's natural-log probability and back-off weight.
struct ARPAEntry {
    float logProb = 0;
    float backoff = 0;  // 0 when the file gives none
};

// The words of a language model, each stored once and numbered in order of
// first appearance; an open-addressing index finds a word's number from its
// text. Each word is one record of a block (its number, its length, its
// bytes), so that telling a word is there costs one look at the index and one
// at the record.
class ARPAWordTable {
public:
    static constexpr uint32_t none = UINT32_MAX;

    // The word's number, adding the word when it is new. Throws
    // std::length_error past 4 GB of words.
    uint32_t intern(std::string_view word);
    // The word's number, or `none` for a word the table does not hold.
    uint32_t find(std::string_view word) const;

    size_t size() const { return count_; }
    size_t longestWordBytes() const { return longest_; }

private:
    struct Slot {
        uint32_t record = 0;  // where the word's record starts in records_, plus one; 0: empty
        uint32_t tag = 0;     // high half of the word's hash
    };
    struct Found {
        size_t slot;
        uint32_t id;  // `none` when the slot is empty
    };
    Found lookUp(std::string_view word, uint32_t tag) const;
    void grow();

    ARPAPageArray<char> records_;
    ARPAPageArray<Slot> slots_;
    size_t count_ = 0;
    size_t longest_ = 0;
};

// Entries keyed by a pair of word numbers, in one open-addressing table.
class ARPAPairTable {
public:
    struct Pair {
        uint64_t key = 0;  // 0: none
        ARPAEntry entry;
    };
    // Both numbers plus one, so that no pair has the empty key.
    static uint64_t keyOf(uint32_t first, uint32_t second) { return ((uint64_t{first} + 1) << 32) | (second + 1ULL); }

    // Stores the entry under the pair, replacing an earlier one.
    void assign(uint32_t first, uint32_t second, const ARPAEntry& entry);
    // Stores each pair in order, as assign() would, into a table sized once
    // for all of them.
    void assignAll(const ARPAPageArray<Pair>& pairs);
    const ARPAEntry* find(uint32_t first, uint32_t second) const;
    size_t size() const { return count_; }

private:
    size_t slotOf(uint64_t key) const;
    void place(const Pair& pair);
    void rebuild(size_t slots);

    ARPAPageArray<Pair> slots_;
    size_t count_ = 0;
};

}  // namespace vokaline
