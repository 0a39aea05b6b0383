/*
 * Exercises the synthesizer's entry points against model stores assembled from the fixture pack.
 * Every call runs inside withModelStore, which binds the store for its duration; storeOf builds a
 * store for one placement with the single voice "alba". The tests check that an unbound call fails
 * and that missing store items are reported in a fixed order. They also check that the prefill and
 * per-token conditioning paths give the same audio, and that the one-shot result is the stream
 * joined and wrapped as WAV. The rest covers seeds, decoder errors, the state placement and blank
 * text.
 */
#include "Platform/CoreML/MLModelError.h"
#include "Platform/CoreML/MLState.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "PocketTtsFixturePack.h"
#include "PocketTtsModelStoreTesting.h"
#include "Support/FailureText.h"
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelContext.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextNormalization.h"
#include "Vokaline/TTS/Shared/AudioPostProcessor.h"

#include <cstdio>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using namespace PocketTtsSynthesizer;
using namespace vokaline::testing;
using lorvane::testing::failureOf;
using Parts = PocketTtsModelStore::Parts;
using Placement = PocketTtsModelPlacement;

constexpr auto english = PocketTtsLanguage::english;

// Loaded afresh from the fixture pack on each call.
PocketTtsVoiceData alba() { return PocketTtsConstantsLoader::loadVoice("alba", pocketPack); }

// English only, with one voice registered as "alba", so calls that name the voice resolve to the
// same data alba() returns.
std::unique_ptr<PocketTtsModelStore> storeOf(Parts parts, Placement placement = Placement::gpu) {
    return PocketTtsModelStoreTesting::assembled(std::move(parts), placement, english, {{"alba", alba()}});
}

std::vector<AudioFrame> streamed(PocketTtsModelStore& store, const std::string& text,
                                 std::optional<std::uint64_t> seed) {
    // Read after the binding has gone: the producer needs none.
    FrameStream stream = withModelStore(store, [&] { return synthesizeStreaming(text, alba(), samplingTemperature, seed); });
    return readAll(stream);
}

SynthesisResult spoken(PocketTtsModelStore& store, const std::string& text, std::optional<std::uint64_t> seed,
                       bool deEss = false) {
    return withModelStore(store, [&] { return synthesize(text, alba(), samplingTemperature, seed, deEss); });
}

// Concatenates in frame order, giving the raw audio a one-shot call must return when de-essing is
// off.
std::vector<float> joinedFrameSamples(const std::vector<AudioFrame>& frames) {
    std::vector<float> samples;
    for (const AudioFrame& frame : frames) samples.insert(samples.end(), frame.samples.begin(), frame.samples.end());
    return samples;
}

using Item = StoreItem;

// With the items from `first` on taken away, the first of them is the one
// reported.
void expectChecksInOrder(const Parts& full, Placement placement, const std::vector<Item>& items) {
    // For items A, B and C: the first pass removes all three and expects A, the second keeps A and
    // expects B, and the third removes only C. Each report is thus shown to come from the earliest
    // missing item.
    for (std::size_t first = 0; first < items.size(); ++first) {
        Parts parts = full;
        for (std::size_t n = first; n < items.size(); ++n) items[n].remove(parts);
        const std::unique_ptr<PocketTtsModelStore> store = storeOf(parts, placement);
        // The store is built without the removed items, and the call must fail naming the first of
        // them.
        EXPECT_EQ(failureOf([&] { withModelStore(*store, [&] { synthesizeStreaming("Hello", alba()); }); }),
                  "Model " + items[first].message + " not found");
    }
}

TEST(PocketTtsSynthesizer, EveryOperationNeedsABoundStore) {
    // Each operation runs with no store bound, by voice data or by voice name, streaming or not,
    // and for a state session.
    const std::function<void()> operations[] = {
        [] { synthesize("Hello", alba()); },
        [] { synthesize("Hello", std::string("alba")); },
        [] { synthesizeStreaming("Hello", alba()); },
        [] { synthesizeStreaming("Hello", std::string("alba")); },
        [] { makeStateSession(alba(), samplingTemperature, 1, english, 50); },
    };
    for (const auto& operation : operations)
        EXPECT_EQ(failureOf(operation),
                  "Processing failed: PocketTtsSynthesizer "
                  "requires a model store context.");
}

