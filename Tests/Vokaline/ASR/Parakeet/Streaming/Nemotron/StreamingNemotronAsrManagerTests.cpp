/*
 * Runs StreamingNemotronAsrManager end to end on small test exports whose joint network is steered
 * by sample values. EncoderFrames writes chosen token ids into given frames of one chunk of audio.
 * ModelFolder copies an export and swaps single bundles for variants that tie, produce NaN, pad,
 * drop outputs or fail. NemotronSnapshot captures everything a chunk can change, so the tests can
 * show that a failed chunk commits nothing. Further tests cover finish and reset timing, metadata
 * validation at load, running without models, concurrent feeding and resets, and the hub download
 * and cache path.
 */
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingModels.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
using vokaline::testing::valuesOf;
namespace fs = std::filesystem;
using vokaline::test::joined;

namespace {

// 1120 ms at 16 kHz is 17920 samples. At 1280 samples (80 ms) per encoder frame, that makes 14
// frames, which matches the 0.08 s step used for token times below.
constexpr int64_t chunk1120 = 17920;
constexpr int64_t framesPer1120 = 14;

fs::path exportFolder(const std::string& name) { return fs::path(VOKALINE_STREAMING_MODELS_DIR) / "Nemotron" / name; }

using Changes = std::map<std::string, std::string>;

// The 1120 ms export with bundles replaced by variants ("joint.mlmodelc" -> "JointTies") or removed ("").
class ModelFolder {
public:
    // Copies the whole base export first, then handles each change: the bundle is deleted, and if
    // the variant name is not empty, the variant bundle is copied into its place.
    explicit ModelFolder(const Changes& changes = {}, const std::string& base = "1120ms") {
        fs::copy(exportFolder(base), path(), fs::copy_options::recursive);
        for (const auto& [bundle, variant] : changes) {
            fs::remove_all(path() / bundle);
            if (!variant.empty())
                fs::copy(fs::path(VOKALINE_STREAMING_MODELS_DIR) / "NemotronVariants" / (variant + ".mlmodelc"),
                         path() / bundle, fs::copy_options::recursive);
        }
    }
    // The copy lives inside the temporary folder and is removed together with it when the
    // ModelFolder is destroyed.
    fs::path path() const { return temporary.path() / "export"; }

private:
    TemporaryFolder temporary;
};

// One chunk of samples whose frames script the joint network: sample 1280t is
// frame t's slot A, sample 1280t + 1 its slot B (0: blank).
struct EncoderFrames {
    // Maps a frame index to its slot A and slot B values. For example, frame 2 writes samples 2560
    // and 2561, and all other samples stay 0.
    std::map<int64_t, std::pair<float, float>> slots;
    std::vector<float> samples(int64_t length = chunk1120) const {
        std::vector<float> audio(static_cast<size_t>(length), 0.0f);
        for (const auto& [frame, slot] : slots) {
            audio[static_cast<size_t>(frame * 1280)] = slot.first;
            audio[static_cast<size_t>(frame * 1280 + 1)] = slot.second;
        }
        return audio;
    }
};

platform::PCMBuffer buffer(const std::vector<float>& samples) {
    // Builds a 16 kHz mono float32 buffer whose frame length equals the number of samples, so the
    // recognizer sees every sample given.
    platform::PCMBuffer pcm =
        *platform::PCMBuffer::make({16000, 1, platform::SampleType::float32, false}, samples.size());
    pcm.setFrameLength(static_cast<uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), pcm.floatChannelData(0));
    return pcm;
}

// Loads the 1120 ms export unless a folder is given, so most tests run with 17920-sample chunks.
std::unique_ptr<StreamingNemotronAsrManager> loaded(const fs::path& folder = exportFolder("1120ms")) {
    auto recognizer = std::make_unique<StreamingNemotronAsrManager>();
    recognizer->loadModelsFrom(folder);
    return recognizer;
}

std::vector<int> ids(const std::vector<TokenTiming>& timings) {
    std::vector<int> result;
    for (const auto& timing : timings) result.push_back(timing.tokenId);
    return result;
}

// Everything a chunk may change, as values.
struct NemotronSnapshot {
    // Holds the six state tensors in a fixed order. A missing tensor is stored as {-1}, so a null
    // tensor never compares equal to an empty or present one.
    std::vector<std::vector<float>> tensors;
    int32_t lastToken;
    std::vector<TokenTiming> timings;
    int64_t frameBase;
    int64_t chunks;
    size_t pending;
    // The defaulted comparison checks every field, so any change that a chunk commits shows up as
    // a difference.
    bool operator==(const NemotronSnapshot&) const = default;
};

