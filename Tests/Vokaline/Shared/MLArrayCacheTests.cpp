/*
 * Exercises MLArrayCache, a pool of reusable CoreML arrays keyed by shape and data type. getArray
 * takes an array from the pool or makes a new one, returnArray puts one back, prewarm fills pools
 * ahead of time and clear empties them. The tests pin down that reused arrays come back zeroed,
 * that pooled arrays share one budget across keys, and how prewarm behaves with many keys or with
 * a shape that cannot be made.
 */
#include "Vokaline/Shared/MLArrayCache.h"

#include <gtest/gtest.h>

using namespace vokaline;
using Type = coreml::MLMultiArrayDataType;
using Shape = std::vector<int64_t>;

TEST(MLArrayCache, GetAndReturnReuseTheSameZeroedArray) {
    MLArrayCache cache;
    const auto array = cache.getArray({1, 20}, Type::Float32);
    // A row of 20 Float32 values is laid out with a stride of 32, so rows are padded beyond their
    // length.
    EXPECT_EQ(array->strides(), (Shape{32, 1}));
    EXPECT_EQ(array->value(19), 0.0);
    array->fill(3);
    cache.returnArray(array);
    const auto again = cache.getArray({1, 20}, Type::Float32);
    EXPECT_EQ(again, array);
    // The array was filled with 3 before it was returned, so every element reading 0 shows that
    // reuse clears it.
    for (int64_t i = 0; i < again->count(); ++i) ASSERT_EQ(again->value(i), 0.0);
    EXPECT_NE(cache.getArray({1, 20}, Type::Float32), array);  // the pool is empty again
}

TEST(MLArrayCache, BudgetIsSharedAmongKeys) {
    MLArrayCache cache;
    std::vector<std::shared_ptr<coreml::MLMultiArray>> arrays;
    for (int i = 0; i < 101; ++i) arrays.push_back(cache.getArray({4}, Type::Float32));
    for (const auto& array : arrays) cache.returnArray(array);
    // One of the 101 returns is dropped, because a single key may hold 100.
    EXPECT_EQ(cache.pooledCount({4}, Type::Float32), 100u);

    MLArrayCache shared;
    const std::vector<Shape> keys = {{1}, {2}, {3}, {5}};
    for (const Shape& key : keys) shared.prewarm({{key, Type::Int32}});
    for (const Shape& key : keys) {
        const size_t before = shared.pooledCount(key, Type::Int32);
        for (int i = 0; i < 30; ++i) shared.returnArray(std::make_shared<coreml::MLMultiArray>(key, Type::Int32));
        // With four keys in use, each keeps at most 25 of the 30 returned, 100 in all.
        EXPECT_EQ(shared.pooledCount(key, Type::Int32), 25u) << before;
    }
}

TEST(MLArrayCache, Prewarm) {
    MLArrayCache cache;
    cache.prewarm({{{1, 240000}, Type::Float32}, {{1}, Type::Int32}});
    // prewarm puts 5 arrays in each pool, and a second prewarm of the same key does not take it
    // above 5.
    EXPECT_EQ(cache.pooledCount({1, 240000}, Type::Float32), 5u);
    EXPECT_EQ(cache.pooledCount({1}, Type::Int32), 5u);
    cache.prewarm({{{1}, Type::Int32}});
    EXPECT_EQ(cache.pooledCount({1}, Type::Int32), 5u);

    std::vector<std::pair<Shape, Type>> thirty;
    for (int64_t i = 1; i <= 30; ++i) thirty.push_back({{i, 7}, Type::Float32});
    cache.prewarm(thirty);
    // Thirty keys in one call get 3 arrays each instead of 5.
    EXPECT_EQ(cache.pooledCount({30, 7}, Type::Float32), 3u);

    std::vector<std::pair<Shape, Type>> many;
    for (int64_t i = 1; i <= 101; ++i) many.push_back({{i}, Type::Float16});
    cache.returnArray(std::make_shared<coreml::MLMultiArray>(Shape{7}, Type::Float16));
    EXPECT_EQ(cache.pooledCount({7}, Type::Float16), 1u);
    cache.prewarm(many);
    // After 101 more keys, the Float16 pool that held one array is emptied.
    EXPECT_EQ(cache.pooledCount({7}, Type::Float16), 0u);

    // A failing pair is skipped and keeps what it had.
    const int64_t huge = int64_t{1} << 40;
    cache.prewarm({{{huge, huge}, Type::Float32}, {{2, 2}, Type::Float32}});
    EXPECT_EQ(cache.pooledCount({huge, huge}, Type::Float32), 0u);
    EXPECT_EQ(cache.pooledCount({2, 2}, Type::Float32), 5u);
    // getArray throws for the impossible shape, which prewarm only skipped.
    EXPECT_THROW(cache.getArray({huge, huge}, Type::Float32), std::exception);

    const auto warmed = cache.getArray({2, 2}, Type::Float32);
    EXPECT_EQ(cache.pooledCount({2, 2}, Type::Float32), 4u);
    cache.clear();
    // clear empties every pool, not only the one last used.
    EXPECT_EQ(cache.pooledCount({1}, Type::Int32), 0u);
    EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
}
