/*
 * Tests OfflineEmbeddingExtractor, which takes speaker weights from segmentation windows, runs the
 * FBank and embedding models on each window's audio and projects the results through a PLDA
 * transform. Helpers build windows of 589 frames × 3 speaker slots, 2 s apart, from frame ranges.
 * They also build an extractor from the fixture models with a psi of 128 ones. Tests cover how
 * model features and shapes are bound, the shape and interpolation helpers, which masks qualify,
 * and the fields of each TimedEmbedding. They also cover mask reuse and batching, streaming from a
 * SegmentationChunkChannel while segmentation runs on another task, odd chunks, and resampling
 * masks to the model's frame count.
 */
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "Vokaline/Diarizer/Offline/Extraction/SegmentationChunkChannel.h"
#include "Vokaline/Diarizer/Offline/Extraction/WeightInterpolation.h"
#include "Vokaline/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"
#include "Vokaline/Shared/ArrayAudioSampleSource.h"
#include "Vokaline/Support/AudioTestSupport.h"
#include "TestPaths.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/Diarizer/Offline/OfflineDiarizerFixtures.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace vokaline;
namespace fs = std::filesystem;
using Weights = std::vector<std::vector<float>>;
using lorvane::testing::diarizerFixtures;
using lorvane::testing::kBandA;
using lorvane::testing::kBandB;

namespace {

const fs::path speakerDiarizationRepository = diarizerFixtures / "speaker-diarization";

std::shared_ptr<coreml::MLModel> load(const fs::path& bundle) { return coreml::MLModel::load(bundle); }

// A PLDA transform over the fixture PldaRho model with every psi value 1.0.
std::shared_ptr<PLDATransform> plda() {
    return std::make_shared<PLDATransform>(load(speakerDiarizationRepository / "PldaRho.mlmodelc"), std::vector<double>(128, 1.0));
}

// Without arguments, uses the fixture FBank and embedding models and a default configuration.
std::unique_ptr<OfflineEmbeddingExtractor> extractor(const OfflineDiarizerConfig& config = {},
                                                     const fs::path& fbank = speakerDiarizationRepository / "FBank.mlmodelc",
                                                     const fs::path& embedding = speakerDiarizationRepository / "Embedding.mlmodelc") {
    return OfflineEmbeddingExtractor::make(load(fbank), load(embedding), plda(), config);
}

// Cosine similarity in double precision; it walks a's length, so b must be at least as long.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return dot / std::sqrt(aa * bb);
}

// 589 frames × 3 slots; each slot active over [first, last).
Weights mask(std::vector<std::pair<int, int>> slotRanges) {
    // Each pair is a half-open frame range for the slot at its position; unlisted slots and an
    // empty pair {} stay zero. For example, mask({{0, 117}}) sets slot 0 to 1 on frames 0…116.
    Weights weights(589, std::vector<float>(3, 0.0f));
    for (size_t s = 0; s < slotRanges.size(); ++s)
        for (int f = slotRanges[s].first; f < slotRanges[s].second; ++f) weights[static_cast<size_t>(f)][s] = 1.0f;
    return weights;
}

// Window i starts at 2·i s, so three windows start at 0, 2 and 4 s; the default frame duration
// spreads 589 frames over 10 s.
SegmentationOutput segmentationOf(std::vector<Weights> windows, double frameDuration = 10.0 / 589) {
    SegmentationOutput output;
    output.numChunks = static_cast<int64_t>(windows.size());
    output.numFrames = 589;
    output.frameDuration = frameDuration;
    for (size_t i = 0; i < windows.size(); ++i) output.chunkOffsets.push_back(2.0 * static_cast<double>(i));
    output.speakerWeights = std::move(windows);
    return output;
}

std::vector<float> voiceA(double seconds) {
    return test::sine(kBandA, 16000, static_cast<size_t>(seconds * 16000), 0.5f);
}

