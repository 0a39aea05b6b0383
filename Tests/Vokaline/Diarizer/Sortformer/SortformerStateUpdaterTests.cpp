#include "Vokaline/Diarizer/Sortformer/SortformerCacheCompression.h"
#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"
#include "Vokaline/Diarizer/Sortformer/SortformerError.h"
#include "Vokaline/Diarizer/Sortformer/SortformerStateUpdater.h"
#include "Vokaline/Diarizer/Sortformer/SortformerStreamingState.h"
#include "Vokaline/Diarizer/Sortformer/SortformerTestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using vokaline::test::embeddingWidth;

namespace {

constexpr int slotCount = 4;

// Embeddings whose every value is the frame's number.
std::vector<float> numberedFrames(int first, int count) {
    std::vector<float> values;
    for (int frame = first; frame < first + count; ++frame) values.insert(values.end(), embeddingWidth, static_cast<float>(frame));
    return values;
}

// Frame numbers of frame-major embeddings (their first values).
std::vector<int> frameNumbers(const std::vector<float>& embeddings) {
    std::vector<int> numbers;
    for (size_t i = 0; i < embeddings.size(); i += embeddingWidth) numbers.push_back(static_cast<int>(embeddings[i]));
    return numbers;
}

// One prediction row per frame: slot `slot` holds `value`, the others 0.
void addRow(std::vector<float>& preds, int slot, float value) {
    for (int s = 0; s < slotCount; ++s) preds.push_back(s == slot ? value : 0.0f);
}

// Rows whose values count up from `first` in steps of 0.001, so slices show where they came from.
std::vector<float> countingRows(int rows, float first) {
    std::vector<float> values;
    for (int i = 0; i < rows * slotCount; ++i) values.push_back(first + 0.001f * static_cast<float>(i));
    return values;
}

std::vector<float> rows(const std::vector<float>& preds, int first, int count) {
    return {preds.begin() + first * slotCount, preds.begin() + (first + count) * slotCount};
}

std::string updaterFailure(const std::function<void()>& call, SortformerError::Kind kind) {
    try {
        call();
    } catch (const SortformerError& error) {
        EXPECT_EQ(error.kind(), kind);
        return error.what();
    }
    return "no failure";
}

void expectSameState(const SortformerStreamingState& a, const SortformerStreamingState& b) {
    EXPECT_EQ(a.spkcache, b.spkcache);
    EXPECT_EQ(a.spkcacheLength, b.spkcacheLength);
    EXPECT_EQ(a.spkcachePreds, b.spkcachePreds);
    EXPECT_EQ(a.fifo, b.fifo);
    EXPECT_EQ(a.fifoLength, b.fifoLength);
    EXPECT_EQ(a.fifoPreds, b.fifoPreds);
    EXPECT_EQ(a.meanSilenceEmbedding, b.meanSilenceEmbedding);
    EXPECT_EQ(a.silenceFrameCount, b.silenceFrameCount);
}

// A configuration whose every chunk spills at once into a 16-frame cache with
// one silence row per speaker: q 3, strongK 2, weakK 4, minPos 1.
SortformerConfig smallCacheConfig() { return SortformerConfig::make(std::nullopt, 2, 0, 0, 0, 16, 2, 0.2f, 1); }

}  // namespace

TEST(SortformerStateUpdater, FirstChunkBecomesTheFifo) {
    struct Case {
        int lc, core, rc;
    };
    for (const Case c : std::vector<Case>{{1, 3, 2}, {0, 3, 2}, {2, 4, 0}, {0, 6, 0}}) {
        SCOPED_TRACE(std::to_string(c.lc) + " " + std::to_string(c.core) + " " + std::to_string(c.rc));
        SortformerStateUpdater updater(SortformerConfig::defaultPreset());
        SortformerStreamingState state(SortformerConfig::defaultPreset());
        const int frames = c.lc + c.core + c.rc;
        const auto preds = countingRows(frames + 2, 0.1f);  // two rows more than needed are ignored
        const auto result = updater.streamingUpdate(state, numberedFrames(0, frames), preds, c.lc, c.rc);
        EXPECT_EQ(result.confirmed, rows(preds, c.lc, c.core));
        EXPECT_EQ(result.tentative, rows(preds, c.lc + c.core, c.rc));
        EXPECT_EQ(result.numSpeakers, slotCount);
        std::vector<int> core;
        for (int i = 0; i < c.core; ++i) core.push_back(c.lc + i);
        EXPECT_EQ(frameNumbers(state.fifo), core);
        EXPECT_EQ(state.fifoLength, c.core);
        EXPECT_EQ(state.fifoPreds, result.confirmed);
        EXPECT_EQ(state.spkcacheLength, 0);
        EXPECT_TRUE(state.spkcache.empty());
        EXPECT_FALSE(state.spkcachePreds.has_value());
    }
}