NemotronSnapshot snapshotOfNemotron(const StreamingNemotronAsrManager& recognizer) {
    const auto state = recognizer.streamState();
    std::vector<std::vector<float>> tensors;
    for (const auto& tensor :
         {state.cacheChannel, state.cacheTime, state.cacheLen, state.melCache, state.hState, state.cState})
        tensors.push_back(tensor ? valuesOf(*tensor) : std::vector<float>{-1});
    return {tensors,
            state.lastToken,
            recognizer.getTokenTimings(),
            recognizer.absoluteFrameBase(),
            recognizer.processedChunks(),
            recognizer.pendingSampleCount()};
}

TEST(StreamingNemotronAsrManager, CompleteChunksRunAndShorterAudioWaits) {
    auto recognizer = loaded();
    EXPECT_EQ(recognizer->config().chunkSamples(), chunk1120);
    // A buffer one sample short of a chunk runs nothing and stays pending in full.
    EXPECT_EQ(recognizer->process(buffer(std::vector<float>(chunk1120 - 1, 0.0f))), "");
    EXPECT_EQ(recognizer->processedChunks(), 0);
    EXPECT_EQ(recognizer->pendingSampleCount(), static_cast<size_t>(chunk1120 - 1));
    recognizer->reset();
    // Two full chunks run in one call and leave nothing pending. Each chunk advances the frame
    // base by 14 frames, so it ends at 28.
    EXPECT_EQ(recognizer->process(buffer(std::vector<float>(2 * chunk1120, 0.0f))), "");
    EXPECT_EQ(recognizer->processedChunks(), 2);
    EXPECT_EQ(recognizer->pendingSampleCount(), 0u);
    EXPECT_EQ(recognizer->absoluteFrameBase(), 2 * framesPer1120);
    EXPECT_EQ(valuesOf(*recognizer->streamState().cacheLen), std::vector<float>{3});  // 1, then +1 a chunk
}

TEST(StreamingNemotronAsrManager, TokensCarryFrameTimesAndTheCallbackGetsTheWholeText) {
    // Runs once with the fused decoder_joint bundle and once with it removed, which forces the
    // separate decoder and joint models. The tokens must be the same either way.
    for (const bool fused : {true, false}) {
        SCOPED_TRACE(fused ? "fused" : "separate");
        ModelFolder folder(fused ? std::map<std::string, std::string>{}
                                 : std::map<std::string, std::string>{{"decoder_joint.mlmodelc", ""}});
        auto recognizer = loaded(folder.path());
        std::vector<std::string> texts;
        recognizer->setPartialTranscriptCallback([&](std::string text) { texts.push_back(std::move(text)); });
        // Chunk 0: hello on frame 2, "s" on frame 3 without end; chunk 1: nothing; chunk 2: world, an unknown id.
        const EncoderFrames first{{{2, {10, 0}}, {3, {12, 12}}}};
        // Token 10 decodes as "▁hello", 11 as "world" and 12 as "s". Token 99 has no text, so its
        // token string is empty.
        const EncoderFrames third{{{0, {11, 0}}, {1, {99, 0}}}};
        const auto models = recognizer->loadedModels();
        for (const auto& model : {models.decoder, models.joint, models.decoderJoint})
            if (model) model->resetPredictionCount();
        recognizer->appendAudio(buffer(first.samples()));
        recognizer->processBufferedAudio();
        // Frame 3 emits "s" ten times and then moves on, so the text holds hello followed by ten
        // "s".
        EXPECT_EQ(texts, std::vector<std::string>{"hellossssssssss"});
        // 14 frames: 12 ending at their first step, hello with one more, and ten "s" with one blank... never.
        const uint64_t steps = 12 + 2 + 10;
        // When the fused bundle is present, every step goes through it and neither separate model
        // is called.
        if (fused) {
            EXPECT_EQ(models.decoderJoint->predictionCount(), steps);
            EXPECT_EQ(models.decoder->predictionCount() + models.joint->predictionCount(), 0u);
        } else {
            EXPECT_EQ(models.decoder->predictionCount(), steps);  // also on the first step after a blank
            EXPECT_EQ(models.joint->predictionCount(), steps);
        }
        recognizer->appendAudio(buffer(EncoderFrames{}.samples()));
        recognizer->processBufferedAudio();
        // The empty middle chunk emits no token, and the callback is not called again.
        EXPECT_EQ(texts.size(), 1u);
        recognizer->appendAudio(buffer(third.samples()));
        recognizer->processBufferedAudio();
        EXPECT_EQ(texts.back(), "hellossssssssss world");
        EXPECT_EQ(texts.size(), 2u);

        const auto timings = recognizer->getTokenTimings();
        // There are 13 timings: hello, ten "s", world and the unknown id 99.
        ASSERT_EQ(timings.size(), 13u);
        EXPECT_EQ(timings[0].token, "\u2581hello");
        // Start times are frame index × 0.08 s. Hello sits on frame 2 and ends one frame later.
        EXPECT_DOUBLE_EQ(timings[0].startTime, 2 * 0.08);
        EXPECT_DOUBLE_EQ(timings[0].endTime, 3 * 0.08);
        EXPECT_EQ(timings[0].confidence, 1.0f);
        for (size_t i = 1; i <= 10; ++i) {
            EXPECT_EQ(timings[i].tokenId, 12);
            EXPECT_DOUBLE_EQ(timings[i].startTime, 3 * 0.08);
        }
        EXPECT_DOUBLE_EQ(timings[11].startTime, 28 * 0.08);  // the third chunk starts at frame 28
        EXPECT_EQ(timings[12].tokenId, 99);
        EXPECT_EQ(timings[12].token, "");
        // The id 99 has no text, but it still becomes the last token fed back to the decoder.
        EXPECT_EQ(recognizer->streamState().lastToken, 99);
    }
}

