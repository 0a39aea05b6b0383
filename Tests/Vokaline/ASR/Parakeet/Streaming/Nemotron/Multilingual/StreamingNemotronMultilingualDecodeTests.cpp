/*
 * Drives the greedy decode of StreamingNemotronMultilingualAsrManager through
 * MultilingualDecodeAccess, using scripted decode models and hand-built encoder outputs whose
 * frames say which tokens each step must emit. record fills a SharedNemotronMultilingualModels
 * with the metadata, tokenizer, preprocessor, encoder and the decode models a ModelSet names.
 * loadedFromShared makes a manager from that record, and decodeChunk runs one chunk from the
 * manager's start state. The tests check emitted ids, timings and language, which decode path each
 * set of models chooses, the wording of each failure, and that a failing step leaves the decoder
 * state as it was.
 */
#include "MultilingualTestSupport.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronMultilingualDecodeAccess.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <filesystem>
#include <numeric>

#include <gtest/gtest.h>

using namespace vokaline;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using lorvane::testing::failureOf;
using lorvane::testing::ScopedEnvironment;
using Access = nemotron::MultilingualDecodeAccess;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;
using lorvane::testing::multilingualBlank;
using lorvane::testing::nemotronMultilingualFixtures;
using lorvane::testing::predictionCount;
using lorvane::testing::reservedPrompt;

namespace {

const fs::path complete = nemotronMultilingualFixtures / "Variants" / "Complete";
// The channel that names the model a marked frame makes fail, and the prompt that arms it.
constexpr int64_t failureChannel = 14;
constexpr int64_t promptChannel = 15;

// Each call loads the bundle again, so models from separate record calls keep separate prediction
// counts.
Manager::ModelPointer model(const fs::path& bundle) { return coreml::MLModel::load(bundle, {}); }
Manager::ModelPointer variantModel(const std::string& name) { return model(complete / (name + ".mlmodelc")); }
Manager::ModelPointer noEncProj() {
    return model(nemotronMultilingualFixtures / "Variants" / "NoEncProjMerged" / "decoder_joint_noencproj.mlmodelc");
}
Manager::ModelPointer decodeModel(const std::string& name) {
    return model(nemotronMultilingualFixtures / "DecodeModels" / (name + ".mlmodelc"));
}

// Which decode models a hand-filled record carries.
struct ModelSet {
    bool noEncProj = false, argmax = false, merged = false, decoder = false, joint = false;
};

// With the default set, the record holds only the preprocessor and encoder. That is enough to load
// a manager and to decode an empty chunk, but any frame then fails for lack of a decode path.
SharedNemotronMultilingualModels record(const ModelSet& set = {}) {
    SharedNemotronMultilingualModels shared;
    shared.config = NemotronMultilingualStreamingConfig::fromMetadata(complete / "metadata.json");
    shared.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(complete / "tokenizer.json",
                                                                             shared.config.langTagTokenIds);
    shared.mlConfiguration = MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuOnly);
    shared.preprocessor = variantModel("preprocessor");
    shared.encoder = variantModel("encoder");
    if (set.noEncProj) shared.decoderJointNoEncProj = noEncProj();
    if (set.argmax) shared.decoderJointArgmax = variantModel("decoder_joint_argmax");
    if (set.merged) shared.decoderJoint = variantModel("decoder_joint");
    if (set.decoder) shared.decoder = variantModel("decoder");
    if (set.joint) shared.joint = variantModel("joint");
    return shared;
}

using Chain = std::vector<int>;

// at maps a position in the chain to a full array index, so one writer serves both the channel
// axis of encoded and the last axis of encoder_proj. Position 0 takes the chain length.
void writeChain(MLMultiArray& array, const Chain& chain, const std::function<std::vector<int64_t>(int64_t)>& at) {
    array.setValue(at(0), static_cast<double>(chain.size()));
    for (size_t i = 0; i < chain.size(); ++i) array.setValue(at(static_cast<int64_t>(i) + 1), chain[i]);
}