TEST(SortformerStateUpdater, DefaultStreamSpillsAndCompressesAsWorkedOut) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    constexpr int lc = 1, core = 6, rc = 7;
    // Each source of a prediction row has its own value, so the cache shows
    // which rows it was built from; a frame's slot is its number mod 4.
    constexpr float cacheRow = 0.8f, laterCacheRow = 0.85f, fifoRow = 0.9f, chunkRow = 0.95f;
    int nextFrame = 0;
    std::vector<int> fifoLengths, cacheLengths;
    int compressions = 0;
    for (int step = 0; step < 60; ++step) {
        const int firstCore = nextFrame;
        std::vector<float> preds;
        const auto cacheFrames = frameNumbers(state.spkcache);
        for (int frame : cacheFrames) addRow(preds, frame % slotCount, compressions == 0 ? cacheRow : laterCacheRow);
        for (int frame : frameNumbers(state.fifo)) addRow(preds, frame % slotCount, fifoRow);
        const int firstChunkFrame = firstCore - lc;
        for (int i = 0; i < lc + core + rc; ++i) addRow(preds, (firstChunkFrame + i + slotCount) % slotCount, chunkRow);
        auto chunk = numberedFrames(firstChunkFrame, lc + core + rc);

        const std::vector<int> fifoBefore = frameNumbers(state.fifo);
        const int64_t cacheBefore = state.spkcacheLength;
        updater.streamingUpdate(state, chunk, preds, lc, rc);
        nextFrame += core;

        ASSERT_LE(state.fifoLength, 40);
        ASSERT_LE(state.spkcacheLength, 188);
        ASSERT_EQ(state.fifo.size(), size_t(state.fifoLength) * embeddingWidth);
        ASSERT_EQ(state.spkcache.size(), size_t(state.spkcacheLength) * embeddingWidth);
        fifoLengths.push_back(static_cast<int>(state.fifoLength));
        if (state.spkcacheLength != cacheBefore) cacheLengths.push_back(static_cast<int>(state.spkcacheLength));

        const bool compressed = fifoBefore.size() + core > 40 && cacheBefore + 31 > 188;
        if (!compressed) continue;
        ++compressions;
        ASSERT_TRUE(state.spkcachePreds.has_value());
        ASSERT_EQ(state.spkcachePreds->size(), size_t(188) * slotCount);
        // Every kept row carries the predictions of its own frame: the model's
        // cache rows the first time, the stored ones afterwards.
        int fromCache = 0, fromFifo = 0;
        const auto kept = frameNumbers(state.spkcache);
        for (size_t j = 0; j < kept.size(); ++j) {
            const float* row = state.spkcachePreds->data() + j * slotCount;
            if (row[0] + row[1] + row[2] + row[3] == 0.0f) continue;  // a silence row
            const float value = row[kept[j] % slotCount];
            EXPECT_NE(value, laterCacheRow) << "frame " << kept[j];
            if (value == cacheRow) ++fromCache;
            if (value == fifoRow) ++fromFifo;
            EXPECT_TRUE(value == cacheRow || value == fifoRow) << "frame " << kept[j] << " value " << value;
        }
        if (compressions == 1) {
            EXPECT_GT(fromCache, 0);
            EXPECT_GT(fromFifo, 0);
        }
    }
    const std::vector<int> expectedStart = {6, 12, 18, 24, 30, 36, 11, 17, 23, 29, 35, 10};
    EXPECT_EQ(std::vector<int>(fifoLengths.begin(), fifoLengths.begin() + 12), expectedStart);
    EXPECT_EQ(cacheLengths, (std::vector<int>{31, 62, 93, 124, 155, 186, 188}));
    EXPECT_GE(compressions, 3);
}

