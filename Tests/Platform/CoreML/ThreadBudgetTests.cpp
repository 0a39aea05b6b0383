/*
 * Runs a model block under several thread counts and checks that the parallel-activity counters
 * stay within each count, and that every run's output is within 1e-5 of the first run, which uses
 * one thread. It then drives parallelStages directly. Atomic counters record that each index of
 * each stage runs exactly once, that every block of a later stage sees all earlier stages
 * complete, that peak threads stay within the budget scope, and that at most one loop is split. An
 * exception thrown in either stage must reach the caller. Activity counters are reset before each
 * run they measure.
 */
#include "ModelFixtures.h"
#include "Platform/ONNX/Detail/ThreadBudget.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>

using namespace coreml;
using namespace lorvane::testing;

namespace {

// The fixed seed makes every call return the same 188 x 1024 input, so runs can be compared
// element by element.
std::shared_ptr<MLMultiArray> randomBlockInput() {
    std::vector<float> values(188 * 1024);
    std::mt19937 generator(7);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    for (float& v : values) v = normal(generator);
    return floatArray({1, 188, 1024}, values);
}

std::vector<float> runBlock(int threadCount, const std::shared_ptr<MLMultiArray>& x) {
    MLModelConfiguration configuration;
    configuration.threadCount = threadCount;
    auto model = MLModel::load(modelFixture("ConformerBlock.mlmodelc"), configuration);
    MLDictionaryFeatureProvider features({{"x", MLFeatureValue(x)}});
    // The reset comes after loading, so the activity read afterwards covers only this prediction.
    onnxgraph::resetParallelActivity();
    auto output = model->prediction(features);
    auto y = output->featureValue("y")->multiArrayValue();
    std::vector<float> values(static_cast<size_t>(y->count()));
    for (int64_t i = 0; i < y->count(); ++i) values[static_cast<size_t>(i)] = static_cast<float>(y->value(i));
    return values;
}

}  // namespace

TEST(ModelThreadBudget, APredictionKeepsWithinItsThreadCount) {
    const auto input = randomBlockInput();
    struct Case {
        int threadCount;
        size_t allowed;
    };
    std::vector<float> single;
    // Thread counts 0 and -3 must act as 1, with no block running off the caller's thread.
    for (const Case& c : {Case{1, 1}, Case{0, 1}, Case{-3, 1}, Case{4, 4}}) {
        SCOPED_TRACE(c.threadCount);
        const std::vector<float> values = runBlock(c.threadCount, input);
        const onnxgraph::ParallelActivity activity = onnxgraph::parallelActivity();
        if (c.allowed == 1) {
            EXPECT_EQ(activity.blocksOffCaller, 0u);
        } else {
            EXPECT_LE(activity.peakThreads, c.allowed);
            // Work off the caller's thread is only expected when the machine has more than one
            // hardware thread.
            if (std::thread::hardware_concurrency() > 1) {
                EXPECT_GT(activity.blocksOffCaller, 0u);
            }
        }
        // The first case, with one thread, sets the reference that every later thread count is
        // compared with.
        if (single.empty()) {
            single = values;
        } else {
            EXPECT_LT(largestDifference(values, single), 1e-5f);
        }
    }
}