// "encoded" [1, width, T]: frame t scripts its chain (channel 0 the length, then the tokens).
std::shared_ptr<MLMultiArray> encodedOf(const std::vector<Chain>& frames, int64_t width = 16) {
    const auto count = static_cast<int64_t>(frames.size());
    // Width 16 keeps the failure and prompt channels 14 and 15 apart from the chain, so a chain
    // holds at most 13 tokens.
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, width, count}, MLMultiArrayDataType::Float32);
    for (int64_t t = 0; t < count; ++t)
        writeChain(*array, frames[t], [&](int64_t c) { return std::vector<int64_t>{0, c, t}; });
    return array;
}

// "encoder_proj" [1, T, width] with the same chains.
std::shared_ptr<MLMultiArray> projectionOf(const std::vector<Chain>& frames, int64_t width = 640,
                                           MLMultiArrayDataType type = MLMultiArrayDataType::Float32) {
    const auto count = static_cast<int64_t>(frames.size());
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, count, width}, type);
    for (int64_t t = 0; t < count; ++t)
        writeChain(*array, frames[t], [&](int64_t c) { return std::vector<int64_t>{0, t, c}; });
    return array;
}

// Arms the scripted failure of the model with this code on frame t.
void markFrame(MLMultiArray& encoded, int64_t t, int code) {
    encoded.setValue({0, failureChannel, t}, code);
    encoded.setValue({0, promptChannel, t}, reservedPrompt);
}

// Starts from the manager's current state and decodes all T = shape()[2] frames. The returned
// state carries the new ids and the decoder arrays adopted at the last emission.
Access::State decodeChunk(Manager& manager, const MLMultiArray& encoded, const MLMultiArray* projection = nullptr) {
    auto state = Access::startState(manager);
    Access::decodeGreedy(manager, encoded, projection, encoded.shape()[2], state);
    return state;
}

std::unique_ptr<Manager> loadedFromShared(const SharedNemotronMultilingualModels& shared) {
    auto manager = std::make_unique<Manager>();
    manager->loadFromShared(shared);
    return manager;
}

const std::vector<int64_t> noTokens;

TEST(StreamingNemotronMultilingualDecode, EmissionRecordsIdsTimingsStateAndLanguage) {
    // Unsetting the variable leaves token preallocation on.
    ScopedEnvironment prealloc("VOKALINE_DISABLE_TOKEN_PREALLOC", std::nullopt);
    const auto manager = loadedFromShared(record({.argmax = true}));
    // With frame base 100, a token of chunk frame t starts at (100 + t) × 0.08 s. Frame 1's tokens
    // therefore start at 8.08 s and frame 3's at 8.24 s, each lasting one frame.
    Access::setAbsoluteFrameBase(*manager, 100);
    const auto encoded = encodedOf({{}, {1, 5}, {}, {0, 30, 2}});
    const auto state = decodeChunk(*manager, *encoded);

    const std::vector<int64_t> ids = {1, 5, 0, 30, 2};
    EXPECT_EQ(state.newTokens, ids);
    EXPECT_EQ(manager->accumulatedTokenIds(), ids);
    const auto at = [](int64_t frame) { return static_cast<double>(frame) * 0.08; };
    // Tag id 30 is in the ids but gets no timing; it sets the language "en". Id 5 keeps a timing
    // even though its text is empty.
    const std::vector<TokenTiming> timings = {
        {"\u2581world", 1, at(101), at(101) + 0.08, 1.0f},
        {"", 5, at(101), at(101) + 0.08, 1.0f},
        {"\u2581hello", 0, at(103), at(103) + 0.08, 1.0f},
        {"s", 2, at(103), at(103) + 0.08, 1.0f},
    };
    EXPECT_EQ(manager->accumulatedTokenTimings(), timings);
    EXPECT_EQ(manager->detectedLanguage(), "en");

    // Each emission adopts its step's state: h counts the adopted steps, c holds the token that step was fed.
    EXPECT_EQ(state.currentToken, 2);
    EXPECT_EQ(state.currentH->value(0), 5);
    EXPECT_EQ(state.currentC->value(0), 30);
    // The recognizer's own decoder state waits for the chunk end.
    EXPECT_EQ(manager->lastToken(), multilingualBlank);
    EXPECT_EQ(manager->streamArrays().hState->value(0), 0);
}