TEST(SortformerStateUpdater, SpillLargerThanTheFifoEmptiesItAndOnlyLeavingFramesFeedTheSilenceMean) {
    // Period 5 over a 3-frame FIFO: the second chunk spills all 4 frames.
    const auto config = SortformerConfig::make(std::nullopt, 2, 0, 0, 3, 188, 5);
    ASSERT_EQ(config.spkcacheUpdatePeriod, 5);
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);

    std::vector<float> silent;
    addRow(silent, 0, 0.1f);
    addRow(silent, 1, 0.19f);
    updater.streamingUpdate(state, numberedFrames(3, 2), silent, 0, 0);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(embeddingWidth, 0.0f));  // silent, but still in the FIFO
    EXPECT_EQ(state.silenceFrameCount, 0);

    std::vector<float> preds = silent;  // the FIFO's refreshed rows
    addRow(preds, 2, 0.9f);
    addRow(preds, 3, 0.2f);  // exactly at the threshold: not silent
    updater.streamingUpdate(state, numberedFrames(10, 2), preds, 0, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_TRUE(state.fifo.empty());
    ASSERT_TRUE(state.fifoPreds.has_value());
    EXPECT_TRUE(state.fifoPreds->empty());
    EXPECT_EQ(frameNumbers(state.spkcache), (std::vector<int>{3, 4, 10, 11}));
    EXPECT_EQ(state.spkcacheLength, 4);
    EXPECT_FALSE(state.spkcachePreds.has_value());
    // (0 × 0 + 3) / 1 = 3, then (3 × 1 + 4) / 2 = 3.5.
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(embeddingWidth, 3.5f));
    EXPECT_EQ(state.silenceFrameCount, 2);

    // After cleanup() the emptied mean is first widened with zeros.
    state.cleanup();
    updater.streamingUpdate(state, numberedFrames(7, 2), silent, 0, 0);
    std::vector<float> allSilent = silent;
    allSilent.insert(allSilent.end(), silent.begin(), silent.end());
    updater.streamingUpdate(state, numberedFrames(9, 2), allSilent, 0, 0);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(embeddingWidth, 8.5f));  // frames 7, 8, 9, 10
    EXPECT_EQ(state.silenceFrameCount, 4);
}

TEST(SortformerStateUpdater, DefaultQuotasAndNewestFramesInACompression) {
    const auto quotas = sortformer::compressionQuotas(SortformerConfig::defaultPreset());
    EXPECT_EQ(quotas.q, 44.0f);
    EXPECT_EQ(quotas.strongK, 33);
    EXPECT_EQ(quotas.weakK, 66);
    EXPECT_EQ(quotas.minPos, 22);

    // Speaker 0 alone, equally likely in all 219 frames after a spill of 31.
    // The 31 newest frames win the strong boost with frames 0 and 1; the weak
    // boost adds frames 2…34; the equal rest fill the places left, earliest
    // first: 188 places minus 12 silence rows leave 176 frames.
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    state.spkcache = numberedFrames(0, 188);
    state.spkcacheLength = 188;
    state.spkcachePreds.emplace();
    for (int t = 0; t < 188; ++t) addRow(*state.spkcachePreds, 0, 0.9f);
    state.fifo = numberedFrames(188, 40);
    state.fifoLength = 40;
    std::vector<float> preds;
    for (int t = 0; t < 188 + 40 + 6; ++t) addRow(preds, 0, 0.9f);
    updater.streamingUpdate(state, numberedFrames(228, 6), preds, 0, 0);

    std::vector<int> expected;
    for (int t = 0; t <= 144; ++t) expected.push_back(t);
    for (int t = 188; t <= 218; ++t) expected.push_back(t);
    for (int row = 0; row < 12; ++row) expected.push_back(0);  // silence rows: the mean, still zero
    EXPECT_EQ(frameNumbers(state.spkcache), expected);
    EXPECT_EQ(state.spkcacheLength, 188);
    EXPECT_EQ(state.fifoLength, 15);
}