// A loop of two stages: every block of the second sees everything the first
// wrote, every index of each stage runs once, the budget caps the threads,
// and a loop too small to split still runs both stages in order.
TEST(ModelThreadBudget, TwoStagesInOneLoopSeeTheFirstStageWhole) {
    struct Case {
        int64_t firstCount, firstGrain, secondCount, secondGrain;
        size_t threads;
    };
    // The cases include an empty first stage, a one-index first stage, a budget of one thread, and
    // more threads than indices.
    const Case cases[] = {
        {16, 1, 128, 1, 8}, {188, 11, 256, 1, 4}, {1, 1, 64, 1, 8}, {0, 1, 40, 2, 3},
        {50, 1, 3, 2, 8},   {40, 3, 70, 1, 1},    {7, 1, 9, 1, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstCount << " then " << c.secondCount << " on " << c.threads
                                        << " threads");
        // There is one counter per index, and each is atomic because blocks may run on several
        // threads at once.
        std::vector<std::atomic<int>> written(static_cast<size_t>(c.firstCount));
        std::vector<std::atomic<int>> seen(static_cast<size_t>(c.secondCount));
        std::atomic<int> missing{0};
        onnxgraph::resetParallelActivity();
        {
            onnxgraph::ThreadBudgetScope budget(c.threads);
            onnxgraph::parallelStages(
                c.firstCount, c.firstGrain,
                [&](int64_t first, int64_t last) {
                    // Slow enough that a stage-two block started early would find gaps.
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    for (int64_t i = first; i < last; ++i) written[static_cast<size_t>(i)].fetch_add(1);
                },
                c.secondCount, c.secondGrain,
                [&](int64_t first, int64_t last) {
                    // Each second-stage block scans the whole first stage, so a block that started
                    // before the first stage finished adds to missing.
                    for (const auto& w : written) missing += w.load() != 1;
                    for (int64_t i = first; i < last; ++i) seen[static_cast<size_t>(i)].fetch_add(1);
                });
        }
        EXPECT_EQ(missing.load(), 0);
        for (const auto& w : written) ASSERT_EQ(w.load(), 1);
        for (const auto& s : seen) ASSERT_EQ(s.load(), 1);
        EXPECT_LE(onnxgraph::parallelActivity().peakThreads, c.threads);
        // Both stages must count as a single split loop, or as none when the loop is too small to
        // split.
        EXPECT_LE(onnxgraph::parallelActivity().splitLoops, 1u);
    }
}

// Three stages: each block of a stage sees every stage before it whole, and
// the three still end in one join.
TEST(ModelThreadBudget, ThreeStagesInOneLoopSeeTheStagesBeforeWhole) {
    struct Case {
        int64_t counts[3];
        size_t threads;
    };
    const Case cases[] = {{{12, 188, 256}, 4}, {{1, 1, 64}, 8}, {{0, 5, 9}, 16}, {{30, 7, 3}, 8}, {{3, 40, 40}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counts[0] << ", " << c.counts[1] << ", " << c.counts[2] << " on "
                                        << c.threads << " threads");
        std::vector<std::atomic<int>> done[3];
        // Each stage gets its own counter vector, sized to that stage's count.
        for (int s = 0; s < 3; ++s) done[s] = std::vector<std::atomic<int>>(static_cast<size_t>(c.counts[s]));
        std::atomic<int> missing{0};
        const auto stage = [&](int s) {
            return [&, s](int64_t first, int64_t last) {
                for (int before = 0; before < s; ++before)
                    for (const auto& d : done[before]) missing += d.load() != 1;
                // Only the first two stages sleep, to widen the window in which an early
                // later-stage block would find gaps.
                if (s < 2) std::this_thread::sleep_for(std::chrono::microseconds(50));
                for (int64_t i = first; i < last; ++i) done[s][static_cast<size_t>(i)].fetch_add(1);
            };
        };
        onnxgraph::resetParallelActivity();
        {
            onnxgraph::ThreadBudgetScope budget(c.threads);
            onnxgraph::parallelStages(c.counts[0], 1, stage(0), c.counts[1], 1, stage(1), c.counts[2], 1, stage(2));
        }
        EXPECT_EQ(missing.load(), 0);
        for (const auto& stageDone : done)
            for (const auto& d : stageDone) ASSERT_EQ(d.load(), 1);
        EXPECT_LE(onnxgraph::parallelActivity().peakThreads, c.threads);
        EXPECT_LE(onnxgraph::parallelActivity().splitLoops, 1u);
    }
}

// An exception in either stage reaches the caller; the others neither hang
// at the stage's end nor start another block.
TEST(ModelThreadBudget, AnExceptionInEitherStageReachesTheCaller) {
    for (int failing : {0, 1}) {
        SCOPED_TRACE(failing == 0 ? "first stage" : "second stage");
        std::atomic<int> secondBlocks{0};
        const auto stage = [&](int which) {
            return [&, which](int64_t first, int64_t last) {
                if (which == 1) ++secondBlocks;
                // Only the block that covers index 5 of the failing stage throws.
                if (which == failing && first <= 5 && 5 < last) throw std::out_of_range("index 5");
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            };
        };
        onnxgraph::ThreadBudgetScope budget(4);
        EXPECT_THROW(onnxgraph::parallelStages(64, 1, stage(0), 64, 1, stage(1)), std::out_of_range);
        if (failing == 0) {
            // When the first stage fails, no second-stage block may start at all.
            EXPECT_EQ(secondBlocks.load(), 0);
        }
    }
}