TEST(StreamingNemotronMultilingualDecode, LanguageTagsNameTheStreamOnceAndGetNoTiming) {
    const auto shared = record({.argmax = true});
    const std::vector<std::pair<std::vector<Chain>, std::optional<std::string>>> cases = {
        {{{32}}, ""},              // "<>": the empty language, set
        {{{33}}, "de"},            // a piece without brackets, whole
        {{{34}}, std::nullopt},    // a tag id without a piece
        {{{31}, {30}}, "fr"},      // the first tag wins
        {{{0, 1}}, std::nullopt},  // no tag
    };
    for (const auto& [frames, language] : cases) {
        // A fresh manager for each case, because the language is named once per stream.
        const auto manager = loadedFromShared(shared);
        decodeChunk(*manager, *encodedOf(frames));
        EXPECT_EQ(manager->detectedLanguage(), language) << frames.front().front();
        // Ids 30 to 34 used here are all tags, so no timing may carry one.
        for (const auto& timing : manager->accumulatedTokenTimings()) EXPECT_LT(timing.tokenId, 30);
    }
}

TEST(StreamingNemotronMultilingualDecode, FramesEndAtBlankOrAfterTenTokens) {
    {
        // No frames: no path is chosen, so even a record without decode models passes.
        const auto manager = loadedFromShared(record());
        const auto start = Access::startState(*manager);
        const auto state = decodeChunk(*manager, *encodedOf({}));
        EXPECT_EQ(state.newTokens, noTokens);
        EXPECT_EQ(state.currentH, start.currentH);
    }
    const auto shared = record({.argmax = true});
    {
        // Blank frames keep the very same state arrays.
        const auto manager = loadedFromShared(shared);
        const auto start = Access::startState(*manager);
        const uint64_t before = predictionCount(shared.decoderJointArgmax);
        const auto state = decodeChunk(*manager, *encodedOf({{}, {}}));
        // Each blank frame costs one prediction, which emits blank and adopts nothing.
        EXPECT_EQ(predictionCount(shared.decoderJointArgmax) - before, 2u);
        EXPECT_EQ(state.currentH, start.currentH);
        EXPECT_EQ(state.currentC, start.currentC);
        EXPECT_EQ(state.currentToken, multilingualBlank);
    }
    // A frame that never yields blank stops after ten tokens; the next frame starts from the tenth.
    const auto manager = loadedFromShared(shared);
    const uint64_t before = predictionCount(shared.decoderJointArgmax);
    const auto state = decodeChunk(*manager, *encodedOf({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}}));
    EXPECT_EQ(state.newTokens, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Ten emitting predictions on frame 0, plus one blank prediction on frame 1, make 11. The cap
    // leaves the chain's token 10 unemitted.
    EXPECT_EQ(predictionCount(shared.decoderJointArgmax) - before, 11u);
    EXPECT_EQ(state.currentToken, 9);
    EXPECT_EQ(state.currentH->value(0), 10);  // every emission fed the previous one's h_out
}