TEST(StreamingNemotronAsrManager, TiesAndNaNInTheLogitsDoNotChangeTheTokens) {
    const EncoderFrames frames{{{1, {10, 0}}, {4, {11, 0}}, {6, {12, 0}}}};
    const auto tokensWith = [&](const std::map<std::string, std::string>& changes) {
        ModelFolder folder(changes);
        auto recognizer = loaded(folder.path());
        recognizer->appendAudio(buffer(frames.samples()));
        recognizer->processBufferedAudio();
        return ids(recognizer->getTokenTimings());
    };
    const std::vector<int> expected = {10, 11, 12};
    // Each variant must give the ids 10, 11 and 12, the same as the unchanged export. The
    // comparison shows that tied and NaN logits do not change which token is picked.
    EXPECT_EQ(tokensWith({}), expected);
    EXPECT_EQ(tokensWith({{"decoder_joint.mlmodelc", ""}, {"joint.mlmodelc", "JointTies"}}), expected);
    EXPECT_EQ(tokensWith({{"decoder_joint.mlmodelc", ""}, {"joint.mlmodelc", "JointNaN"}}), expected);
    // Outputs laid out with padding are read through their strides.
    EXPECT_EQ(tokensWith({{"preprocessor.mlmodelc", "PreprocessorPadded"},
                          {"encoder/encoder_int8.mlmodelc", "EncoderPadded"}}),
              expected);
}

TEST(StreamingNemotronAsrManager, TheMelCacheAndTheEncoderCachesCarryOver) {
    // Five mel frames a chunk: a cache of five; only frame 0 reads new frames.
    ModelFolder five(Changes{{"preprocessor.mlmodelc", "PreprocessorFiveFrames"}});
    auto recognizer = loaded(five.path());
    recognizer->appendAudio(buffer(EncoderFrames{{{0, {10, 0}}, {1, {11, 0}}}}.samples()));
    recognizer->processBufferedAudio();
    // Frame 1's token is lost: with five-frame chunks, only frame 0 reads new mel frames.
    EXPECT_EQ(ids(recognizer->getTokenTimings()), std::vector<int>{10});
    const auto melCache = recognizer->streamState().melCache;
    ASSERT_NE(melCache, nullptr);
    // The mel cache keeps the last five mel frames of the chunk, with 128 rows each.
    EXPECT_EQ(melCache->shape(), (std::vector<int64_t>{1, 128, 5}));
    EXPECT_EQ(melCache->value({0, 0, 0}), 10);  // frame 0 holds samples 0 ... 127
    EXPECT_EQ(melCache->value({0, 1, 0}), 0);

    // Without cache outputs the caches stay and decoding goes on.
    ModelFolder noCaches(Changes{{"encoder/encoder_int8.mlmodelc", "EncoderNoCacheOutputs"}});
    auto keeping = loaded(noCaches.path());
    const auto before = keeping->streamState();
    keeping->appendAudio(buffer(EncoderFrames{{{0, {10, 0}}}}.samples()));
    keeping->processBufferedAudio();
    // This encoder variant returns no cache outputs, so the cache length stays as it was before
    // the chunk, and decoding still emits token 10.
    EXPECT_EQ(keeping->streamState().cacheLen, before.cacheLen);
    EXPECT_EQ(ids(keeping->getTokenTimings()), std::vector<int>{10});

    // An encoder output without frames emits nothing and keeps the frame base, but counts the chunk.
    ModelFolder noFrames(Changes{{"encoder/encoder_int8.mlmodelc", "EncoderNoFrames"}});
    auto empty = loaded(noFrames.path());
    empty->appendAudio(buffer(EncoderFrames{{{0, {10, 0}}}}.samples()));
    empty->processBufferedAudio();
    EXPECT_TRUE(empty->getTokenTimings().empty());
    // No encoder frames means the frame base stays at 0. The chunk still counts as processed.
    EXPECT_EQ(empty->absoluteFrameBase(), 0);
    EXPECT_EQ(empty->processedChunks(), 1);
}

