/*
 * Tests parallelFor on a TaskPool: every index runs exactly once for empty, reversed, zero-grain
 * and oversized-grain ranges, small ranges stay on the caller, an exception reaches the caller,
 * and nested loops and task groups finish on one and four workers. Further tests check that
 * parallelForWithin caps the threads busy at once, and that PieceCounter hands out in-order pieces
 * that shrink towards the end of the range.
 */
#include "Platform/Concurrency/ParallelFor.h"
#include "Platform/Concurrency/PieceCounter.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Concurrency/TaskPool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace platform;

TEST(ParallelFor, CoversEveryIndexExactlyOnce) {
    constexpr std::size_t grain = 64;
    struct Case {
        std::size_t begin;
        std::size_t end;
        std::size_t grain;
    };
    // {10, 4} is a reversed range that must run nothing, grain 0 is treated as 1, and a grain of
    // 1'000'000 is larger than its range.
    const Case cases[] = {
        {0, 0, grain},
        {7, 7, grain},
        {0, 1, grain},
        {0, grain - 1, grain},
        {0, grain, grain},
        {3, 3 + 2 * grain, grain},
        {0, 2 * grain + 1, grain},
        {0, 1'000'000, grain},
        {5, 1000, 0},
        {0, 100, 1'000'000},
        {10, 4, grain},
    };
    for (std::size_t workers : {1u, 4u}) {
        TaskPool pool(workers);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << workers << " workers, [" << c.begin << ", " << c.end << ") grain " << c.grain);
            // One past the larger bound, so a reversed range such as {10, 4} still has a slot for
            // every index up to 10.
            const std::size_t size = std::max(c.begin, c.end) + 1;
            std::vector<std::atomic<int>> hits(size);
            std::atomic<bool> offCaller{false};
            const auto caller = std::this_thread::get_id();
            parallelFor(pool, c.begin, c.end, c.grain, [&](std::size_t first, std::size_t last) {
                if (std::this_thread::get_id() != caller) offCaller = true;
                for (std::size_t i = first; i < last; ++i) hits[i].fetch_add(1, std::memory_order_relaxed);
            });
            std::size_t wrong = 0;
            // Each index inside [begin, end) must be hit once and every other index never; for a
            // reversed range all must be zero.
            for (std::size_t i = 0; i < size; ++i) wrong += hits[i].load() != (i >= c.begin && i < c.end ? 1 : 0);
            EXPECT_EQ(wrong, 0u);
            // Below two grains the body runs right here.
            const std::size_t effectiveGrain = std::max<std::size_t>(c.grain, 1);
            // Example: [0, 127) with grain 64 is below 128 and must run on the caller; [0, 129)
            // may be split among the workers.
            if (c.end <= c.begin || c.end - c.begin < 2 * effectiveGrain) {
                EXPECT_FALSE(offCaller.load());
            }
        }
    }
}

TEST(ParallelFor, AnExceptionInABlockReachesTheCaller) {
    TaskPool pool(4);
    EXPECT_THROW(parallelFor(pool, 0, 100'000, 100,
                             [&](std::size_t first, std::size_t last) {
                                 // Only the block that holds index 50000 throws; the others finish
                                 // normally.
                                 if (first <= 50'000 && 50'000 < last) throw std::out_of_range("index 50000");
                             }),
                 std::out_of_range);
    // The loop still works afterwards.
    std::atomic<std::size_t> sum{0};
    // 1000 indexes in blocks of 10 add up to 1000, which shows the pool still runs work after the
    // exception.
    parallelFor(pool, 0, 1000, 10, [&](std::size_t first, std::size_t last) { sum += last - first; });
    EXPECT_EQ(sum.load(), 1000u);
}

TEST(ParallelFor, NestedUseFinishesOnSmallAndLargePools) {
    for (std::size_t workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        TaskPool pool(workers);
        // Run on a separate thread with a 20 s limit, so a deadlock fails the test instead of
        // hanging it.
        auto run = std::async(std::launch::async, [&] {
            std::atomic<std::size_t> insideLoop{0};
            parallelFor(pool, 0, 64, 1, [&](std::size_t first, std::size_t last) {
                for (std::size_t i = first; i < last; ++i)
                    parallelFor(pool, 0, 1000, 10, [&](std::size_t a, std::size_t b) { insideLoop.fetch_add(b - a); });
            });

            std::atomic<std::size_t> insideGroup{0};
            TaskGroup group({.pool = &pool});
            for (int child = 0; child < 8; ++child)
                group.spawn([&](std::stop_token) {
                    // Eight children of 1000 indexes each give 8000.
                    parallelFor(pool, 0, 1000, 10, [&](std::size_t a, std::size_t b) { insideGroup.fetch_add(b - a); });
                });
            group.wait();
            return std::make_pair(insideLoop.load(), insideGroup.load());
        });
        ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "deadlocked";
        EXPECT_EQ(run.get(), std::make_pair(std::size_t{64'000}, std::size_t{8'000}));
    }
}