TEST(StreamingNemotronMultilingualDecode, PathChoiceByLoadedModelsAndProjection) {
    const std::string noPath =
        "ASR processing failed: No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint";
    struct Case {
        const char* name;
        ModelSet set;
        bool projection;
        const char* path;  // the model that decodes, or empty for the failure
    };
    // From these cases: noencproj wins whenever a projection is given, argmax beats merged, and
    // the bare decoder+joint pair serves when no fused model applies. noencproj alone without a
    // projection, a decoder without a joint, or nothing at all fails with noPath.
    const std::vector<Case> cases = {
        {"noencproj with projection", {.noEncProj = true}, true, "noencproj"},
        {"noencproj without projection", {.noEncProj = true}, false, ""},
        {"noencproj + merged without projection", {.noEncProj = true, .merged = true}, false, "merged"},
        {"noencproj + merged with projection", {.noEncProj = true, .merged = true}, true, "noencproj"},
        {"argmax + merged", {.argmax = true, .merged = true}, true, "argmax"},
        {"noencproj + bare with projection", {.noEncProj = true, .decoder = true, .joint = true}, true, "noencproj"},
        {"noencproj + bare without projection", {.noEncProj = true, .decoder = true, .joint = true}, false, "bare"},
        {"decoder only", {.decoder = true}, true, ""},
        {"nothing", {}, true, ""},
    };
    // Frame 0 emits token 0 and frame 1 is blank. The chosen model therefore runs 3 times: twice
    // for frame 0 (the token, then blank) and once for frame 1.
    const std::vector<Chain> frames = {{0}, {}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shared = record(c.set);
        const auto manager = loadedFromShared(shared);
        const auto projection = projectionOf(frames);
        auto state = Access::startState(*manager);
        const std::string failure = failureOf([&] {
            Access::decodeGreedy(*manager, *encodedOf(frames), c.projection ? projection.get() : nullptr, 2, state);
        });
        if (std::string(c.path).empty()) {
            EXPECT_EQ(failure, noPath);
            continue;
        }
        EXPECT_EQ(failure, "no error");
        EXPECT_EQ(state.newTokens, (std::vector<int64_t>{0}));
        const std::map<std::string, uint64_t> counts = {{"noencproj", predictionCount(shared.decoderJointNoEncProj)},
                                                        {"argmax", predictionCount(shared.decoderJointArgmax)},
                                                        {"merged", predictionCount(shared.decoderJoint)},
                                                        {"bare", predictionCount(shared.decoder)}};
        for (const auto& [path, predictions] : counts) EXPECT_EQ(predictions, path == c.path ? 3u : 0u) << path;
        if (std::string(c.path) == "bare") {
            // On the bare path the joint runs once per decoder run.
            EXPECT_EQ(predictionCount(shared.joint), 3u);
        }
    }
}

TEST(StreamingNemotronMultilingualDecode, TokenInputsReuseBuffersUnlessSwitchedOff) {
    const auto shared = record({.argmax = true});
    const std::vector<Chain> frames = {{0, 1}, {}};
    for (const bool disabled : {true, false}) {
        SCOPED_TRACE(disabled ? "switched off" : "on");
        // An empty string still counts as set and switches preallocation off; nullopt unsets the
        // variable.
        ScopedEnvironment prealloc("VOKALINE_DISABLE_TOKEN_PREALLOC",
                                   disabled ? std::optional<std::string>("") : std::nullopt);
        const auto manager = loadedFromShared(shared);
        // Writing -5 marks the buffer, so the check below can tell whether the decode wrote into
        // it.
        manager->buffers().tokenInputBuf->setValue(0, -5);
        EXPECT_EQ(decodeChunk(*manager, *encodedOf(frames)).newTokens, (std::vector<int64_t>{0, 1}));
        // The buffer holds the last token fed, or nothing was written to it.
        EXPECT_EQ(manager->buffers().tokenInputBuf->value(0), disabled ? -5 : 1);
        EXPECT_EQ(manager->buffers().tokenLenBuf->value(0), 1);
        if (disabled) {
            // The drain takes the buffers whatever the switch says.
            auto state = Access::startState(*manager);
            Access::drainFrame(*manager, *encodedOf({{0, 1}}), nullptr, 0, shared.decoder, state);
            EXPECT_EQ(manager->buffers().tokenInputBuf->value(0), 1);
        }
    }
}