TEST(StreamingNemotronAsrManager, AFailedChunkCommitsNothingAndStaysBuffered) {
    const EncoderFrames good{{{2, {10, 0}}}};
    // The trap chunk emits 11 and 77. With JointFailsOn77, the joint step after 77 fails partway
    // through the chunk.
    const EncoderFrames trap{{{1, {11, 0}}, {3, {77, 0}}}};  // 77 is emitted, then the step feeding it fails
    struct Case {
        std::map<std::string, std::string> changes;
        std::string message;  // "" for the runtime's own error
    };
    const std::vector<Case> cases = {
        {{{"preprocessor.mlmodelc", "PreprocessorNoMel"}},
         "ASR processing failed: Preprocessor failed to produce mel output"},
        {{{"encoder/encoder_int8.mlmodelc", "EncoderNoEncoded"}},
         "ASR processing failed: Encoder failed to produce output"},
        {{{"decoder_joint.mlmodelc", ""}, {"decoder.mlmodelc", "DecoderNoHOut"}},
         "ASR processing failed: Decoder failed"},
        {{{"decoder_joint.mlmodelc", ""}, {"joint.mlmodelc", "JointNoLogits"}}, "ASR processing failed: Joint failed"},
        {{{"decoder_joint.mlmodelc", ""}, {"joint.mlmodelc", "JointFailsOn77"}}, ""},
    };
    // A recognizer that ran the good chunk only, with the trap chunk waiting.
    auto reference = loaded();
    reference->appendAudio(buffer(good.samples()));
    reference->processBufferedAudio();
    reference->appendAudio(buffer(trap.samples()));
    const NemotronSnapshot expected = snapshotOfNemotron(*reference);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changes.rbegin()->first + " " + c.changes.rbegin()->second);
        ModelFolder folder(c.changes);
        auto recognizer = loaded(folder.path());
        // The preprocessor and encoder cases fail before any decoding, so they are fed the trap
        // chunk directly. The decoder and joint cases fail on the good chunk. The runtime-error
        // case first runs the good chunk and then fails inside the trap chunk.
        const bool failsEarly = c.message.find("Joint failed") == std::string::npos && !c.message.empty() &&
                                c.message.find("Decoder failed") == std::string::npos;
        const NemotronSnapshot start = snapshotOfNemotron(*recognizer);
        recognizer->appendAudio(buffer(joined({failsEarly ? trap.samples() : good.samples()})));
        if (!failsEarly) {
            if (c.message.empty()) {
                recognizer->processBufferedAudio();
                recognizer->appendAudio(buffer(trap.samples()));
            }
        }
        // Taken after appending and before the failing call, so the comparison after the call
        // checks that the failure committed no state, pending samples or timings.
        const NemotronSnapshot before = snapshotOfNemotron(*recognizer);
        try {
            recognizer->processBufferedAudio();
            ADD_FAILURE() << "no error";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.what(), c.message);
        } catch (const coreml::MLModelError&) {
            EXPECT_EQ(c.message, "");
        }
        EXPECT_EQ(snapshotOfNemotron(*recognizer), before);
        // The retry case must match a reference that ran the good chunk and holds the trap chunk
        // pending. In the other cases, nothing ran before, so the tensors must still equal the
        // fresh state.
        if (c.message.empty())
            EXPECT_EQ(before, expected);  // the retry starts where a first try would
        else
            EXPECT_EQ(before.tensors, start.tensors);
    }
}

