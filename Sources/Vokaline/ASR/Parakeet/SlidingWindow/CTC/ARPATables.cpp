#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPATables.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

namespace vokaline {

namespace {

constexpr size_t initialSlots = 1024;

// Tables grow when more than three quarters of their slots are taken.
bool isCrowded(size_t count, size_t slots) { return (count + 1) * 4 > slots * 3; }
// The slots that hold `count` entries at most three quarters full.
size_t slotsFor(size_t count) { return std::max(initialSlots, count / 3 * 4 + 4); }

// Spreads a key's bits over the whole word (the finaliser of MurmurHash3).
uint64_t mixed(uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    return key ^ (key >> 33);
}

// The part of a word's hash a slot keeps: it places the word, so growing needs
// no text, and it tells most other words apart without their text.
uint32_t tagOf(std::string_view word) {
    return static_cast<uint32_t>(mixed(std::hash<std::string_view>()(word)) >> 32);
}

// A hash mapped onto [0, slots) by its high bits, for a table of any size.
size_t homeOf(uint64_t hash, size_t slots) {
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * slots) >> 64);
}
size_t homeOfTag(uint32_t tag, size_t slots) { return static_cast<size_t>((uint64_t{tag} * slots) >> 32); }

size_t nextSlot(size_t slot, size_t slots) { return slot + 1 == slots ? 0 : slot + 1; }

// Record layout: number (4 bytes), length (4 bytes), the bytes.
constexpr size_t recordHeader = 8;

uint32_t readNumber(const char* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

ARPAWordTable::Found ARPAWordTable::lookUp(std::string_view word, uint32_t tag) const {
    const size_t slots = slots_.size();
    for (size_t slot = homeOfTag(tag, slots);; slot = nextSlot(slot, slots)) {
        const Slot& candidate = slots_[slot];
        if (candidate.record == 0) return {slot, none};
        if (candidate.tag != tag) continue;
        const char* record = records_.data() + (candidate.record - 1);
        if (readNumber(record + 4) == word.size() && std::memcmp(record + recordHeader, word.data(), word.size()) == 0)
            return {slot, readNumber(record)};
    }
}

uint32_t ARPAWordTable::find(std::string_view word) const {
    if (slots_.empty()) return none;
    return lookUp(word, tagOf(word)).id;
}

uint32_t ARPAWordTable::intern(std::string_view word) {
    if (isCrowded(count_, slots_.size())) grow();
    const uint32_t tag = tagOf(word);
    const Found found = lookUp(word, tag);
    if (found.id != none) return found.id;
    const size_t start = records_.size();
    const size_t end = start + recordHeader + word.size();
    if (count_ >= none - 1 || end >= UINT32_MAX)
        throw std::length_error("The language model's words do not fit its word table");
    const auto id = static_cast<uint32_t>(count_++);
    const auto length = static_cast<uint32_t>(word.size());
    records_.resize(end);
    char* record = records_.data() + start;
    std::memcpy(record, &id, sizeof id);
    std::memcpy(record + 4, &length, sizeof length);
    std::memcpy(record + recordHeader, word.data(), word.size());
    slots_[found.slot] = Slot{static_cast<uint32_t>(start + 1), tag};
    longest_ = std::max(longest_, word.size());
    return id;
}

void ARPAWordTable::grow() {
    ARPAPageArray<Slot> old = std::move(slots_);
    slots_ = ARPAPageArray<Slot>();
    slots_.resize(std::max(initialSlots, old.size() * 2));
    const size_t slots = slots_.size();
    for (size_t i = 0; i < old.size(); ++i) {
        if (old[i].record == 0) continue;
        // Words are distinct: the first free slot from the word's home is its place.
        size_t slot = homeOfTag(old[i].tag, slots);
        while (slots_[slot].record != 0) slot = nextSlot(slot, slots);
        slots_[slot] = old[i];
    }
}

size_t ARPAPairTable::slotOf(uint64_t key) const {
    const size_t slots = slots_.size();
    for (size_t slot = homeOf(mixed(key), slots);; slot = nextSlot(slot, slots))
        if (slots_[slot].key == key || slots_[slot].key == 0) return slot;
}

const ARPAEntry* ARPAPairTable::find(uint32_t first, uint32_t second) const {
    if (slots_.empty()) return nullptr;
    const Pair& slot = slots_[slotOf(keyOf(first, second))];
    return slot.key == 0 ? nullptr : &slot.entry;
}

void ARPAPairTable::place(const Pair& pair) {
    Pair& slot = slots_[slotOf(pair.key)];
    if (slot.key == 0) ++count_;
    slot = pair;
}

void ARPAPairTable::rebuild(size_t slots) {
    ARPAPageArray<Pair> old = std::move(slots_);
    slots_ = ARPAPageArray<Pair>();
    slots_.resize(slots);
    count_ = 0;
    for (size_t i = 0; i < old.size(); ++i)
        if (old[i].key != 0) place(old[i]);
}

void ARPAPairTable::assign(uint32_t first, uint32_t second, const ARPAEntry& entry) {
    if (isCrowded(count_, slots_.size())) rebuild(std::max(initialSlots, slots_.size() * 2));
    place(Pair{keyOf(first, second), entry});
}

void ARPAPairTable::assignAll(const ARPAPageArray<Pair>& pairs) {
    if (isCrowded(count_ + pairs.size(), slots_.size())) rebuild(slotsFor(count_ + pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i) place(pairs[i]);
}

}  // namespace vokaline