TEST(SortformerStateUpdater, CompressionKeepsEachSpeakersBestFramesInOrder) {
    const SortformerConfig config = smallCacheConfig();
    ASSERT_NO_THROW(config.validate());
    const auto quotas = sortformer::compressionQuotas(config);
    ASSERT_EQ(quotas.q, 3.0f);
    ASSERT_EQ(quotas.strongK, 2);
    ASSERT_EQ(quotas.weakK, 4);
    ASSERT_EQ(quotas.minPos, 1);
    SortformerStateUpdater updater(config);

    struct Case {
        const char* name;
        std::vector<int> slotOfFrame;     // 18 frames: the active slot (p 0.9 or 0.8), or -1 for silence
        std::vector<int> expectedFrames;  // -1: a silence row
        float expectedSilence;
    };
    // Frames 16 and 17 arrive with the chunk and carry the newest boost.
    //
    // Tie case: speaker 0 speaks in 0…5, speaker 1 (p 0.8) in 6…8, frame 9 is
    // silent, speaker 2 in 10…17, speaker 3 never. Boosts: speaker 0 strong
    // 0, 1 and weak 0…3; speaker 1 strong 6, 7 and weak 6…8; speaker 2 strong
    // 16, 17 (newest) and weak 16, 17, 10, 11. Four silence slots and those 15
    // frames leave one place among equal unboosted scores (speaker 0's 4, 5,
    // speaker 2's 12…15): the lower speaker, then the earlier frame, wins: 4.
    // Speaker 3 gets only its silence row. Silence rows carry the stored mean.
    //
    // Sparse case: only speaker 0 in frames 0…2, frames 16 and 17 silent: the
    // speakers' silence rows follow, then nine trailing silence rows for the
    // places with no candidate; the mean is now that of frames 16 and 17.
    const std::vector<Case> cases = {
        {"ties",
         {0, 0, 0, 0, 0, 0, 1, 1, 1, -1, 2, 2, 2, 2, 2, 2, 2, 2},
         {0, 1, 2, 3, 4, -1, 6, 7, 8, -1, 10, 11, 16, 17, -1, -1},
         0.5f},
        {"sparse",
         {0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         {0, 1, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         16.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto probability = [&](int frame) { return c.slotOfFrame[size_t(frame)] == 1 ? 0.8f : 0.9f; };
        SortformerStreamingState state(config);
        state.spkcache = numberedFrames(0, 16);
        state.spkcacheLength = 16;
        state.spkcachePreds.emplace();
        for (int t = 0; t < 16; ++t) addRow(*state.spkcachePreds, c.slotOfFrame[size_t(t)], probability(t));
        state.meanSilenceEmbedding.assign(embeddingWidth, 0.5f);
        state.silenceFrameCount = 0;
        std::vector<float> preds;
        for (int t = 0; t < 16; ++t) addRow(preds, 0, 0.99f);  // the model's cache rows: not used
        addRow(preds, c.slotOfFrame[16], probability(16));
        addRow(preds, c.slotOfFrame[17], probability(17));

        updater.streamingUpdate(state, numberedFrames(16, 2), preds, 0, 0);

        ASSERT_EQ(state.spkcacheLength, 16);
        ASSERT_EQ(state.spkcache.size(), size_t(16) * embeddingWidth);
        ASSERT_EQ(state.spkcachePreds->size(), size_t(16) * slotCount);
        for (size_t j = 0; j < 16; ++j) {
            SCOPED_TRACE(j);
            const int frame = c.expectedFrames[j];
            const float* embedding = state.spkcache.data() + j * embeddingWidth;
            const float* row = state.spkcachePreds->data() + j * slotCount;
            const float expectedValue = frame < 0 ? c.expectedSilence : static_cast<float>(frame);
            EXPECT_TRUE(std::all_of(embedding, embedding + embeddingWidth, [&](float v) { return v == expectedValue; }))
                << "embedding " << embedding[0] << ", expected " << expectedValue;
            std::vector<float> expectedRow;
            if (frame < 0) {
                expectedRow.assign(slotCount, 0.0f);
            } else {
                addRow(expectedRow, c.slotOfFrame[size_t(frame)], probability(frame));
            }
            EXPECT_EQ(std::vector<float>(row, row + slotCount), expectedRow);
        }
    }
}

TEST(SortformerStateUpdater, RefusesShortInputsNamingTheCounts) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    SortformerStateUpdater updater(config);
    // A state with 5 cache and 10 FIFO frames and stored FIFO predictions.
    SortformerStreamingState start(config);
    start.spkcache = numberedFrames(0, 5);
    start.spkcacheLength = 5;
    start.fifo = numberedFrames(5, 10);
    start.fifoLength = 10;
    start.fifoPreds = std::vector<float>(40, 0.5f);
    const auto modelRows = countingRows(15, 0.1f);  // cache and FIFO rows of the model
    const auto refreshed = rows(modelRows, 5, 10);

    struct Case {
        const char* name;
        int chunkFrames, lc, rc, predRows;
        SortformerError::Kind kind;
        std::string text;
        bool fifoPredsRefreshed;
    };
    const std::vector<Case> cases = {
        {"negative context", 14, -1, 0, 29, SortformerError::Kind::invalidState,
         "Invalid state: leftContext and rightContext must not be negative, got -1 and 0", false},
        {"negative right context", 14, 1, -7, 29, SortformerError::Kind::invalidState,
         "Invalid state: leftContext and rightContext must not be negative, got 1 and -7", false},
        {"FIFO rows", 14, 1, 7, 0, SortformerError::Kind::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for FIFO in streaming update: 60 > 0", false},
        {"chunk shorter than its contexts", 4, 2, 3, 29, SortformerError::Kind::insufficientChunkLength,
         "Insufficient chunk length: Not enough chunk embeddings for streaming update: 2560 > 2048", true},
        {"chunk rows", 14, 1, 7, 20, SortformerError::Kind::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for chunk in streaming update: 88 > 80", true},
        {"tentative rows", 14, 1, 7, 28, SortformerError::Kind::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 116 > 112",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SortformerStreamingState state = start;
        std::vector<float> preds = modelRows;
        preds.resize(size_t(c.predRows) * slotCount, 0.25f);
        const auto chunk = numberedFrames(100, c.chunkFrames);
        EXPECT_EQ(updaterFailure([&] { updater.streamingUpdate(state, chunk, preds, c.lc, c.rc); }, c.kind), c.text);
        SortformerStreamingState expected = start;
        if (c.fifoPredsRefreshed) expected.fifoPreds = refreshed;
        expectSameState(state, expected);
    }

    // The FIFO refresh needing 60 values from 50.
    SortformerStreamingState state = start;
    std::vector<float> fifty(50, 0.1f);
    EXPECT_EQ(updaterFailure([&] { updater.streamingUpdate(state, numberedFrames(0, 14), fifty, 1, 7); },
                      SortformerError::Kind::insufficientPredsLength),
              "Insufficient preds length: Not enough predictions for FIFO in streaming update: 60 > 50");
    expectSameState(state, start);
}

TEST(SortformerStateUpdater, OneUpdaterAcrossChunkSizesMatchesAFreshOneEachTime) {
    // The updater keeps spare buffers between updates; a stream whose chunks
    // change size must come out as if every update had fresh ones.
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    SortformerStateUpdater reused(config);
    SortformerStreamingState kept(config);
    SortformerStreamingState fresh(config);
    struct Chunk {
        int lc, core, rc;
    };
    const std::vector<Chunk> chunks = {{0, 6, 7}, {1, 6, 7}, {1, 3, 2}, {2, 9, 0}, {1, 6, 7}, {0, 1, 1}, {3, 12, 4}};
    int frame = 0;
    for (int round = 0; round < 80; ++round) {
        const Chunk c = chunks[size_t(round) % chunks.size()];
        SCOPED_TRACE(round);
        const int frames = c.lc + c.core + c.rc;
        const auto chunk = numberedFrames(frame, frames);
        frame += c.core;
        // Predictions that change from update to update, some of them silent.
        std::vector<float> preds;
        const int rowsNeeded = int(kept.spkcacheLength + kept.fifoLength) + frames;
        for (int row = 0; row < rowsNeeded; ++row)
            addRow(preds, (row * 7 + round) % 5 == 4 ? -1 : (row + round) % slotCount,
                   0.55f + 0.4f * static_cast<float>((row * 13 + round * 5) % 17) / 17.0f);
        SortformerStateUpdater once(config);
        const auto expected = once.streamingUpdate(fresh, chunk, preds, c.lc, c.rc);
        const auto result = reused.streamingUpdate(kept, chunk, preds, c.lc, c.rc);
        EXPECT_EQ(result.confirmed, expected.confirmed);
        EXPECT_EQ(result.tentative, expected.tentative);
        expectSameState(kept, fresh);
    }
    EXPECT_EQ(kept.spkcacheLength, config.spkcacheLen);  // the stream was long enough to compress
}

TEST(SortformerCacheCompression, SelectionKeepsTheBestScoresWithTheLowestNumbersAmongTies) {
    // Scores from a handful of values, so that ties abound, with −∞ and NaN.
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {-inf, -1.0f, 0.0f, 0.5f, 0.5f, 2.0f, inf, std::numeric_limits<float>::quiet_NaN()};
    for (const int frames : {1, 5, 40, 219}) {
        for (const int64_t k : {0L, 1L, 3L, 33L, 188L, 1000L}) {
            SCOPED_TRACE(std::to_string(frames) + " frames, k " + std::to_string(k));
            std::vector<float> scores;
            for (int i = 0; i < frames * slotCount; ++i) scores.push_back(values[(i * 37 + i / 3) % 8]);
            // The reference: every candidate ranked by score (NaN as −∞), then by number.
            struct Ranked {
                float score;
                int64_t number;
            };
            const auto rankedBy = [](std::vector<Ranked> ranked) {
                std::stable_sort(ranked.begin(), ranked.end(),
                                 [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
                return ranked;
            };
            const auto rankable = [&](float x) { return std::isnan(x) ? -inf : x; };

            std::vector<Ranked> all;
            for (int s = 0; s < slotCount; ++s)
                for (int t = 0; t < frames; ++t) all.push_back({rankable(scores[size_t(t * slotCount + s)]), s * frames + t});
            std::vector<int64_t> numbers(size_t(k), 99999);
            const auto best = rankedBy(all);
            for (size_t i = 0; i < std::min(numbers.size(), best.size()); ++i)
                numbers[i] = best[i].score == -inf ? 99999 : best[i].number;
            std::sort(numbers.begin(), numbers.end());
            const auto chosen = sortformer::topKIndices(scores, frames, slotCount, k, 1, 99999);
            ASSERT_EQ(chosen.indices.size(), numbers.size());
            for (size_t j = 0; j < numbers.size(); ++j) {
                const bool disabled = numbers[j] == 99999 || numbers[j] % frames >= frames - 1;
                EXPECT_EQ(chosen.isDisabled[j], disabled) << j;
                EXPECT_EQ(chosen.indices[j], disabled ? 0 : numbers[j] % frames) << j;
            }

            std::vector<float> boosted = scores;
            sortformer::boostTopKScores(boosted, frames, slotCount, k, 10.0f);
            std::vector<float> expected = scores;
            for (int s = 0; s < slotCount; ++s) {
                std::vector<Ranked> speaker;
                for (int t = 0; t < frames; ++t) {
                    const float score = rankable(scores[size_t(t * slotCount + s)]);
                    if (score != -inf) speaker.push_back({score, t});
                }
                const auto ranked = rankedBy(speaker);
                for (size_t i = 0; i < std::min<size_t>(size_t(k), ranked.size()); ++i)
                    expected[size_t(ranked[i].number * slotCount + s)] += 10.0f;
            }
            for (size_t i = 0; i < scores.size(); ++i) {
                if (std::isnan(expected[i]))
                    EXPECT_TRUE(std::isnan(boosted[i])) << i;
                else
                    EXPECT_EQ(boosted[i], expected[i]) << i;
            }
        }
    }
}