// The extractor's profiling summary (skip and batch counts) appears on standard error, so it is
// captured here.
std::string profilingOf(const std::function<void()>& body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(OfflineEmbeddingExtractor, BindsTheModelsFeaturesAndShapes) {
    platform::ScopedSystemLogRecorder recorder;
    const auto bound = extractor();
    // 160000 samples is 10 s at 16 kHz, and 589 weight frames match the segmentation's frames per
    // window.
    EXPECT_EQ(bound->audioSampleCount(), 160000);
    EXPECT_EQ(bound->fbankInputShape(), (std::vector<int64_t>{1, 1, 160000}));
    EXPECT_EQ(bound->weightFrameCount(), 589);
    EXPECT_EQ(bound->weightInputShape(), (std::vector<int64_t>{1, 589}));
    EXPECT_EQ(bound->modelBatchLimit(), 32);
    EXPECT_TRUE(recorder->contains(
        "Offline embedding configured with FBANK input audio[1\u00d71\u00d7160000] \u2192 fbank_features; embedding "
        "consumes fbank_features + weights[1\u00d7589] (frames=589), maxBatch=32, output=embedding"));

    // A FBank model taking 200000 samples widens only its input shape; the audio count stays
    // 160000.
    const auto longer = extractor({}, diarizerFixtures / "extraction" / "FBank-fixed-200000.mlmodelc");
    EXPECT_EQ(longer->audioSampleCount(), 160000);
    EXPECT_EQ(longer->fbankInputShape(), (std::vector<int64_t>{1, 1, 200000}));

    const std::vector<float> hundred(100, 0.5f);
    // The 100 samples are copied and the rest of the 160000-sample input is zero-filled.
    const auto input = bound->prepareFbankInput(hundred.data(), 100);
    EXPECT_EQ(input->value(99), 0.5);
    EXPECT_EQ(input->value(100), 0.0);
    EXPECT_EQ(input->value(159999), 0.0);
}

TEST(OfflineEmbeddingExtractor, MissingFeaturesRefuseConstruction) {
    platform::ScopedSystemLogRecorder recorder;
    const fs::path variants = diarizerFixtures / "extraction";
    const fs::path fbank = speakerDiarizationRepository / "FBank.mlmodelc";
    const fs::path embedding = speakerDiarizationRepository / "Embedding.mlmodelc";
    struct Case {
        fs::path fbank, embedding;
        std::string message;
    };
    const std::vector<Case> cases = {
        {variants / "FBank-no-audio.mlmodelc", embedding,
         "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {variants / "FBank-no-features.mlmodelc", embedding, "FBANK model missing `fbank_features` multiarray output"},
        {fbank, variants / "Embedding-no-features.mlmodelc",
         "Embedding model missing `fbank_features` multiarray input"},
        {fbank, variants / "Embedding-no-weights.mlmodelc", "Embedding model missing `weights` multiarray input"},
        {fbank, variants / "Embedding-no-embedding.mlmodelc", "Embedding model missing `embedding` multiarray output"},
    };
    // Each variant lacks one named feature. Construction must throw modelNotLoaded, whose message
    // is the logged error text after "Model not loaded: ".
    for (const Case& c : cases) {
        try {
            (void)extractor({}, c.fbank, c.embedding);
            // Reached only if construction did not throw.
            ADD_FAILURE() << c.message;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::modelNotLoaded);
            EXPECT_EQ(error.what(), "Model not loaded: " + c.message);
        }
        EXPECT_TRUE(recorder->contains(platform::SystemLogType::error, c.message));
    }
}

TEST(OfflineEmbeddingExtractor, ShapeRulesAndInterpolation) {
    using E = OfflineEmbeddingExtractor;
    coreml::MLMultiArrayConstraint open;
    // Non-positive dimensions make the element count fall back to the given 589, while
    // sanitizedShape keeps the requested shape.
    open.shape = {1, 0, -1};
    EXPECT_EQ(E::resolveElementCount(open, 589), 589);
    EXPECT_EQ(E::sanitizedShape(open, {1, 1, 589}), (std::vector<int64_t>{1, 1, 589}));
    coreml::MLMultiArrayConstraint enumerated;
    enumerated.shape = {1, 300};
    // A fixed shape gives its product, 1 × 300, whatever the fallback. sanitizedShape returns the
    // first enumerated shape, {1, 400}, although {1, 589} is listed too.
    enumerated.shapeConstraint.enumeratedShapes = {{1, 400}, {1, 589}};
    EXPECT_EQ(E::resolveElementCount(enumerated, 589), 300);
    EXPECT_EQ(E::sanitizedShape(enumerated, {1, 589}), (std::vector<int64_t>{1, 400}));
    coreml::MLMultiArrayConstraint ranges;
    // Two dimension ranges hint at 2 dimensions, and the requested shape is kept.
    ranges.shapeConstraint.sizeRangeForDimension = {{1, 1}, {0, -1}};
    EXPECT_EQ(E::dimensionHint(ranges), 2);
    EXPECT_EQ(E::sanitizedShape(ranges, {1, 589}), (std::vector<int64_t>{1, 589}));
    EXPECT_EQ(E::resolveElementCount(std::nullopt, 7), 7);

    // Upsampling 2 → 4 blends neighbours by 0.75/0.25, giving {4, 5, 7, 8}.
    const auto up = WeightInterpolation::InterpolationCoefficients(2, 4).interpolate({4, 8});
    EXPECT_EQ(up, (std::vector<float>{4, 0.75f * 4 + 0.25f * 8, 0.25f * 4 + 0.75f * 8, 8}));
    // Downsampling 4 → 2 averages pairs: (1+3)/2 = 2 and (5+9)/2 = 7.
    EXPECT_EQ(WeightInterpolation::InterpolationCoefficients(4, 2).interpolate({1, 3, 5, 9}),
              (std::vector<float>{2, 7}));
    EXPECT_TRUE(WeightInterpolation::InterpolationCoefficients(4, 2).interpolate({}).empty());
}

TEST(OfflineEmbeddingExtractor, MasksNeedEnoughOverlapFreeFramesOrFallBack) {
    const auto audio = voiceA(12);
    struct Case {
        const char* name;
        Weights weights;
        double minimumSeconds;
        size_t embeddings;
        float activeFrames;
        std::string maskLine;
    };
    // Slot 1 overlaps slot 0 on frames 0…29 in the fallback case.
    const std::vector<Case> cases = {
        {"117 frames alone", mask({{0, 117}}), 1.0, 0, 0, ""},
        {"118 frames alone", mask({{0, 118}}), 1.0, 1, 118,
         "Embedding masks generated: 1 (meanActiveFrames=118.00, fallbackMasks=0, emptyMasks=2)"},
        {"150 overlap-free frames below 177: the whole mask", mask({{0, 180}, {0, 30}}), 3.0, 1, 180,
         "Embedding masks generated: 1 (meanActiveFrames=180.00, fallbackMasks=1, emptyMasks=2)"},
    };
    // At 10/589 s per frame, a slot needs at least 0.2 × 589 = 117.8 frames, so 117 fails and 118
    // passes. With a 3.0 s minimum, 3 ÷ (10/589) ≈ 177 overlap-free frames are needed; 180 − 30 =
    // 150 falls short, so the full 180-frame mask is used. Unused slots count as empty masks.
    for (const Case& c : cases) {
        platform::ScopedSystemLogRecorder recorder;
        OfflineDiarizerConfig config;
        config.embedding.minSegmentDurationSeconds = c.minimumSeconds;
        const auto results = extractor(config)->extractEmbeddings(audio, segmentationOf({c.weights}));
        ASSERT_EQ(results.size(), c.embeddings) << c.name;
        if (c.embeddings == 0) {
            EXPECT_TRUE(recorder->contains("Embedding extractor produced no valid speaker masks")) << c.name;
            continue;
        }
        EXPECT_TRUE(recorder->contains(c.maskLine)) << c.name;
        float active = 0;
        for (float w : results[0].frameWeights) active += w;
        // With 0/1 weights, the sum of frameWeights is the number of frames kept.
        EXPECT_EQ(active, c.activeFrames) << c.name;
    }
}

TEST(OfflineEmbeddingExtractor, EmbeddingsCarryTheirFramesTimesAndProjection) {
    // One window at 4.0 s with frames 10…19 active in slot 2, frame duration 0.017.
    SegmentationOutput output = segmentationOf({mask({{}, {}, {10, 20}})}, 0.017);
    output.chunkOffsets = {4.0};
    OfflineDiarizerConfig config;
    // A 0.1 s minimum and no overlap exclusion leave the 0.2 × F frame count as the rule that
    // matters.
    config.embedding.minSegmentDurationSeconds = 0.1;
    config.embedding.excludeOverlap = false;
    // Too few frames for the 0.2 × F rule: widen the slot but keep 10…19 the first and last above 0.001.
    Weights weights = mask({{}, {}, {10, 20}});
    for (int f = 0; f < 589; ++f)
        if (f < 10 || f >= 20) weights[static_cast<size_t>(f)][2] = f < 300 ? 0.0005f : 0.0f;
    for (int f = 10; f < 20; ++f) weights[static_cast<size_t>(f)][2] = 20.0f;
    output.speakerWeights = {weights};
    auto transform = plda();
    const auto bound = OfflineEmbeddingExtractor::make(load(speakerDiarizationRepository / "FBank.mlmodelc"),
                                                       load(speakerDiarizationRepository / "Embedding.mlmodelc"), transform, config);
    const auto results = bound->extractEmbeddings(voiceA(16), output);
    ASSERT_EQ(results.size(), 1u);
    const TimedEmbedding& e = results[0];
    EXPECT_EQ(e.chunkIndex, 0);
    EXPECT_EQ(e.speakerIndex, 2);
    EXPECT_EQ(e.startFrame, 10);
    // endFrame is the last active frame, inclusive, while endTime is that frame's end: 4.0 + 0.017
    // × 20 = 4.34 s.
    EXPECT_EQ(e.endFrame, 19);
    EXPECT_DOUBLE_EQ(e.startTime, 4.0 + 0.017 * 10);
    EXPECT_DOUBLE_EQ(e.endTime, 4.0 + 0.017 * 20);
    ASSERT_EQ(e.embedding256.size(), 256u);
    // rho128 is exactly the PLDA transform of the 256-value embedding.
    EXPECT_EQ(e.rho128, transform->transform(e.embedding256));
}

TEST(OfflineEmbeddingExtractor, SimilarMasksReuseEmbeddingsWithinOneFbankBatch) {
    const auto audio = voiceA(14);
    const Weights same = mask({{0, 300}});
    OfflineDiarizerConfig config;
    // A mask at least 0.95 similar to an earlier one may reuse its embedding.
    config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.95f);
    struct Case {
        int64_t batchSize;
        bool skipped;
    };
    // Two identical masks in one window: a batch of 32 holds both and one is skipped, while batch
    // size 1 separates them and none is. Both still produce results.
    for (const Case& c : std::vector<Case>{{32, true}, {1, false}}) {
        config.embedding.batchSize = c.batchSize;
        std::vector<TimedEmbedding> results;
        const std::string standardError = profilingOf([&] {
            results = extractor(config)->extractEmbeddings(audio, segmentationOf({same, same}));
        });
        EXPECT_EQ(results.size(), 2u);
        EXPECT_EQ(standardError.find(", skipped=1/2") != std::string::npos, c.skipped) << standardError;
    }

    // Six masks, PLDA batches of four and two.
    config = {};
    config.embedding.batchSize = 4;
    std::vector<Weights> windows(3, mask({{0, 200}, {250, 450}}));
    const std::string standardError = profilingOf(
        [&] { EXPECT_EQ(extractor(config)->extractEmbeddings(voiceA(16), segmentationOf(windows)).size(), 6u); });
    EXPECT_NE(standardError.find("batches(fbank=1, plda=2)"), std::string::npos) << standardError;
}