TEST(PocketTtsSynthesizer, TheStoreIsCheckedItemByItemInOrder) {
    // featureStoreItems lists the GPU placement's items in their checking order.
    expectChecksInOrder(pocketPackParts(), Placement::gpu, featureStoreItems());
    // The state placement needs the pack with its state models and checks a shorter list of its
    // own.
    expectChecksInOrder(pocketPackParts(true), Placement::aneState,
                        {
                            {[](Parts& p) { p.constants = nullptr; }, "PocketTTS constants not loaded"},
                            {[](Parts& p) { p.stateModels.reset(); }, "PocketTTS state models not loaded"},
                            {[](Parts& p) { p.mimiDecoder = nullptr; }, "PocketTTS mimi_decoder model not loaded"},
                            {[](Parts& p) { p.mimiKeys.reset(); }, "PocketTTS mimi_decoder keys not discovered"},
                            {[](Parts& p) { p.languageRoot.reset(); }, "PocketTTS repository not loaded"},
                        });

    // Without stateful model support the state placement is refused before the
    // store is read.
    const std::unique_ptr<PocketTtsModelStore> empty = storeOf(Parts{}, Placement::aneState);
    // The override is cleared straight after the call so later tests see the real platform again.
    coreml::setPlatformSupportsModelStateForTesting(false);
    const std::string refusal =
        failureOf([&] { withModelStore(*empty, [&] { synthesizeStreaming("Hello", alba()); }); });
    coreml::setPlatformSupportsModelStateForTesting(std::nullopt);
    // Even an empty store gets this refusal rather than a "not found" message.
    EXPECT_EQ(refusal,
              "Processing failed: PocketTTS `.aneState` placement "
              "requires stateful model support (MLState and "
              "multifunction CoreML models).");
}

TEST(PocketTtsSynthesizer, WithoutThePrefillModelOrItsKeysEveryTokenIsOneCondStep) {
    const PocketTtsConstantsBundle constants = PocketTtsConstantsLoader::load(pocketPack);
    const std::string text = "Hello world";
    // Tokens of the normalized text; the voice adds no conditioning steps.
    const std::size_t tokens =
        constants.tokenizer.encode(normalizeText(text, false, english).text).size();  // the voice runs no model
    struct Case {
        std::string name;
        std::function<void(Parts&)> change;
        bool batched;
    };
    // Removing either the prefill model or its keys falls back to per-token conditioning.
    const std::vector<Case> cases = {
        {"both present", [](Parts&) {}, true},
        {"no prefill model", [](Parts& p) { p.condPrefill = nullptr; }, false},
        {"no prefill keys", [](Parts& p) { p.condPrefillLayerKeys.reset(); }, false},
    };
    std::optional<std::vector<float>> first;
    for (const Case& testCase : cases) {
        Parts parts = pocketPackParts();
        // Pointers are taken before the change, which may null them in parts, so the models'
        // counters can still be read afterwards.
        const std::shared_ptr<coreml::MLModel> step = parts.condStep;
        const std::shared_ptr<coreml::MLModel> prefill = parts.condPrefill;
        testCase.change(parts);
        const std::unique_ptr<PocketTtsModelStore> store = storeOf(parts);
        const SynthesisResult result = spoken(*store, text, 5);
        // Batched conditioning makes one prefill call and no step calls; otherwise there is one
        // step call per token.
        EXPECT_EQ(prefill->predictionCount(), testCase.batched ? 1u : 0u) << testCase.name;
        EXPECT_EQ(step->predictionCount(), testCase.batched ? 0u : tokens) << testCase.name;
        // The cache ends at the same position either way, so the audio is the same.
        if (!first) first = result.samples;
        // The first case's samples are kept as the reference for the other two.
        EXPECT_EQ(result.samples, *first) << testCase.name;
    }
    // Guards against all three cases matching only because none produced audio.
    EXPECT_FALSE(first->empty());
}

