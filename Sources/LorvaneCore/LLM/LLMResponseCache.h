#pragma once

#include "LorvaneCore/LLM/SipHash.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lorvane {

// The model's answers to the requests that turn transcript text into readable
// text, kept in memory for the life of the process so one run never asks the
// same twice. At most 1000 entries; when full, the entry stored first goes,
// however often it was read. Calls from any thread run one at a time.
class LLMResponseCache {
public:
    static constexpr std::size_t capacity = 1000;

    // Hashes with a key drawn once from the system's random source.
    LLMResponseCache();
    // Hashes with a fixed key (tests).
    explicit LLMResponseCache(const SipHashKey& hashKey);
    LLMResponseCache(const LLMResponseCache&) = delete;
    LLMResponseCache& operator=(const LLMResponseCache&) = delete;

    // The one instance the polisher and the readable-version maker share.
    static LLMResponseCache& shared();

    // SipHash-1-3 of the text, the model name (each in Unicode form C and
    // followed by a 0xFF byte) and the version (8 bytes, little-endian), as a
    // signed decimal. Equal within one process, different from run to run.
    std::string key(std::string_view text, std::string_view model, std::int64_t promptVersion) const;

    std::optional<std::string> cached(const std::string& key) const;
    // A new key goes to the end of the order (the oldest is dropped when 1000
    // are held); a known key gets the new answer and keeps its place.
    void store(std::string answer, const std::string& key);
    // The stored answer, or else `ask()`'s, stored as it came (a failure stores nothing).
    std::string cachedOrAsked(const std::string& key, const std::function<std::string()>& ask);
    void clear();

    // The keys oldest first.
    std::vector<std::string> order() const;
    std::size_t count() const;

private:
    SipHashKey hashKey_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> memory_;
    std::deque<std::string> order_;
};

}  // namespace lorvane