TEST(OfflineEmbeddingExtractor, StreamedWhileSegmentationRunsSeparatesTheVoices) {
    // 20 s of voice A, then 20 s of voice B.
    std::vector<float> audio = voiceA(20);
    const auto voiceB = test::sine(kBandB, 16000, 20 * 16000, 0.5f);
    audio.insert(audio.end(), voiceB.begin(), voiceB.end());
    const ArrayAudioSampleSource source(audio);
    const OfflineDiarizerConfig config;
    SegmentationChunkChannel channel;
    const auto segmentationModel = load(speakerDiarizationRepository / "Segmentation.mlmodelc");
    // Both stages on the pool; a waiting caller runs whichever has not started.
    std::vector<TimedEmbedding> results;
    const auto embeddings = extractor(config);
    platform::TaskGroup group;
    // Pushes each chunk as segmentation produces it, and stops early once the channel refuses
    // more.
    group.spawn([&](std::stop_token) {
        try {
            OfflineSegmentationProcessor().process(
                source, *segmentationModel, config, [&](const SegmentationChunk& chunk) {
                    return channel.push(chunk) ? SegmentationChunkContinuation::proceed
                                               : SegmentationChunkContinuation::stop;
                });
            // finish closes the channel so the extracting task stops waiting. On failure the
            // exception travels through the channel and is also rethrown to the group.
            channel.finish();
        } catch (...) {
            channel.finish(std::current_exception());
            throw;
        }
    });
    // Reads chunks from the channel until it is finished.
    group.spawn([&](std::stop_token) { results = embeddings->extractEmbeddings(source, channel); });
    group.wait();
    ASSERT_GE(results.size(), 4u);
    std::vector<const TimedEmbedding*> a, b;
    for (const auto& e : results) {
        // Only embeddings at least 1 s clear of the change at 20 s are sorted into A and B;
        // windows spanning it are left out.
        if (e.endTime <= 19.0) a.push_back(&e);
        if (e.startTime >= 21.0) b.push_back(&e);
    }
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    for (const auto* x : a) {
        EXPECT_GT(cosine(x->embedding256, a.front()->embedding256), 0.9);
        // Every A embedding is close to the first A and far from the first B.
        EXPECT_LT(cosine(x->embedding256, b.front()->embedding256), 0.3);
    }
    for (const auto* x : b) EXPECT_GT(cosine(x->embedding256, b.front()->embedding256), 0.9);
}

