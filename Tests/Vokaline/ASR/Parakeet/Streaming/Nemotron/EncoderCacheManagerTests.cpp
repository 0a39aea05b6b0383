/*
 * Tests EncoderCacheManager on its own. createInitialCaches must build zero-filled channel and
 * time caches as Float32 and a length cache as Int32, at exactly the shapes it is given.
 * extractCachesFromOutput picks the three caches out of a model's output by their feature names.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/EncoderCacheManager.h"
#include "Vokaline/Support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using lorvane::testing::allZero;

namespace {

TEST(EncoderCacheManager, InitialCachesAreZeroFloatFloatAndInteger) {
    const auto caches = EncoderCacheManager::createInitialCaches({{1, 24, 70, 1024}, {1, 24, 1024, 8}, {1}});
    ASSERT_TRUE(caches.channel && caches.time && caches.len);
    EXPECT_EQ(caches.channel->shape(), (std::vector<int64_t>{1, 24, 70, 1024}));
    EXPECT_EQ(caches.time->shape(), (std::vector<int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(caches.len->shape(), (std::vector<int64_t>{1}));
    EXPECT_EQ(caches.channel->dataType(), MLMultiArrayDataType::Float32);
    EXPECT_EQ(caches.time->dataType(), MLMultiArrayDataType::Float32);
    EXPECT_EQ(caches.len->dataType(), MLMultiArrayDataType::Int32);
    EXPECT_TRUE(allZero(*caches.channel) && allZero(*caches.time) && allZero(*caches.len));

    // A time cache that cannot be made leaves no caches at all.
    EXPECT_THROW((void)EncoderCacheManager::createInitialCaches({{1, 2}, {1, -2}, {1}}), std::invalid_argument);
}

// The time name is absent from the output, and len_out holds a scalar rather than an array. Both
// must come back as null pointers rather than as an error, while the real array is returned as the
// same pointer.
TEST(EncoderCacheManager, ExtractionTakesArraysOnly) {
    const auto channel = std::make_shared<MLMultiArray>(std::vector<int64_t>{2}, MLMultiArrayDataType::Float32);
    const coreml::MLDictionaryFeatureProvider output(
        {{"channel_out", coreml::MLFeatureValue(channel)}, {"len_out", coreml::MLFeatureValue(int64_t{3})}});
    const auto caches = EncoderCacheManager::extractCachesFromOutput(output, "channel_out", "time_out", "len_out");
    EXPECT_EQ(caches.channel, channel);
    EXPECT_EQ(caches.time, nullptr);
    EXPECT_EQ(caches.len, nullptr);
}

}  // namespace
