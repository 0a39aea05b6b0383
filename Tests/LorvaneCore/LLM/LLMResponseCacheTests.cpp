/*
 * Covers the keyed SipHash and the bounded response cache built on it. The cache maps keys made
 * from text, model and a version number to answers and keeps 1000 entries. It evicts the entry
 * stored first: reading an entry never reorders it, and replacing an answer keeps its place. Tests
 * pass fixedKey so keys repeat from run to run, while a default-constructed cache makes different
 * keys. Further tests check that concurrent stores and reads leave the order list and the stored
 * entries matching, and that cachedOrAsked calls its function only on a miss and stores nothing
 * when that function throws.
 */
#include "LorvaneCore/LLM/LLMResponseCache.h"
#include "LorvaneCore/LLM/SipHash.h"

#include <charconv>
#include <set>
#include <thread>
#include <unordered_set>

#include <gtest/gtest.h>

using namespace lorvane;

namespace {

const SipHashKey fixedKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Raw cache keys for store and cached, not outputs of cache.key; for example key(42) is "k42".
std::string key(int n) { return "k" + std::to_string(n); }

// Both bounds are included, so storeKeys(cache, 1, 1001) makes 1001 stores, one more than the
// cache holds.
void storeKeys(LLMResponseCache& cache, int first, int last) {
    for (int n = first; n <= last; ++n) cache.store("answer " + std::to_string(n), key(n));
}

}  // namespace

TEST(SipHash, ReproducesThePublishedSipHash24Vectors) {
    // The first entries of the reference implementation's vectors.h: key 00…0f,
    // messages 00, 00 01, … of lengths 0 to 15, output as a little-endian word.
    const std::uint64_t expected[] = {
        0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
        0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
        0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
        0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
    };
    // The byte is pushed after each check, so the first check hashes the empty message and the
    // check at length L hashes the bytes 0 to L-1. The 2 and 4 are SipHash's compression and
    // finalisation round counts.
    std::string message;
    for (std::size_t length = 0; length < std::size(expected); ++length) {
        EXPECT_EQ(sipHash(message, fixedKey, 2, 4), expected[length]) << "length " << length;
        message.push_back(static_cast<char>(length));
    }
}

TEST(LLMResponseCache, EvictsInFirstStoreOrderWhateverIsRead) {
    LLMResponseCache cache(fixedKey);
    // With 1001 distinct stores into 1000 places, k1 is the one stored first and the only one
    // evicted.
    storeKeys(cache, 1, 1001);
    EXPECT_EQ(cache.cached(key(1)), std::nullopt);
    for (int n = 2; n <= 1001; ++n) ASSERT_EQ(cache.cached(key(n)), "answer " + std::to_string(n));
    EXPECT_EQ(cache.count(), 1000u);

    cache.clear();
    storeKeys(cache, 1, 1000);
    cache.store("newer", key(1));  // replaces without moving
    // Fifty reads still leave k1 oldest, so the next store past the limit evicts it; this is what
    // tells first-stored eviction apart from least-recently-read eviction.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(cache.cached(key(1)), "newer");
    cache.store("answer 1001", key(1001));
    EXPECT_EQ(cache.cached(key(1)), std::nullopt);
    EXPECT_EQ(cache.cached(key(2)), "answer 2");
    // order() lists keys from oldest to newest store.
    EXPECT_EQ(cache.order().front(), key(2));
    EXPECT_EQ(cache.order().back(), key(1001));

    cache.clear();
    EXPECT_EQ(cache.cached(key(1001)), std::nullopt);
    EXPECT_TRUE(cache.order().empty());
}

// Each variant changes one input slightly: version 1 against 2, a trailing blank in the model, an
// extra dot, a dot moved from text to model, and versions 0 and -1 with empty strings. The set
// grows by one for each, so all seven keys differ, which shows text and model are not simply
// joined.
TEST(LLMResponseCache, KeysCoverTextModelAndVersionOnly) {
    LLMResponseCache cache(fixedKey);
    const std::string base = cache.key("Абзац первый.", "deepseek-chat", 2);
    EXPECT_EQ(cache.key("Абзац первый.", "deepseek-chat", 2), base);
    const std::string different[] = {
        cache.key("Абзац первый.", "deepseek-chat", 1),
        cache.key("Абзац первый.", "deepseek-chat ", 2),
        cache.key("Абзац первый..", "deepseek-chat", 2),
        cache.key("Абзац первый", ".deepseek-chat", 2),  // the last character moved across
        cache.key("", "", 0),
        cache.key("", "", -1),
    };
    std::set<std::string> keys = {base};
    for (const auto& other : different) keys.insert(other);
    EXPECT_EQ(keys.size(), std::size(different) + 1);

    // Composed and decomposed forms are one text.
    EXPECT_EQ(cache.key("ёлка", "m", 1), cache.key("е\u0308лка", "m", 1));
    // Another process (another random key) makes other keys.
    EXPECT_NE(LLMResponseCache().key("Абзац первый.", "deepseek-chat", 2), base);

    // Keys must be canonical signed 64-bit decimals: from_chars has to consume every character,
    // and the round trip through to_string rules out forms such as leading zeros.
    for (const auto& text : keys) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
        EXPECT_EQ(std::to_string(value), text);
    }
}

// Eight threads each store 400 keys of their own (k0–k399, k1000–k1399, and so on), read the next
// thread's keys, and on every seventh round restore a key kn that is also one of thread 0's. That
// is 3200 distinct keys against 1000 places, so eviction runs constantly while other threads read.
TEST(LLMResponseCache, ConcurrentUseKeepsTheOrderConsistent) {
    LLMResponseCache cache(fixedKey);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&cache, t] {
            for (int n = 0; n < 400; ++n) {
                cache.store("a", key(t * 1000 + n));
                cache.cached(key((t + 1) % 8 * 1000 + n));
                if (n % 7 == 0) cache.store("b", key(n));  // shared keys
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto order = cache.order();
    EXPECT_EQ(order.size(), 1000u);
    EXPECT_EQ(cache.count(), order.size());
    // Two threads may store the same shared key; it must still appear once in the order.
    EXPECT_EQ(std::unordered_set<std::string>(order.begin(), order.end()).size(), order.size());
    // Every key the order names must still be present, so order and stored entries agree after the
    // race.
    for (const auto& stored : order) EXPECT_TRUE(cache.cached(stored).has_value()) << stored;
}

TEST(LLMResponseCache, AsksOnlyOnAMissAndStoresNothingForAFailure) {
    LLMResponseCache cache(fixedKey);
    int asked = 0;
    auto ask = [&] {
        ++asked;
        return std::string("answer");
    };
    // The exception passes straight through cachedOrAsked, and the next line shows that nothing
    // was stored for "k".
    EXPECT_THROW(cache.cachedOrAsked("k", []() -> std::string { throw std::runtime_error("down"); }),
                 std::runtime_error);
    EXPECT_EQ(cache.cached("k"), std::nullopt);
    EXPECT_EQ(cache.cachedOrAsked("k", ask), "answer");
    EXPECT_EQ(cache.cachedOrAsked("k", ask), "answer");
    // The second call is answered from the cache, so the asking function ran once in total.
    EXPECT_EQ(asked, 1);
}