TEST(OfflineEmbeddingExtractor, ChunksOutsideTheRecordingOrWithoutWeightsGiveNothing) {
    const auto audio = voiceA(12);
    const ArrayAudioSampleSource source(audio);
    // Builds one streamed chunk from its index, offset, frame duration and weights.
    const auto chunk = [](int64_t index, double offset, double frameDuration, Weights weights) {
        SegmentationChunk made;
        made.chunkIndex = index;
        made.chunkOffsetSeconds = offset;
        made.frameDuration = frameDuration;
        made.speakerWeights = std::move(weights);
        return made;
    };
    SegmentationChunkChannel channel;
    channel.push(chunk(0, 0.0, 10.0 / 589, {}));  // no weights
    // The NaN offset is replaced by the window's position, 10 s for index 1, and the zero frame
    // duration by 10/589 s, as the end time checked below shows.
    channel.push(
        chunk(1, std::numeric_limits<double>::quiet_NaN(), 0.0, mask({{0, 200}})));  // at 10 s, fd from the window
    channel.push(chunk(2, 12.0, 10.0 / 589, mask({{0, 200}})));                      // starts at the end
    channel.push(chunk(3, -3.0, 10.0 / 589, mask({{0, 200}})));                      // clamped to 0
    channel.finish();
    const auto results = extractor()->extractEmbeddings(source, channel);
    // Only chunks 1 and 3 yield embeddings.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].chunkIndex, 1);
    EXPECT_DOUBLE_EQ(results[0].startTime, 10.0);
    EXPECT_DOUBLE_EQ(results[0].endTime, 10.0 + 200 * (10.0 / 589));
    EXPECT_EQ(results[1].chunkIndex, 3);
    // The negative offset still appears in startTime, although the audio read starts at 0.
    EXPECT_DOUBLE_EQ(results[1].startTime, -3.0);

    // A failing stream ends the run with its error.
    SegmentationChunkChannel failing;
    failing.push(chunk(0, 0.0, 10.0 / 589, mask({{0, 200}})));
    // A chunk pushed before the failure does not keep the error from reaching the caller.
    failing.finish(std::make_exception_ptr(OfflineDiarizationError::processingFailed("segmentation broke")));
    EXPECT_THROW(extractor()->extractEmbeddings(source, failing), OfflineDiarizationError);
}

