/*
 * Checks ChunkProcessor's planning arithmetic without running any model. It covers the chunk
 * layout and overlap for each model version and streaming flag, and the fixed-step grid of regular
 * starts. It also covers silence-aligned starts, which move a grid target to a quiet frame near
 * it, and the probe that decides whether a chunk gets a warm-up prefix. Each test wraps synthetic
 * samples in an ArrayAudioSampleSource and compares the returned starts after converting them to
 * frame indices.
 */
#include "Vokaline/ASR/Parakeet/ChunkProcessor.h"
#include "Vokaline/Shared/ArrayAudioSampleSource.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

// Samples per frame; every expected start below is a frame count times this.
constexpr int64_t frameSamples = 1280;

// Deterministic noise with steady energy.
std::vector<float> noiseSamples(size_t count, float amplitude = 0.1f) {
    // A fixed seed gives every call the same sequence, so the expected plans are the same on every
    // run.
    std::mt19937 generator(17);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = uniform(generator);
    return samples;
}

std::vector<int64_t> startFrames(const std::vector<ChunkStartDecision>& plan) {
    std::vector<int64_t> frames;
    // Integer division, so a start that is not on a frame boundary truncates to the frame before
    // it.
    for (const auto& decision : plan) frames.push_back(decision.start / frameSamples);
    return frames;
}

}  // namespace

TEST(ChunkPlanning, Layouts) {
    const ArrayAudioSampleSource source(std::vector<float>(10));
    const ChunkProcessor processor(source, 10);
    // The fourth ChunkLayout field is the warm-up prefix, which the next checks read by name; here
    // it is 0 with the default processor.
    EXPECT_EQ(processor.chunkLayout(true, AsrModelVersion::v3), (ChunkLayout{186 * frameSamples, 161 * frameSamples, 1280, 0}));
    EXPECT_EQ(processor.chunkLayout(false, AsrModelVersion::v3), (ChunkLayout{239360, 162 * frameSamples, 0, 0}));
    // 239360 samples is 187 frames, and the overlap of 32000 samples is 25 frames. A 10-frame
    // chunk is capped to half its length, 5 frames.
    EXPECT_EQ(processor.overlapSamples(239360), 32000);
    EXPECT_EQ(processor.overlapSamples(10 * frameSamples), 5 * frameSamples);  // at most half the chunk

    // The last argument, 7, shows up as a 7-frame prefix only in the non-streaming v3 layout.
    // Streaming, v2 and an unknown version each give zero.
    const ChunkProcessor warm(source, 10, AppLogger("ChunkProcessor"), 2.0, 1280, 7);
    EXPECT_EQ(warm.chunkLayout(false, AsrModelVersion::v3).warmupPrefixSamples, 7 * frameSamples);
    EXPECT_EQ(warm.chunkLayout(true, AsrModelVersion::v3).warmupPrefixSamples, 0);
    EXPECT_EQ(warm.chunkLayout(false, AsrModelVersion::v2).warmupPrefixSamples, 0);
    EXPECT_EQ(warm.chunkLayout(false, std::nullopt).warmupPrefixSamples, 0);

    const ChunkProcessor long_(source, 600000);
    // 600000 samples: 322 × 1280 = 412160 still fits, but 483 × 1280 = 618240 does not, so the
    // starts are 0, 161 and 322.
    EXPECT_EQ(startFrames(long_.regularChunkStarts(161 * frameSamples)), (std::vector<int64_t>{0, 161, 322}));
    const ChunkProcessor exact(source, 322 * frameSamples);
    // Audio exactly 322 frames long gets no start at its very end, so the grid stops at 161.
    EXPECT_EQ(startFrames(exact.regularChunkStarts(161 * frameSamples)), (std::vector<int64_t>{0, 161}));
}

TEST(ChunkPlanning, SilenceAlignedStarts) {
    // Digital silence: every candidate scores 0; the earliest, 50 frames before each target, wins.
    const ArrayAudioSampleSource silence(std::vector<float>(600000, 0.0f));
    // The targets stay multiples of 162 frames wherever the previous start landed: 274 is 324 −
    // 50, not 112 + 162 − 50.
    EXPECT_EQ(startFrames(ChunkProcessor(silence, 600000).silenceAlignedChunkStarts(239360, 162 * frameSamples, false)),
              (std::vector<int64_t>{0, 112, 274}));

    // Steady noise: no search succeeds, every start is its target.
    const ArrayAudioSampleSource steady(noiseSamples(700000));
    // 700000 samples is about 546.9 frames, so targets 162, 324 and 486 fit and 648 does not.
    EXPECT_EQ(startFrames(ChunkProcessor(steady, 700000).silenceAlignedChunkStarts(239360, 162 * frameSamples, false)),
              (std::vector<int64_t>{0, 162, 324, 486}));

    // A 5-frame pause from frame 149: the first frame whose two-frame window lies inside it.
    std::vector<float> paused = noiseSamples(700000);
    // Zeros frames 149 through 153 inclusive, in sample units.
    std::fill(paused.begin() + 149 * frameSamples, paused.begin() + 154 * frameSamples, 0.0f);
    const ArrayAudioSampleSource pause(paused);
    const auto plan = ChunkProcessor(pause, 700000).silenceAlignedChunkStarts(239360, 162 * frameSamples, false);
    EXPECT_EQ(plan.at(1).start, 150 * frameSamples);
    EXPECT_FALSE(plan.at(1).useWarmupPrefix);
    EXPECT_EQ(plan.at(2).start, 324 * frameSamples);  // the grid stays; only the start moved

    // Short audio: the first start only.
    const ArrayAudioSampleSource shortAudio(std::vector<float>(200000, 0.0f));
    // 200000 samples is shorter than one 239360-sample chunk, so only start 0 is planned even with
    // the last argument true.
    EXPECT_EQ(ChunkProcessor(shortAudio, 200000).silenceAlignedChunkStarts(239360, 162 * frameSamples, true).size(), 1u);
}

TEST(ChunkPlanning, WarmupProbe) {
    struct Case {
        std::string name;
        size_t loudFrom;
        float value;
        bool expected;
    };
    // Each case writes 320 samples of `value` from sample `loudFrom` into 20000 silent samples and
    // probes from sample 0. So 0.0029 counts as quiet, while NaN counts as sound.
    for (const Case& c : std::vector<Case>{{"sound at 20 ms", 640, 0.01f, true},
                                           {"sound after 0.2 s", 3300, 0.01f, false},
                                           {"just too quiet", 0, 0.0029f, false},
                                           {"not a number", 960, std::numeric_limits<float>::quiet_NaN(), true}}) {
        std::vector<float> audio(20000, 0.0f);
        std::fill(audio.begin() + static_cast<std::ptrdiff_t>(c.loudFrom),
                  audio.begin() + static_cast<std::ptrdiff_t>(c.loudFrom + 320), c.value);
        const ArrayAudioSampleSource source(audio);
        EXPECT_EQ(ChunkProcessor(source, 20000).shouldUseWarmupPrefix(0), c.expected) << c.name;
    }
    const ArrayAudioSampleSource silent(std::vector<float>(20000, 0.0f));
    // From 19000 only 1000 samples remain, and a probe reaching the end of the audio returns true.
    // From 1000 the same silence gives false.
    EXPECT_TRUE(ChunkProcessor(silent, 20000).shouldUseWarmupPrefix(19000));  // reaches the end
    EXPECT_FALSE(ChunkProcessor(silent, 20000).shouldUseWarmupPrefix(1000));
}
