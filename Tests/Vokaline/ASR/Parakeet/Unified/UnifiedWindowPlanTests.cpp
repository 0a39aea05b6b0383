/*
 * Tests how audio is cut into model windows. `UnifiedBatchLayout` covers offline batches of fixed
 * windows that overlap. `UnifiedStreamingWindower` covers streaming plans that wait for each chunk
 * plus its right context. A final flush takes whatever audio remains. The windower keeps
 * `consumedSamples` and `finalFlushEmitted` between calls, and the tests set `consumedSamples`
 * directly to start mid-stream. Plan sample bounds are checked exactly, including the window start
 * rounded up to a whole frame.
 */
#include "Vokaline/ASR/Parakeet/Unified/UnifiedBatchLayout.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedStreamingWindower.h"

#include <optional>

#include <gtest/gtest.h>

using namespace vokaline;
using Plan = UnifiedStreamingWindower::WindowPlan;

TEST(UnifiedBatchLayout, WindowsOfFifteenSecondsOverlapByTwoAndReachTheEnd) {
    const UnifiedBatchLayout layout{UnifiedConfig::latency2080ms()};
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    // The stride is the window minus the overlap: 239360 − 32000 = 207360.
    EXPECT_EQ(layout.strideSamples(), 207360);
    const struct {
        int64_t total;
        std::vector<int64_t> starts;
    } cases[] = {
        {0, {}},
        {-5, {}},
        {1, {0}},
        {239360, {0}},
        {239361, {0, 207360}},
        {500000, {0, 207360, 414720}},
        {2 * 207360 + 32000, {0, 207360}},  // the second window already ends at the last sample
        {2 * 207360 + 32001, {0, 207360, 414720}},
    };
    // A new start is added only while earlier windows end before the total. At 446720 the second
    // window covers 207360 + 239360 = 446720, so a third would add nothing. One sample more needs
    // a third window.
    for (const auto& c : cases) EXPECT_EQ(layout.chunkStarts(c.total), c.starts) << c.total;
}

// Worked example for the sliding case: the plan ends at 133120, and 96 frames (122880 samples)
// earlier gives a start of 10240, which is frame 8. In the final case, 140001 − 122880 = 17121 is
// rounded up to frame 14, which is 17920.
TEST(UnifiedStreamingWindower, WindowsWaitForTheirChunkAndRightContextAndTheFinalOneTakesTheRest) {
    // 2080 ms: 13 chunk and 13 right-context frames of 1280 samples, windows of 96 frames.
    struct Step {
        int64_t total;
        bool isFinal;
        std::optional<Plan> plan;
    };
    const struct {
        const char* name;
        int64_t consumed;
        std::vector<Step> steps;
    } cases[] = {
        {"first window",
         0,
         {{33279, false, std::nullopt}, {33280, false, Plan{0, 33280, 0, 13}}, {49919, false, std::nullopt}}},
        {"finish over 50000",
         0,
         {{50000, true, Plan{0, 33280, 0, 13}},
          {50000, true, Plan{0, 49920, 0, 13}},
          {50000, true, Plan{0, 50000, 0, 0}},
          {60000, true, std::nullopt}}},
        {"finish after the chunks ran: no new audio",
         0,
         {{49920, false, Plan{0, 33280, 0, 13}},
          {49920, false, Plan{0, 49920, 0, 13}},
          {49920, false, std::nullopt},
          {49920, true, Plan{0, 49920, 0, 0}},
          {49920, true, std::nullopt}}},
        {"finish alone over 49920",
         0,
         {{49920, true, Plan{0, 33280, 0, 13}}, {49920, true, Plan{0, 49920, 0, 0}}, {49920, true, std::nullopt}}},
        {"finish without audio", 0, {{0, true, std::nullopt}, {1, true, Plan{0, 1, 0, 0}}}},
        {"sliding windows span 96 frames", 116480, {{200000, false, Plan{10240, 133120, 8, 13}}}},
        {"a final window starts on a whole frame", 133120, {{140001, true, Plan{17920, 140001, 14, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnifiedStreamingWindower windower{UnifiedConfig::latency2080ms()};
        // Starts the stream part-way through by setting the public counter directly.
        windower.consumedSamples = c.consumed;
        for (const auto& step : c.steps)
            EXPECT_EQ(windower.nextWindow(step.total, step.isFinal), step.plan) << step.total;
    }
    // A final call with no audio yields no plan and does not mark the flush as done. That is why a
    // later final call with one sample still gets a plan.
    UnifiedStreamingWindower empty{UnifiedConfig::latency2080ms()};
    EXPECT_EQ(empty.nextWindow(0, true), std::nullopt);
    EXPECT_FALSE(empty.finalFlushEmitted);
    EXPECT_EQ(empty.consumedSamples, 0);
}