TEST(StreamingNemotronAsrManager, OutputsOfTheWrongShapeAreRefused) {
    // The metadata promises 64 mel rows; the preprocessor gives 128.
    ModelFolder folder;
    // Loading succeeds, because the mismatch between the promised 64 mel rows and the
    // preprocessor's output shows only when a chunk runs.
    writeFile(folder.path() / "metadata.json", R"({"mel_features": 64, "cache_channel_shape": [1, 2, 3, 4],
                                                   "cache_time_shape": [1, 2, 4, 2]})");
    auto recognizer = loaded(folder.path());
    recognizer->appendAudio(buffer(EncoderFrames{{{0, {10, 0}}}}.samples()));
    const NemotronSnapshot before = snapshotOfNemotron(*recognizer);
    try {
        recognizer->processBufferedAudio();
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        // The message quotes the shape and type of the output as they were reported.
        EXPECT_STREQ(error.what(), "ASR processing failed: Unexpected mel output (shape [1, 128, 112], type 65568)");
    }
    // The refused chunk changes no state, so it stays pending, as with other failed chunks.
    EXPECT_EQ(snapshotOfNemotron(*recognizer), before);
}

TEST(StreamingNemotronAsrManager, FinishRunsEveryChunkAndPadsTheRest) {
    auto recognizer = loaded();
    std::vector<std::string> texts;
    recognizer->setPartialCallback([&](std::string text) { texts.push_back(std::move(text)); });
    const EncoderFrames hello{{{1, {10, 0}}}};
    recognizer->appendAudio(
        buffer(joined({hello.samples(), EncoderFrames{}.samples(), EncoderFrames{{{0, {11, 0}}}}.samples()})));
    // finish runs all three buffered chunks and returns the whole text along with its timings. It
    // then clears the timings and the partial transcript.
    const auto [text, timings] = recognizer->finishWithTokenTimings();
    EXPECT_EQ(text, "hello world");
    EXPECT_EQ(ids(timings), (std::vector<int>{10, 11}));
    EXPECT_EQ(recognizer->processedChunks(), 3);  // all three, none dropped
    EXPECT_EQ(recognizer->pendingSampleCount(), 0u);
    EXPECT_TRUE(recognizer->getTokenTimings().empty());
    EXPECT_EQ(recognizer->getPartialTranscript(), "");

    // 100 samples: padded to a chunk; time advances by their one frame only.
    recognizer->appendAudio(buffer(EncoderFrames{{{0, {12, 0}}}}.samples(100)));
    // The final 100 samples are padded to a full chunk. The frame base advances only by the one
    // frame those samples cover, from 42 to 43.
    EXPECT_EQ(recognizer->finish(), "s");
    EXPECT_EQ(recognizer->processedChunks(), 4);
    EXPECT_EQ(recognizer->absoluteFrameBase(), 3 * framesPer1120 + 1);
    // The padded chunk starts at frame 3 × 14 = 42, and its token sits on frame 0.
    EXPECT_DOUBLE_EQ(recognizer->lastFinishTokenTimings().at(0).startTime, 42 * 0.08);
    // Times go on after finish.
    recognizer->appendAudio(buffer(EncoderFrames{{{2, {10, 0}}}}.samples()));
    recognizer->processBufferedAudio();
    // The next chunk starts at frame 43, so a token on its frame 2 begins at 45 × 0.08 s.
    EXPECT_DOUBLE_EQ(recognizer->getTokenTimings().at(0).startTime, (43 + 2) * 0.08);
    EXPECT_EQ(recognizer->finish(), "hello");
    // Nothing pending: only the text.
    EXPECT_EQ(recognizer->finish(), "");
    // A finish with nothing pending runs no chunk, so the chunk count stays at 5 and the last
    // finish timings are empty.
    EXPECT_TRUE(recognizer->lastFinishTokenTimings().empty());
    EXPECT_EQ(recognizer->processedChunks(), 5);

    // After a reset times start at 0 again.
    recognizer->reset();
    recognizer->appendAudio(buffer(EncoderFrames{{{2, {10, 0}}}}.samples()));
    recognizer->processBufferedAudio();
    // reset sets the frame base back to 0, so a token on frame 2 starts at 2 × 0.08 s.
    EXPECT_DOUBLE_EQ(recognizer->getTokenTimings().at(0).startTime, 2 * 0.08);
}