// A loop limited to a number of threads never has more inside its blocks at
// once, yet splits finer than that, so a late thread leaves its share.
TEST(ParallelFor, AThreadLimitCapsTheBusyThreadsButNotTheBlocks) {
    for (std::size_t limit : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        std::atomic<int> inside{0}, peak{0}, blocks{0};
        std::vector<std::atomic<int>> hits(256);
        const auto caller = std::this_thread::get_id();
        std::atomic<bool> offCaller{false};
        parallelForWithin(limit, 0, hits.size(), 8, [&](std::size_t first, std::size_t last) {
            const int now = inside.fetch_add(1) + 1;
            // Raises peak to now unless another thread already set it higher; a failed
            // compare_exchange reloads seen and tries again.
            for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {}
            if (std::this_thread::get_id() != caller) offCaller = true;
            // The sleep keeps each block inside long enough that threads would overlap if the cap
            // let them.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            for (std::size_t i = first; i < last; ++i) hits[i].fetch_add(1);
            blocks.fetch_add(1);
            inside.fetch_sub(1);
        });
        for (const auto& hit : hits) ASSERT_EQ(hit.load(), 1);
        EXPECT_LE(peak.load(), static_cast<int>(limit));
        // More blocks than allowed threads shows the range is split finer than the limit.
        EXPECT_GT(blocks.load(), static_cast<int>(limit));
        if (limit == 1) {
            // With a limit of one, every block runs on the calling thread.
            EXPECT_FALSE(offCaller.load());
        }
    }
}

// Pieces taken one after another cover the range once, in order, none below a
// grain (unless the whole range is), never growing but for the last one
// (which takes a remainder below a grain along), and the last one below two
// grains: the most a thread can still be busy with when the others have run
// out.
TEST(ParallelFor, PiecesShrinkTowardsTheEndOfTheRange) {
    struct Case {
        std::size_t begin, end, grain, threads;
    };
    const Case cases[] = {
        {0, 128, 1, 8}, {0, 32, 1, 8}, {3, 1003, 7, 4}, {0, 5, 1, 8}, {0, 10, 4, 2},
        {0, 3, 8, 4},   {9, 9, 1, 4},  {0, 1, 1, 1},    {0, 1'000'000, 64, 8}, {5, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.begin << ", " << c.end << ") grain " << c.grain << ", "
                                        << c.threads << " threads");
        PieceCounter pieces(c.begin, c.end, c.grain, c.threads);
        const std::size_t grain = std::max<std::size_t>(c.grain, 1);
        std::vector<std::size_t> sizes;
        std::size_t expected = c.begin;
        // take fills first and end and returns false once the range is used up; each piece must
        // start where the last one ended.
        for (std::size_t first = 0, end = 0; pieces.take(first, end); expected = end) {
            ASSERT_EQ(first, expected);
            ASSERT_GT(end, first);
            ASSERT_LE(end, c.end);
            sizes.push_back(end - first);
        }
        // After the pieces expected is end, or stays at begin for an empty or reversed range, e.g.
        // 9 for {9, 9}.
        EXPECT_EQ(expected, std::max(c.begin, c.end));
        if (sizes.empty()) continue;
        const std::size_t count = c.end - c.begin;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // A piece below a grain is allowed only as the whole range, e.g. {0, 3, 8, 4} yields
            // one piece of 3.
            EXPECT_TRUE(sizes[i] >= grain || sizes[i] == count) << "piece " << i;
            if (i > 0 && i + 1 < sizes.size()) {
                // The last piece is left out of this check because it may take a remainder below a
                // grain along.
                EXPECT_LE(sizes[i], sizes[i - 1]) << "piece " << i;
            }
        }
        // The bound is two grains, or the whole range when that is smaller, e.g. grain 8 over 3
        // indexes gives max(16, 4) = 16.
        EXPECT_LT(sizes.back(), std::max(2 * grain, count + 1));
        // The first piece is a fair share of the range, not a grain.
        EXPECT_GE(sizes.front(), std::min(count, std::max(grain, count / (2 * std::max<std::size_t>(c.threads, 1)))));
    }
}