TEST(OfflineEmbeddingExtractor, ResamplesMasksToTheModelsFramesAndChecksItsOutputType) {
    const fs::path variants = diarizerFixtures / "extraction";
    // These variants use 200 weight frames instead of 589.
    const auto resampling = extractor({}, variants / "FBank-200.mlmodelc", variants / "Embedding-200.mlmodelc");
    EXPECT_EQ(resampling->weightFrameCount(), 200);
    const auto results = resampling->extractEmbeddings(voiceA(12), segmentationOf({mask({{0, 300}})}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].frameWeights.size(), 589u) << "the mask is kept at the segmentation's frames";
    // Resampling the mask changes the embedding little: the cosine with the 589-frame models'
    // result exceeds 0.99.
    EXPECT_GT(cosine(results[0].embedding256,
                     extractor()->extractEmbeddings(voiceA(12), segmentationOf({mask({{0, 300}})}))[0].embedding256),
              0.99);

    // An embedding model with Float16 output must be refused during extraction, with the numeric
    // type code in the message.
    const auto half = extractor({}, speakerDiarizationRepository / "FBank.mlmodelc", variants / "Embedding-float16.mlmodelc");
    try {
        (void)half->extractEmbeddings(voiceA(12), segmentationOf({mask({{0, 300}})}));
        ADD_FAILURE() << "a Float16 embedding must not be read as Float32";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Processing failed: Embedding model embedding output has unsupported data type 65552");
    }
}