TEST(StreamingNemotronAsrManager, StateNamesAndConfigurationFollowTheLoadedFolder) {
    StreamingNemotronAsrManager fresh(std::nullopt, NemotronChunkSize::ms560);
    // Until a folder is loaded, the display name and configuration are the built-in 2240 ms ones,
    // whatever size the constructor was given.
    EXPECT_EQ(fresh.displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_EQ(fresh.mlConfiguration(),
              MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuAndNeuralEngine));
    EXPECT_TRUE(fresh.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    // The last token starts at 1024, the same value that blank_idx takes when metadata.json is
    // empty.
    EXPECT_EQ(fresh.streamState().lastToken, 1024);

    fresh.loadModelsFrom(exportFolder("560ms"));
    EXPECT_EQ(fresh.displayName(), "Nemotron 0.6B (560ms)");
    EXPECT_EQ(fresh.config().chunkSamples(), 8960);
    fresh.appendAudio(buffer(EncoderFrames{{{6, {10, 0}}}}.samples(8960)));
    fresh.processBufferedAudio();
    EXPECT_EQ(ids(fresh.getTokenTimings()), std::vector<int>{10});
    // A 560 ms chunk is 8960 / 1280 = 7 frames, so the frame base ends at 7.
    EXPECT_EQ(fresh.absoluteFrameBase(), 7);

    // A folder without metadata runs with the built-in values, whatever an earlier load read.
    fresh.loadModelsFrom(exportFolder("2240ms"));
    EXPECT_EQ(fresh.displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_EQ(fresh.config(), NemotronStreamingConfig());
    const auto state = fresh.streamState();
    EXPECT_EQ(valuesOf(*state.cacheLen), std::vector<float>{1});
    // Loading rebuilds the stream state from the new configuration: the cache length is 1 and
    // there is no mel cache before the first chunk. The decoder state is decoder_layers × 1 ×
    // decoder_hidden, which is 2 × 1 × 640, and the c state holds 1280 zeros.
    EXPECT_EQ(state.cacheChannel->shape(), (std::vector<int64_t>{1, 24, 70, 1024}));
    EXPECT_EQ(state.melCache, nullptr);
    EXPECT_EQ(state.hState->shape(), (std::vector<int64_t>{2, 1, 640}));
    EXPECT_EQ(valuesOf(*state.cState), std::vector<float>(1280, 0.0f));
    EXPECT_EQ(state.lastToken, 1024);
    fresh.appendAudio(buffer(EncoderFrames{{{27, {11, 0}}}}.samples(35840)));
    fresh.processBufferedAudio();
    // The timing for token 10 from the 560 ms run is still there after the load. A 35840-sample
    // chunk has 28 frames, and token 11 sits on frame 27.
    EXPECT_EQ(ids(fresh.getTokenTimings()), (std::vector<int>{10, 11}));
}

TEST(StreamingNemotronAsrManager, MetadataTheChunksCannotUseIsRefusedBeforeAnythingChanges) {
    // Each metadata value is one the chunks cannot use: negative or too large cache sizes,
    // dimensions below 1, or sizes beyond 32-bit limits. For example, 65536 × 65536 is 2^32
    // elements, and 100000000 frames × 160 is 1.6e10 samples.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"pre_encode_cache": 130})", "pre_encode_cache 130 exceeds total_mel_frames 121"},
        {R"({"pre_encode_cache": -1})", "pre_encode_cache -1 must not be negative"},
        {R"({"chunk_mel_frames": 0})", "chunk_mel_frames 0 must be at least 1"},
        {R"({"mel_features": 0})", "mel_features 0 must be at least 1"},
        {R"({"decoder_layers": -2})", "decoder_layers -2 must be at least 1"},
        {R"({"cache_time_shape": [1, 0, 2]})", "cache_time_shape [1, 0, 2] has a dimension below 1"},
        {R"({"cache_channel_shape": []})", "cache_channel_shape [] has no dimensions"},
        {R"({"cache_channel_shape": [65536, 65536]})", "cache_channel_shape [65536, 65536] needs more than 2^31 bytes"},
        {R"({"blank_idx": 4294967296})", "blank_idx 4294967296 is outside the 32-bit range"},
        {R"({"chunk_mel_frames": 100000000, "total_mel_frames": 100000009})",
         "chunk_mel_frames 100000000 makes chunks beyond 32 bits of samples"},
        {R"({"total_mel_frames": 10000000})", "total_mel_frames 10000000 needs more than 2^31 bytes"},
    };
    auto recognizer = loaded();
    for (const auto& [json, what] : cases) {
        SCOPED_TRACE(json);
        ModelFolder folder;
        writeFile(folder.path() / "metadata.json", json);
        try {
            recognizer->loadModelsFrom(folder.path());
            ADD_FAILURE() << "no error";
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: Invalid metadata: " + what);
        }
    }
    // The earlier folder still runs.
    EXPECT_EQ(recognizer->config().chunkSamples(), chunk1120);
    recognizer->appendAudio(buffer(EncoderFrames{{{0, {10, 0}}}}.samples()));
    recognizer->processBufferedAudio();
    EXPECT_EQ(recognizer->getPartialTranscript(), "hello");
}

TEST(StreamingNemotronAsrManager, ModelsAreNeededAndALoadKeepsNothingOfAnEarlierFolder) {
    StreamingNemotronAsrManager recognizer;
    const auto notInitialized = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const ASRError& error) {
            return error.kind() == ASRError::Kind::notInitialized;
        }
        return false;
    };
    // process without models throws and does not buffer its audio. appendAudio buffers even
    // without models.
    EXPECT_TRUE(notInitialized([&] { recognizer.process(buffer(std::vector<float>(chunk1120, 0.0f))); }));
    EXPECT_EQ(recognizer.pendingSampleCount(), 0u);
    recognizer.appendAudio(buffer(std::vector<float>(100, 0.0f)));
    EXPECT_TRUE(notInitialized([&] { recognizer.processBufferedAudio(); }));
    EXPECT_TRUE(notInitialized([&] { recognizer.finish(); }));
    // The failed calls leave the 100 appended samples pending.
    EXPECT_EQ(recognizer.pendingSampleCount(), 100u);

    // The fused model of an earlier folder is gone after loading one without it.
    recognizer.loadModelsFrom(exportFolder("1120ms"));
    EXPECT_NE(recognizer.loadedModels().decoderJoint, nullptr);
    ModelFolder separate(Changes{{"decoder_joint.mlmodelc", ""}});
    recognizer.loadModelsFrom(separate.path());
    EXPECT_EQ(recognizer.loadedModels().decoderJoint, nullptr);

    // A load that fails part-way keeps nothing of the earlier folder.
    ModelFolder broken(Changes{{"joint.mlmodelc", ""}});
    // The folder without the joint bundle fails inside the model runtime. Afterwards, the
    // recognizer counts as not initialized rather than keeping the earlier models.
    EXPECT_THROW(recognizer.loadModelsFrom(broken.path()), coreml::MLModelError);
    recognizer.appendAudio(buffer(std::vector<float>(chunk1120, 0.0f)));
    EXPECT_TRUE(notInitialized([&] { recognizer.processBufferedAudio(); }));

    // cleanup drops models and state, keeps configuration and callback.
    recognizer.loadModelsFrom(exportFolder("560ms"));
    int calls = 0;
    recognizer.setPartialCallback([&](std::string) { ++calls; });
    recognizer.cleanup();
    EXPECT_FALSE(recognizer.loadedModels().preprocessor);
    EXPECT_EQ(recognizer.streamState().hState, nullptr);
    EXPECT_EQ(recognizer.streamState().cacheLen, nullptr);
    // cleanup keeps the 560 ms configuration, and the callback set earlier fires after the next
    // load.
    EXPECT_EQ(recognizer.config().chunkMs, 560);
    EXPECT_TRUE(notInitialized([&] { recognizer.finish(); }));
    recognizer.loadModelsFrom(exportFolder("560ms"));
    recognizer.appendAudio(buffer(EncoderFrames{{{0, {10, 0}}}}.samples(8960)));
    recognizer.processBufferedAudio();
    EXPECT_EQ(calls, 1);
}