TEST(StreamingNemotronMultilingualDecode, ModelVariantsGiveTheSameTokens) {
    const std::vector<Chain> frames = {{}, {0, 1, 2}, {3}, {}};
    const std::vector<int64_t> expected = {0, 1, 2, 3};
    struct Case {
        const char* name;
        std::function<void(SharedNemotronMultilingualModels&)> change;
    };
    // Each case installs one decode model, from the variant bundles or the scripted DecodeModels
    // folder, into a record that has no other decode model. Every case must still yield tokens 0
    // to 3.
    const std::vector<Case> cases = {
        {"Float32 token_id", [](auto& s) { s.decoderJointArgmax = decodeModel("ArgmaxFloatTokenId"); }},
        {"merged", [](auto& s) { s.decoderJoint = variantModel("decoder_joint"); }},
        {"bare",
         [](auto& s) { std::tie(s.decoder, s.joint) = std::pair(variantModel("decoder"), variantModel("joint")); }},
        {"two-step decoder_out",
         [](auto& s) {
             std::tie(s.decoder, s.joint) = std::pair(decodeModel("DecoderTwoSteps"), variantModel("joint"));
         }},
        {"tied maxima",
         [](auto& s) { std::tie(s.decoder, s.joint) = std::pair(variantModel("decoder"), decodeModel("JointTies")); }},
        {"NaN besides the answer",
         [](auto& s) { std::tie(s.decoder, s.joint) = std::pair(variantModel("decoder"), decodeModel("JointNaN")); }},
        {"flat logits",
         [](auto& s) {
             std::tie(s.decoder, s.joint) = std::pair(variantModel("decoder"), decodeModel("JointFlatLogits"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared = record();
        c.change(shared);
        const auto manager = loadedFromShared(shared);
        EXPECT_EQ(decodeChunk(*manager, *encodedOf(frames)).newTokens, expected);
    }

    // B3+B1 reads its projection through strides and types: a Float16 one gives the same tokens.
    const auto manager = loadedFromShared(record({.noEncProj = true}));
    const auto half = projectionOf(frames, 640, MLMultiArrayDataType::Float16);
    EXPECT_EQ(decodeChunk(*manager, *encodedOf(frames), half.get()).newTokens, expected);
    // A padded "encoded" ([1, 16, 4] with a row stride of 6) too.
    std::vector<float> padded(16 * 6, 0.0f);
    // A row stride of 6 for 4 steps leaves two unused floats after each channel, which a reader
    // that assumes contiguous data would take as steps.
    MLMultiArray strided(padded.data(), {1, 16, 4}, MLMultiArrayDataType::Float32, {16 * 6, 6, 1});
    for (int64_t t = 0; t < 4; ++t)
        writeChain(strided, frames[t], [&](int64_t ch) { return std::vector<int64_t>{0, ch, t}; });
    const auto bare = loadedFromShared(record({.decoder = true, .joint = true}));
    EXPECT_EQ(decodeChunk(*bare, strided).newTokens, expected);
}

TEST(StreamingNemotronMultilingualDecode, BarePathCountsAndReadsTheStoredOptions) {
    const auto shared = record({.decoder = true, .joint = true});
    const auto manager = loadedFromShared(shared);
    decodeChunk(*manager, *encodedOf({{}, {}, {0, 1, 2}, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}}));
    // Blank frames 1 + 1 each, three tokens 4 + 4, a capped frame 10 + 10.
    EXPECT_EQ(predictionCount(shared.decoder), 16u);
    EXPECT_EQ(predictionCount(shared.joint), 16u);
    // The joint's "logits" are read from the stored options' backing: it holds the last step's answer.
    const auto logits = manager->predictionOptions().joint->outputBackings.at("logits");
    // The capped frame emits 11 to 20, so the tenth emission, 20, was the last joint run, and its
    // logits point at 20.
    EXPECT_EQ(logits->value(20), 1);
}

TEST(StreamingNemotronMultilingualDecode, FailuresNameTheirPathAndKeepTheDecoderState) {
    struct Case {
        const char* model;
        ModelSet set;
        std::function<void(SharedNemotronMultilingualModels&, const Manager::ModelPointer&)> install;
        const char* loop;
        const char* drain;
    };
    // Each installer puts the scripted broken model into one slot. ModelSet supplies the other
    // half of the bare pair where the case needs it.
    const auto argmax = [](auto& s, const auto& m) { s.decoderJointArgmax = m; };
    const auto merged = [](auto& s, const auto& m) { s.decoderJoint = m; };
    const auto projected = [](auto& s, const auto& m) { s.decoderJointNoEncProj = m; };
    const auto decoder = [](auto& s, const auto& m) { s.decoder = m; };
    const auto joint = [](auto& s, const auto& m) { s.joint = m; };
    const std::vector<Case> cases = {
        {"ArgmaxWithoutTokenId", {}, argmax, "Triple-fused decoder_joint_argmax failed", "Drain B2 failed"},
        {"ArgmaxWithoutHOut", {}, argmax, "Triple-fused decoder_joint_argmax failed", "Drain B2 failed"},
        {"ArgmaxWithoutCOut", {}, argmax, "Triple-fused decoder_joint_argmax failed", "Drain B2 failed"},
        {"MergedWithoutLogits", {}, merged, "Fused decoder_joint failed", "Drain B1 failed"},
        {"MergedWithoutHOut", {}, merged, "Fused decoder_joint failed", "Drain B1 failed"},
        {"NoencprojWithoutLogits", {}, projected, "B3+B1 fused decoder_joint_noencproj failed", "Drain B3+B1 failed"},
        {"NoencprojWithoutCOut", {}, projected, "B3+B1 fused decoder_joint_noencproj failed", "Drain B3+B1 failed"},
        {"DecoderWithoutDecoderOut", {.joint = true}, decoder, "Decoder failed", "Drain decoder failed"},
        {"DecoderWithoutHOut", {.joint = true}, decoder, "Decoder failed", "Drain decoder failed"},
        {"DecoderWithoutCOut", {.joint = true}, decoder, "Decoder failed", "Drain decoder failed"},
        {"JointWithoutLogits", {.decoder = true}, joint, "Joint failed", "Drain joint failed"},
    };
    // Frame 0 is blank and frame 1 emits 0 and 1. The broken model already fails on frame 0's
    // first step, so nothing is emitted.
    const std::vector<Chain> frames = {{}, {0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        auto shared = record(c.set);
        c.install(shared, decodeModel(c.model));
        const auto manager = loadedFromShared(shared);
        const auto encoded = encodedOf(frames);
        const auto projection = projectionOf(frames);
        const auto start = Access::startState(*manager);
        auto state = start;
        EXPECT_EQ(failureOf([&] { Access::decodeGreedy(*manager, *encoded, projection.get(), 2, state); }),
                  std::string("ASR processing failed: ") + c.loop);
        EXPECT_EQ(state.newTokens, noTokens);
        EXPECT_EQ(state.currentH, start.currentH);  // a failing step adopts nothing
        state.currentToken = 0;                     // as if a window had emitted 0 on frame 1
        // The drain fails with its own wording for the same model. The manager's lastToken and
        // hState still hold their starting values afterwards.
        EXPECT_EQ(
            failureOf([&] { Access::drainFrame(*manager, *encoded, projection.get(), 1, shared.decoder, state); }),
            std::string("ASR processing failed: ") + c.drain);
        EXPECT_EQ(manager->lastToken(), multilingualBlank);
        EXPECT_EQ(manager->streamArrays().hState, start.currentH);
    }

    // A model's own run-time failure passes unchanged; what earlier frames emitted stays at this level.
    const auto shared = record({.argmax = true});
    const auto manager = loadedFromShared(shared);
    const auto encoded = encodedOf({{0}, {1}});
    // Frame 1 arms a scripted failure. The model's own error escapes without ASRError wrapping,
    // while frame 0's token 0 is already in the state.
    markFrame(*encoded, 1, 2);
    auto state = Access::startState(*manager);
    EXPECT_THROW(Access::decodeGreedy(*manager, *encoded, nullptr, 2, state), coreml::MLModelError);
    EXPECT_EQ(state.newTokens, (std::vector<int64_t>{0}));
}

TEST(StreamingNemotronMultilingualDecode, DrainYieldsAtMostNineMoreTokensThroughItsOwnPathOrder) {
    const Chain long_ = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    {
        // The bare drain: the handed decoder and the recognizer's joint, with fresh options for both.
        const auto shared = record({.decoder = true, .joint = true});
        const auto manager = loadedFromShared(shared);
        auto state = Access::startState(*manager);
        state.currentToken = 0;  // the window's token
        Access::drainFrame(*manager, *encodedOf({{}, long_}), nullptr, 1, shared.decoder, state);
        // After the window's token 0, the drain emits at most nine more, 1 to 9, although the
        // chain holds 10. Each emission costs one decoder run and one joint run.
        EXPECT_EQ(state.newTokens, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(predictionCount(shared.decoder), 9u);
        EXPECT_EQ(predictionCount(shared.joint), 9u);
        EXPECT_EQ(state.currentToken, 9);
        // No frame base was set, so the first timing starts at frame 1: 1 × 0.08 s.
        EXPECT_EQ(manager->accumulatedTokenTimings().front().startTime, 0.08);
        // The recognizer's stored joint backing still holds zero at blank, so the drain's joint
        // answers did not land there.
        EXPECT_EQ(manager->predictionOptions().joint->outputBackings.at("logits")->value(multilingualBlank), 0);
    }
    {
        // B3+B1 first whenever it is loaded, ahead of B2; the drain ends at a blank.
        const auto shared = record({.noEncProj = true, .argmax = true});
        const auto manager = loadedFromShared(shared);
        auto state = Access::startState(*manager);
        state.currentToken = 0;
        const std::vector<Chain> frames = {{0, 1, 2}};
        Access::drainFrame(*manager, *encodedOf(frames), projectionOf(frames).get(), 0, nullptr, state);
        // Token 0 came from the window, so the drain emits 1 and 2 and then meets blank. That
        // makes three noencproj runs and no argmax runs.
        EXPECT_EQ(state.newTokens, (std::vector<int64_t>{1, 2}));
        EXPECT_EQ(predictionCount(shared.decoderJointNoEncProj), 3u);
        EXPECT_EQ(predictionCount(shared.decoderJointArgmax), 0u);
    }
    // A bare drain without a joint fails before touching it.
    const auto shared = record({.decoder = true});
    const auto manager = loadedFromShared(shared);
    auto state = Access::startState(*manager);
    EXPECT_EQ(failureOf([&] { Access::drainFrame(*manager, *encodedOf({{0}}), nullptr, 0, shared.decoder, state); }),
              "ASR processing failed: Drain joint failed");
}

TEST(StreamingNemotronMultilingualDecode, EncoderOutputsOfOtherShapesNeverOverrunTheStepBuffers) {
    // With noencproj and merged loaded, frames without a projection take the merged path.
    const auto manager = loadedFromShared(record({.noEncProj = true, .merged = true}));
    const auto buffers = manager->buffers();
    // Filling the shared step buffers with 7 shows afterwards whether a mismatched frame was
    // written into them.
    buffers.encoderStepBuf->fill(7);
    buffers.encoderProjStepBuf->fill(7);
    auto state = Access::startState(*manager);
    // Wider and narrower frames are copied into arrays of their own; the model refuses them.
    for (const int64_t width : {20, 8}) {
        EXPECT_ANY_THROW(Access::decodeGreedy(*manager, *encodedOf({{0}}, width), nullptr, 1, state)) << width;
        EXPECT_EQ(buffers.encoderStepBuf->value(15), 7);
    }
    // A 700-wide projection against the 640-element projection step buffer also goes into an array
    // of its own.
    EXPECT_ANY_THROW(Access::decodeGreedy(*manager, *encodedOf({{0}}), projectionOf({{0}}, 700).get(), 1, state));
    EXPECT_EQ(buffers.encoderProjStepBuf->value(639), 7);

    EXPECT_EQ(failureOf([&] {
                  Access::decodeGreedy(*manager, *encodedOf({{0}, {}}), projectionOf({{0}}).get(), 2, state);
              }),
              "ASR processing failed: Encoder output encoder_proj has 1 frames, fewer than the 2 of encoded");
    // A rank-2 encoded fails the shape check before any step is copied.
    const MLMultiArray flat({1, 16}, MLMultiArrayDataType::Float32);
    EXPECT_EQ(failureOf([&] { Access::decodeGreedy(*manager, flat, nullptr, 1, state); }),
              "ASR processing failed: Encoder output encoded has shape [1, 16], expected [1, D, T]");
    // A rank-2 projection is reported with its shape in place of a frame count.
    const MLMultiArray rank2({1, 640}, MLMultiArrayDataType::Float32);
    EXPECT_EQ(failureOf([&] { Access::decodeGreedy(*manager, *encodedOf({{0}}), &rank2, 1, state); }),
              "ASR processing failed: Encoder output encoder_proj has [1, 640] frames, fewer than the 1 of encoded");
    // None of these failures emitted a token.
    EXPECT_EQ(state.newTokens, noTokens);
}

}  // namespace
