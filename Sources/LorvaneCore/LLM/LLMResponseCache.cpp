/*
 * Memoises model answers under a keyed hash of text, model and prompt version. key() takes no
 * lock, while cached(), store(), clear(), order() and count() each take the one mutex, and
 * cachedOrAsked() wraps an unlocked ask() between a lookup and a store. memory_ holds the answers
 * and order_ their insertion order for eviction; every path that adds or removes a key changes
 * both, so they hold the same keys.
 */
#include "LorvaneCore/LLM/LLMResponseCache.h"

#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/RandomBytes.h"

#include <stdexcept>

namespace lorvane {

namespace {

// Draws the 16 key bytes once per instance, so keys differ from run to run.
SipHashKey randomHashKey() {
    SipHashKey key{};
    platform::fillRandomBytes(key.data(), key.size());
    return key;
}

// A byte UTF-8 never holds, so text and model name cannot trade characters.
constexpr char TERMINATOR = '\xFF';

}  // namespace

LLMResponseCache::LLMResponseCache() : hashKey_(randomHashKey()) {}

LLMResponseCache::LLMResponseCache(const SipHashKey& hashKey) : hashKey_(hashKey) {}

LLMResponseCache& LLMResponseCache::shared() {
    // Allocated and never deleted, so the shared instance is never destroyed at exit.
    static LLMResponseCache* instance = new LLMResponseCache();
    return *instance;
}

std::string LLMResponseCache::key(std::string_view text, std::string_view model, std::int64_t promptVersion) const {
    std::string bytes = normalizedNFC(text);
    bytes += TERMINATOR;
    bytes += normalizedNFC(model);
    bytes += TERMINATOR;
    // Converting to unsigned makes the shifts well defined for negative versions; -1 gives eight
    // 0xFF bytes.
    const auto version = static_cast<std::uint64_t>(promptVersion);
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((version >> (8 * i)) & 0xFF);
    // The 64-bit hash is read as signed, so about half the keys begin with '-'.
    return std::to_string(static_cast<std::int64_t>(sipHash(bytes, hashKey_, 1, 3)));
}

std::optional<std::string> LLMResponseCache::cached(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = memory_.find(key);
    if (found == memory_.end()) return std::nullopt;
    return found->second;
}

void LLMResponseCache::store(std::string answer, const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = memory_.find(key);
    if (found != memory_.end()) {
        found->second = std::move(answer);
        return;
    }
    // Only new keys reach here, so with 1000 held the oldest insertion is removed first and the
    // count stays at capacity.
    if (order_.size() >= capacity) {
        memory_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(key);
    memory_.emplace(key, std::move(answer));
}

std::string LLMResponseCache::cachedOrAsked(const std::string& key, const std::function<std::string()>& ask) {
    if (auto answer = cached(key)) return std::move(*answer);
    // Two callers missing the same key may both call ask(); the later store replaces the answer
    // and keeps its place.
    std::string answer = ask();  // without the lock: other users go on meanwhile
    store(answer, key);
    return answer;
}

void LLMResponseCache::clear() {
    std::lock_guard lock(mutex_);
    memory_.clear();
    order_.clear();
}

std::vector<std::string> LLMResponseCache::order() const {
    std::lock_guard lock(mutex_);
    return {order_.begin(), order_.end()};
}

std::size_t LLMResponseCache::count() const {
    std::lock_guard lock(mutex_);
    return memory_.size();
}

}  // namespace lorvane