TEST(StreamingNemotronAsrManager, FeedingCallsRunOneAtATimeAndAResetDropsAStaleChunk) {
    auto recognizer = loaded();
    // Two tokens a chunk, each unlike the last token fed, so every chunk emits both.
    const auto twoTokens = EncoderFrames{{{3, {10, 0}}, {5, {11, 0}}}}.samples();
    std::vector<float> audio;
    // Twelve identical chunks are buffered. The appending thread adds a thirteenth, for 13 chunks
    // and 26 timings in all.
    for (int i = 0; i < 12; ++i) audio.insert(audio.end(), twoTokens.begin(), twoTokens.end());
    recognizer->appendAudio(buffer(audio));
    // Two feeding calls at once and audio arriving meanwhile: every chunk runs once.
    std::thread second([&] { recognizer->processBufferedAudio(); });
    std::thread appending([&] { recognizer->appendAudio(buffer(twoTokens)); });
    recognizer->processBufferedAudio();
    second.join();
    appending.join();
    // A final call runs whatever the racing calls left, so no chunk remains pending before the
    // checks.
    recognizer->processBufferedAudio();
    EXPECT_EQ(recognizer->processedChunks(), 13);
    EXPECT_EQ(recognizer->getTokenTimings().size(), 26u);
    EXPECT_EQ(recognizer->pendingSampleCount(), 0u);

    // Resets racing the chunk loop: whatever is committed belongs to the stream since the last reset.
    recognizer->reset();
    std::atomic<int> fed = 0;
    std::thread feeding([&] {
        // fed is atomic because the main thread reads it while this thread counts the chunks it
        // has fed.
        for (; fed < 24; ++fed) {
            recognizer->appendAudio(buffer(twoTokens));
            recognizer->processBufferedAudio();
        }
    });
    // Resets while the first half runs; the second half then goes on from the last one.
    while (fed < 12) {
        recognizer->reset();
        std::this_thread::yield();
    }
    feeding.join();
    const auto state = recognizer->streamState();
    const int64_t chunks = recognizer->processedChunks();
    // Wherever the resets landed, the committed state must agree with itself: a cache length of
    // chunks + 1, a frame base of 14 frames per chunk, and two timings per chunk.
    EXPECT_EQ(valuesOf(*state.cacheLen), std::vector<float>{static_cast<float>(chunks + 1)});
    EXPECT_EQ(recognizer->absoluteFrameBase(), chunks * framesPer1120);
    EXPECT_EQ(recognizer->getTokenTimings().size(), static_cast<size_t>(2 * chunks));
}