TEST(PocketTtsSynthesizer, OneShotIsTheStreamCollectedAndWrappedAsWav) {
    const std::unique_ptr<PocketTtsModelStore> store = storeOf(pocketPackParts());
    const std::string text = "Hello world. Again.";
    // Seed 21 fixes the noise, so the stream and the one-shot calls below draw the same samples.
    const std::vector<AudioFrame> frames = streamed(*store, text, 21);
    ASSERT_FALSE(frames.empty());
    for (const bool deEss : {false, true}) {
        std::vector<float> expected = joinedFrameSamples(frames);
        // With de-essing on, the expected samples are the joined stream after post-processing at
        // 24000 Hz with the same arguments the one-shot path must use.
        if (deEss) AudioPostProcessor::applyTtsPostProcessing(expected, 24000, -3, false);
        // Opened per iteration so each pass reads only its own call's lines.
        platform::ScopedSystemLogRecorder log;
        const SynthesisResult result =
            withModelStore(*store, [&] { return synthesize(text, std::string("alba"), samplingTemperature, 21, deEss); });
        EXPECT_EQ(result.samples, expected) << deEss;
        // The WAV bytes are built from the same samples at 24000 Hz.
        EXPECT_EQ(result.audio, AudioWAV::data(expected, 24000, true));
        EXPECT_EQ(result.frameCount, static_cast<std::int64_t>(frames.size()));
        EXPECT_FALSE(result.eosStep.has_value());

        const std::vector<std::string> lines = log->messages("PocketTtsSynthesizer");
        ASSERT_GE(lines.size(), 4u);
        // The one-shot call logs its own line first and then the streaming line of the stream it
        // collects.
        EXPECT_EQ(lines.front(), "PocketTTS synthesizing with custom voice: 'Hello world. Again.'");
        EXPECT_EQ(lines[1],
                  "PocketTTS streaming synthesis with custom voice: "
                  "'Hello world. Again.'");
        // The next-to-last line reports the frame count and an elapsed time with two decimals,
        // e.g. "Generated 40 frames in 1.23s".
        EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], std::regex("Generated " + std::to_string(frames.size()) +
                                                                         " frames in \\d+\\.\\d\\ds")))
            << lines[lines.size() - 2];
        char duration[64];
        // Duration is the sample count over 24000 to two decimals, e.g. 48000 samples gives "Audio
        // duration: 2.00s".
        std::snprintf(duration, sizeof duration, "Audio duration: %.2fs", double(expected.size()) / 24000);
        EXPECT_EQ(lines.back(), duration);
    }
    // De-essing changed something, so the comparison above saw the filtered
    // samples.
    EXPECT_NE(spoken(*store, text, 21, true).samples, joinedFrameSamples(frames));
}

TEST(PocketTtsSynthesizer, ASeedRepeatsTheAudioAndNoSeedDoesNot) {
    const std::unique_ptr<PocketTtsModelStore> store = storeOf(pocketPackParts());
    EXPECT_EQ(spoken(*store, "Hello", 8).samples, spoken(*store, "Hello", 8).samples);
    // Without a seed, two runs draw different noise and so give different audio.
    EXPECT_NE(spoken(*store, "Hello", std::nullopt).samples, spoken(*store, "Hello", std::nullopt).samples);
}

TEST(PocketTtsSynthesizer, AnErrorWhileSpeakingEndsTheCallWithIt) {
    Parts parts = pocketPackParts();
    parts.mimiDecoder = pocketModel(pocketVariants, "mimi_decoder_fails_at_44");
    const std::unique_ptr<PocketTtsModelStore> store = storeOf(parts);
    // The decoder's error leaves synthesize as the same exception type rather than as a partial
    // result.
    EXPECT_THROW(spoken(*store, "one two three four five six seven eight", 1), coreml::MLModelError);
}

TEST(PocketTtsSynthesizer, TheStatePlacementSpeaksTheOneTextOnASession) {
    const std::unique_ptr<PocketTtsModelStore> store = storeOf(pocketPackParts(true), Placement::aneState);
    platform::ScopedSystemLogRecorder log;
    const std::vector<AudioFrame> frames = streamed(*store, "Hello world", 9);
    ASSERT_FALSE(frames.empty());
    // Frames from a state session carry utterance index 0 for this one text.
    for (const AudioFrame& frame : frames) EXPECT_EQ(frame.utteranceIndex, 0);
    EXPECT_TRUE(log->contains("Session enqueued 'Hello world', 1 chunk(s)"));
    EXPECT_TRUE(log->contains("Session state voice snapshot ready at position 100"));  // alba's offset
    // The stream holds its session: none ends early however soon the call lets go
    // of it.
    for (int run = 0; run < 5; ++run) EXPECT_EQ(streamed(*store, "Hello world", 9).size(), frames.size()) << run;

    const SynthesisResult whole = spoken(*store, "Hello world", 9);
    // On the state placement too, the one-shot call yields exactly the samples of its stream.
    EXPECT_EQ(whole.samples, joinedFrameSamples(frames));
    EXPECT_EQ(whole.frameCount, static_cast<std::int64_t>(frames.size()));
}

TEST(PocketTtsSynthesizer, ABlankTextSpeaksAShortPauseExceptOnTheStatePlacement) {
    const std::unique_ptr<PocketTtsModelStore> features = storeOf(pocketPackParts());
    // Blank text still yields a pause on the feature placement, at most 25 frames, the limit
    // estimateMaxFrames gives an empty text.
    const std::size_t pause = streamed(*features, " \n ", 2).size();
    EXPECT_GT(pause, 0u);
    EXPECT_LE(pause, 25u);
    const std::unique_ptr<PocketTtsModelStore> state = storeOf(pocketPackParts(true), Placement::aneState);
    // The state placement yields no frames at all for blank text.
    EXPECT_TRUE(streamed(*state, " \n ", 2).empty());
}

}  // namespace
}  // namespace vokaline