class StreamingNemotronDownloadTest : public lorvane::testing::HubTest {
protected:
    // Points XDG_DATA_HOME at the fixture's models folder, so downloads and cache lookups stay
    // inside the test's own folder.
    ScopedEnvironment data{"XDG_DATA_HOME", models.path().string()};
};

TEST_F(StreamingNemotronDownloadTest, TheRequestedExportIsFetchedOnceIntoTheModelsFolder) {
    hub.addFolderFromDisk(repo::remotePath(Repo::nemotronStreaming1120), "nemotron_coreml_1120ms",
                          exportFolder("1120ms"));
    const fs::path base = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = base / repo::folderName(Repo::nemotronStreaming1120);
    StreamingNemotronAsrManager first(std::nullopt, NemotronChunkSize::ms1120);
    first.loadModels();
    // The first load downloads the export and logs the base directory it downloads into.
    EXPECT_TRUE(logged("Downloading Nemotron models to " + base.string() + "..."));
    EXPECT_TRUE(fs::exists(folder / "encoder" / "encoder_int8.mlmodelc"));
    const size_t requests = hub.requests().size();

    StreamingNemotronAsrManager second(std::nullopt, NemotronChunkSize::ms1120);
    second.loadModels();
    EXPECT_TRUE(logged("Using cached Nemotron models at " + folder.string()));
    // The second load finds the cached folder and makes no further hub requests.
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_EQ(second.displayName(), "Nemotron 0.6B (1120ms)");

    // Without a requested size the 2240 ms repository is used; a cached folder without the export's models is
    // no cache: it goes to the hub, which has no such export here.
    const fs::path folder2240 = base / repo::folderName(Repo::nemotronStreaming2240);
    // A folder that holds only an empty encoder directory does not count as a cache. The load goes
    // to the hub, which has no 2240 ms export here, so it throws.
    fs::create_directories(folder2240 / "encoder" / "encoder_int8.mlmodelc");
    StreamingNemotronAsrManager third;
    EXPECT_ANY_THROW(third.loadModels());
    EXPECT_FALSE(logged("Using cached Nemotron models at " + folder2240.string()));
    EXPECT_GT(hub.requests().size(), requests);
}

TEST_F(StreamingNemotronDownloadTest, ADownloadCutOffInsideTheLastBundleHealsOnTheNextLoad) {
    const std::string repository = repo::remotePath(Repo::nemotronStreaming1120);
    hub.addFolderFromDisk(repository, "nemotron_coreml_1120ms", exportFolder("1120ms"));
    StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms1120);
    // The download is cut off inside a file of the last bundle, and the next loadModels call must
    // complete the export.
    expectHealsAfterCutOff(repository, "nemotron_coreml_1120ms/preprocessor.mlmodelc/model.onnx",
                           [&] { manager.loadModels(); });
}

}  // namespace
