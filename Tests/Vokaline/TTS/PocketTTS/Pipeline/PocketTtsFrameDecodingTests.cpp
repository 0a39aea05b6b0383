/*
 * Tests the per-frame stages that turn conditioning into audio. The flow-LM step extends the KV
 * cache and yields a transformer output and an end logit. The flow decoder adds seeded noise to
 * form a 32-value latent. The Mimi decoder turns that latent into samples while carrying its own
 * state. Fixture models compute simple functions of their inputs, such as tiled inputs plus a
 * position or call counter, so exact values can be checked. One test compares FlowLMStepper bit
 * for bit against a reference built from named predictions. Others check that missing keys,
 * outputs or state raise processingFailed, some before any model call.
 */
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/Files/PosixError.h"
#include "PocketTtsFixturePack.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsCachePrediction.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsConditioning.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowLMStep.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/SeededRNG.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using namespace PocketTtsSynthesizer;
using namespace vokaline::testing;
using coreml::MLMultiArray;

// Fills a new Float32 array in logical index order with valueAt(index).
SharedArray floats(std::vector<std::int64_t> shape, const std::function<float(std::int64_t)>& valueAt) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), coreml::MLMultiArrayDataType::Float32);
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, valueAt(i));
    return array;
}

SharedArray startMarker() {
    // Every element is NaN. The joint-cache tests pass this as the sequence, and their checked
    // outputs follow the BOS embedding and position.
    return floats({1, 1, 32}, [](std::int64_t) { return std::numeric_limits<float>::quiet_NaN(); });
}

SharedArray bosEmbedding() {
    // Element i is i/32, so element 33 of an output that tiles it reads 1/32.
    return floats({32}, [](std::int64_t i) { return float(i) / 32; });
}

TEST(PocketTtsFlowLMStep, StepsExtendTheCacheAndReadTheOutputsByType) {
    const auto model = pocketModel(pocketPack, "flowlm_step");
    const PocketTtsLayerKeys keys = flowKeys(*model);
    KVCacheState state = emptyKVCacheState(6, false);
    const FlowLMStepResult first = runFlowLMStep(startMarker(), bosEmbedding(), state, *model, keys);
    // The transformer output is the BOS embedding tiled, plus the position it was given.
    EXPECT_EQ(first.transformerOut->value(33), 1.0 / 32);
    EXPECT_EQ(first.eosLogit, -10.0f);
    const FlowLMStepResult second = runFlowLMStep(startMarker(), bosEmbedding(), state, *model, keys);
    // The second step ran at position 1, so the same element reads 1 + 1/32, and layer 0's
    // position has moved to 2.
    EXPECT_EQ(second.transformerOut->value(33), 1.0 + 1.0 / 32);
    EXPECT_EQ(state.positions[0]->value(0), 2.0);
    EXPECT_EQ(state.caches[0]->value(1 * 1024), 2.0);  // the row the second step wrote

    // The logit is element 0 whatever its type and layout.
    const auto halfLogit = pocketModel(pocketVariants, "flowlm_step_half_logit");
    // Reuses the same state, now at position 2. Only the logit is checked.
    EXPECT_EQ(runFlowLMStep(startMarker(), bosEmbedding(), state, *halfLogit, flowKeys(*halfLogit)).eosLogit, 1.0f);

    // The split-cache pair takes no "bos_emb" and answers under its fixed names.
    const auto split = pocketModel(pocketPack, "flowlm_step_ane");
    // A split state keeps the values in vCaches beside the key caches.
    KVCacheState splitState = emptyKVCacheState(6, true);
    const PocketTtsLayerKeys splitKeys = PocketTtsLayerKeys::aneKeys(6, PocketTtsLayerKeys::ModelKind::flowLM);
    const SharedArray sequence = floats({1, 1, 32}, [](std::int64_t i) { return float(i); });
    // Sequence element i is i, so element 33 tiles to 1, plus position 0.
    const FlowLMStepResult splitStep = runFlowLMStep(sequence, bosEmbedding(), splitState, *split, splitKeys);
    EXPECT_EQ(splitStep.transformerOut->value(33), 1.0);  // its sequence tiled, plus the position 0
    EXPECT_EQ((*splitState.vCaches)[2]->value(0), 2.0);   // values are twice the keys' row of 1
    EXPECT_EQ(splitState.positions[2]->value(0), 1.0);
}

TEST(PocketTtsFlowLMStep, KeysAndOutputsItNeedsAreChecked) {
    const auto model = pocketModel(pocketPack, "flowlm_step");
    PocketTtsLayerKeys noLogit = flowKeys(*model);
    // Without a logit key the step refuses before predicting. The other two bad key sets fail only
    // when the outputs are read.
    noLogit.eosLogit.reset();
    PocketTtsLayerKeys wrongTransformer = flowKeys(*model);
    wrongTransformer.transformerOut = "nope";
    PocketTtsLayerKeys wrongLogit = flowKeys(*model);
    wrongLogit.eosLogit = "nope";
    const std::vector<std::pair<PocketTtsLayerKeys, std::string>> cases = {
        {noLogit, "flowlm_step layer keys missing transformer/eos outputs"},
        {wrongTransformer, "Missing flowlm_step transformer output"},
        {wrongLogit, "Missing flowlm_step EOS logit"},
    };
    // Reset so the final count covers only these three cases.
    model->resetPredictionCount();
    for (const auto& [keys, message] : cases) {
        KVCacheState state = emptyKVCacheState(6, false);
        EXPECT_EQ(processingFailure([&] { runFlowLMStep(startMarker(), bosEmbedding(), state, *model, keys); }),
                  message);
    }
    EXPECT_EQ(model->predictionCount(), 2u);  // the keys without a logit stopped before the model
}

// Runs `steps` flow-LM steps without output backings, adopting the outputs as the state's arrays.
void stepWithoutBackings(KVCacheState& state, const coreml::MLModel& model, const PocketTtsLayerKeys& keys) {
    // Built by hand with no output backings, so each output comes back as a new array. This state
    // is the reference the backed step must match.
    std::map<std::string, coreml::MLFeatureValue> inputs{{"sequence", startMarker()}, {"bos_emb", bosEmbedding()}};
    addCacheInputs(inputs, state, 6);
    const auto outputs = model.prediction(coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    for (size_t i = 0; i < 6; ++i) {
        // The state adopts the output arrays, so this path makes no copies.
        state.caches[i] = outputs->featureValue(keys.cacheKeys[i])->multiArrayValue();
        state.positions[i] = outputs->featureValue(keys.positionKeys[i])->multiArrayValue();
    }
}

TEST(PocketTtsFlowLMStep, CachesAlternateBetweenTwoSetsOfArrays) {
    const auto model = pocketModel(pocketPack, "flowlm_step");
    const PocketTtsLayerKeys keys = flowKeys(*model);
    KVCacheState state = emptyKVCacheState(6, false);
    KVCacheState plain = emptyKVCacheState(6, false);
    std::vector<const MLMultiArray*> seen;
    // Both states take the same six steps from empty. The pointer to layer 3's cache is recorded
    // after each backed step.
    for (int frame = 0; frame < 6; ++frame) {
        runFlowLMStep(startMarker(), bosEmbedding(), state, *model, keys);
        stepWithoutBackings(plain, *model, keys);
        seen.push_back(state.caches[3].get());
    }
    // From the third step on the model writes into the arrays the state let go two steps before.
    for (size_t frame = 3; frame < seen.size(); ++frame) EXPECT_EQ(seen[frame], seen[frame - 2]) << frame;
    // Frames 4 and 5 hold different arrays, so a step's output lands in an array other than the
    // one it was given.
    EXPECT_NE(seen[4], seen[5]);
    for (size_t layer = 0; layer < 6; ++layer) {
        ASSERT_EQ(state.positions[layer]->value(0), plain.positions[layer]->value(0));
        // Compares the raw Float32 buffers over the backed cache's element count.
        const auto* backed = static_cast<const float*>(state.caches[layer]->dataPointer());
        const auto* fresh = static_cast<const float*>(plain.caches[layer]->dataPointer());
        ASSERT_TRUE(std::equal(backed, backed + state.caches[layer]->count(), fresh)) << layer;
    }
}

// A state of `layers` layers whose caches hold random values and whose
// positions are random rows, so that every element a step reads or writes differs.
KVCacheState randomKVCacheState(std::int64_t layers, bool splitKV, std::mt19937& random) {
    // Cache values lie in [-4, 4) and positions are rows 0 to 400.
    std::uniform_real_distribution<float> value(-4.0f, 4.0f);
    std::uniform_int_distribution<int> row(0, 400);
    KVCacheState state = emptyKVCacheState(layers, splitKV);
    // Writes through the raw pointer, so arrays fill in storage order.
    const auto fill = [&](const SharedArray& array) {
        auto* data = static_cast<float*>(array->dataPointer());
        for (std::int64_t i = 0; i < array->count(); ++i) data[i] = value(random);
    };
    for (std::size_t layer = 0; layer < state.caches.size(); ++layer) {
        fill(state.caches[layer]);
        if (splitKV) fill((*state.vCaches)[layer]);
        // Each layer gets its own random position, so a step that wrote the wrong layer's row
        // would show.
        state.positions[layer]->setValue(0, row(random));
    }
    return state;
}

bool sameArrayBits(const MLMultiArray& a, const MLMultiArray& b) {
    // Shape and element type must match before any value is read.
    if (a.shape() != b.shape() || a.dataType() != b.dataType()) return false;
    std::vector<float> left(static_cast<size_t>(a.count())), right(static_cast<size_t>(b.count()));
    // Copies in logical order, so padded or strided storage compares by value. memcmp then
    // compares bits, so equal-bit NaNs match and 0 differs from -0.
    coreml::copyLogicalElements(a, left.data());
    coreml::copyLogicalElements(b, right.data());
    return std::memcmp(left.data(), right.data(), left.size() * sizeof(float)) == 0;
}

bool sameArrayBits(const std::vector<SharedArray>& a, const std::vector<SharedArray>& b) {
    // The four-iterator std::equal also returns false when the vectors differ in length.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const SharedArray& x, const SharedArray& y) { return sameArrayBits(*x, *y); });
}

// The step as a prediction of named features: the cache inputs by name, the
// spares as named backings and the updates read by name.
FlowLMStepResult namedStep(const SharedArray& sequence, const SharedArray& bos, KVCacheState& state,
                           const coreml::MLModel& model, const PocketTtsLayerKeys& keys) {
    std::map<std::string, coreml::MLFeatureValue> inputs{{"sequence", sequence}};
    // Split-cache models take no bos_emb input; they are told apart by having vCacheKeys.
    if (!keys.vCacheKeys) inputs.emplace("bos_emb", bos);
    addCacheInputs(inputs, state, static_cast<std::int64_t>(keys.cacheKeys.size()));
    const auto outputs = predictWithCache(model, std::move(inputs), state, keys);
    FlowLMStepResult result;
    result.transformerOut = outputs->featureValue(*keys.transformerOut)->multiArrayValue();
    // Reads element 0 of the logit array, whatever its shape.
    result.eosLogit = static_cast<float>(outputs->featureValue(*keys.eosLogit)->multiArrayValue()->value(0));
    extractCacheOutputs(*outputs, state, keys, "flowlm_step");
    return result;
}

TEST(PocketTtsFlowLMStep, AHeldStepperGivesWhatNamedPredictionsGive) {
    struct Case {
        const char* name;
        std::shared_ptr<coreml::MLModel> model;
        PocketTtsLayerKeys keys;
        bool split;
        bool randomCaches;
    };
    const auto joint = pocketModel(pocketPack, "flowlm_step");
    const auto split = pocketModel(pocketPack, "flowlm_step_ane");
    const PocketTtsLayerKeys splitKeys = PocketTtsLayerKeys::aneKeys(6, PocketTtsLayerKeys::ModelKind::flowLM);
    const std::vector<Case> cases = {
        {"joint, empty cache", joint, flowKeys(*joint), false, false},
        {"joint, random cache", joint, flowKeys(*joint), false, true},
        {"split, random cache", split, splitKeys, true, true},
    };
    // A fixed seed gives the same inputs and random caches on every run.
    std::mt19937 random(126);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVCacheState held = c.randomCaches ? randomKVCacheState(6, c.split, random) : emptyKVCacheState(6, c.split);
        // The named path works on a copy, so both paths start from equal values without sharing
        // arrays.
        KVCacheState named = cloneKVCacheState(held);
        FlowLMStepper stepper(*c.model, c.keys);
        for (int frame = 0; frame < 6; ++frame) {
            // Fresh random inputs each frame, with the same arrays given to both paths.
            const SharedArray sequence = floats({1, 1, 32}, [&](std::int64_t) { return value(random); });
            const SharedArray bos = floats({32}, [&](std::int64_t) { return value(random); });
            const FlowLMStepResult fromStepper = stepper.step(sequence, bos, held);
            const FlowLMStepResult fromNames = namedStep(sequence, bos, named, *c.model, c.keys);
            ASSERT_TRUE(sameArrayBits(*fromStepper.transformerOut, *fromNames.transformerOut)) << frame;
            // Compares the logit's bits, so NaN and signed zero must match too.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(fromStepper.eosLogit),
                      std::bit_cast<std::uint32_t>(fromNames.eosLogit));
            ASSERT_TRUE(sameArrayBits(held.caches, named.caches)) << frame;
            ASSERT_TRUE(sameArrayBits(held.positions, named.positions)) << frame;
            if (c.split) {
                ASSERT_TRUE(sameArrayBits(*held.vCaches, *named.vCaches)) << frame;
            }
        }
    }
}

TEST(PocketTtsFlowLMStep, AStateWithFewerLayersThanTheKeysIsRefused) {
    const auto model = pocketModel(pocketPack, "flowlm_step");
    // Four layers in the state against six in the keys are refused with both counts.
    KVCacheState state = emptyKVCacheState(4, false);
    FlowLMStepper stepper(*model, flowKeys(*model));
    EXPECT_EQ(processingFailure([&] { stepper.step(startMarker(), bosEmbedding(), state); }),
              "flowlm_step has 6 cache layers, the cache state 4");
}

TEST(PocketTtsFlowDecoder, NoiseIsSeededAndScaledByTheTemperature) {
    // Same seed, same noise: the test relies on flowNoise drawing only from its RNG.
    SeededRNG first(42);
    SeededRNG second(42);
    const Latent noise = flowNoise(0.7f, first);
    EXPECT_EQ(flowNoise(0.7f, second), noise);
    // 64 uniform draws, u1 before u2, and the cosine branch only.
    SeededRNG manual(42);
    // Each pair's first draw passes 1.4e-45f, the smallest positive float, and the second passes
    // 0. The loop takes the remaining 31 pairs, making 64 draws in all.
    const float u1 = manual.nextFloat(1.4e-45f);
    const float u2 = manual.nextFloat(0.0f);
    for (int i = 1; i < 32; ++i) {
        manual.nextFloat(1.4e-45f);
        manual.nextFloat(0.0f);
    }
    // Equal RNG state shows that flowNoise made the same 64 draws.
    EXPECT_EQ(manual.state(), first.state());
    // Box–Muller: sqrt(-2 ln u1) × cos(2π u2), scaled by the square root of the temperature.
    // 6.283185 is 2π at float precision.
    EXPECT_FLOAT_EQ(noise[0], std::sqrt(0.7f) * std::sqrt(-2.0f * std::log(u1)) * std::cos(6.283185f * u2));

    SeededRNG cold(42);
    // Temperature 0 scales every value by sqrt(0), so the noise is all zeros.
    for (float value : flowNoise(0.0f, cold)) EXPECT_EQ(value, 0.0f);
}

TEST(PocketTtsFlowDecoder, TheLatentIsReadFromWhicheverOutputTheDecoderHas) {
    // Values run i mod 100, so the first 32 elements are 0 to 31.
    const SharedArray transformer = floats({1, 1, 1024}, [](std::int64_t i) { return float(i % 100); });
    const auto decode = [&](const std::shared_ptr<coreml::MLModel>& model) {
        // Decodes with seed 7, then redraws the same noise from a fresh seed-7 RNG. The difference
        // is what the decoder added to the noise.
        SeededRNG rng(7);
        const Latent latent = flowDecode(*transformer, 0.5f, *model, rng);
        SeededRNG again(7);
        const Latent noise = flowNoise(0.5f, again);
        Latent difference;
        for (size_t i = 0; i < 32; ++i) difference[i] = latent[i] - noise[i];
        return std::pair{latent, difference};
    };
    const auto [latent, difference] = decode(pocketModel(pocketPack, "flow_decoder_fused"));
    for (size_t i = 0; i < 32; ++i) EXPECT_FLOAT_EQ(difference[i], float(i)) << i;  // the head of the step output
    // The renamed and padded variants must give identical latents, and the half-precision one must
    // come within 0.02.
    EXPECT_EQ(decode(pocketModel(pocketVariants, "flow_decoder_renamed")).first, latent);
    EXPECT_EQ(decode(pocketModel(pocketVariants, "flow_decoder_padded")).first, latent);
    const Latent half = decode(pocketModel(pocketVariants, "flow_decoder_half")).first;
    for (size_t i = 0; i < 32; ++i) EXPECT_NEAR(half[i], latent[i], 0.02) << i;

    // 1000 values, below the 1024 the decoder reads, are refused with both counts.
    const SharedArray shortOutput = floats({1, 1000}, [](std::int64_t) { return 0.0f; });
    SeededRNG rng(1);
    EXPECT_EQ(
        processingFailure([&] { flowDecode(*shortOutput, 0.5f, *pocketModel(pocketPack, "flow_decoder_fused"), rng); }),
        "model output has 1000 values, expected at least 1024");
}

std::array<float, 32> countingLatent() {
    std::array<float, 32> latent;
    // Element i is i/4, so element 1 is 0.25.
    for (size_t i = 0; i < 32; ++i) latent[i] = float(i) * 0.25f;
    return latent;
}

TEST(PocketTtsMimiDecoder, InitialStateComesFromThePacksFiles) {
    const auto model = pocketModel(pocketPack, "mimi_decoder");
    const PocketTtsMimiKeys keys = PocketTtsMimiKeys::discover(*model);
    // Reads one tensor per state the keys list, from the pack's constants_bin/mimi_init_state
    // files.
    const MimiState state = loadMimiInitialState(pocketPack, keys);
    ASSERT_EQ(state.tensors.size(), 5u);
    EXPECT_EQ(state.tensors.at("upsample_partial")->value(15), 15.5);
    EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 5.0);
    EXPECT_EQ(state.tensors.at("attn0_cache")->value(8), -1.0);
    // One float short, and no file at all: zeros.
    for (const char* name : {"conv0_prev", "res0_conv0_prev"})
        for (std::int64_t i = 0; i < 64; ++i) ASSERT_EQ(state.tensors.at(name)->value(i), 0.0) << name;
}

TEST(PocketTtsMimiDecoder, InitialStateFilesThatCannotBeReadAreErrors) {
    lorvane::testing::TemporaryFolder pack;
    const std::filesystem::path folder = pack / "constants_bin/mimi_init_state";
    // A directory named like a state file.
    std::filesystem::create_directories(folder / "folder.bin");
    // A FIFO named like a state file.
    ASSERT_EQ(::mkfifo((folder / "pipe.bin").c_str(), 0600), 0);
    PocketTtsMimiKeys keys;
    keys.stateShapes = {{"empty", {1, 0, 4}}};
    // A zero-element shape loads without any file and keeps its shape.
    const MimiState empty = loadMimiInitialState(pack.path(), keys);
    EXPECT_EQ(empty.tensors.at("empty")->shape(), (std::vector<std::int64_t>{1, 0, 4}));
    for (const auto& [name, code] : std::vector<std::pair<std::string, int>>{
             {"folder", EISDIR}, {"pipe", platform::PosixError::inappropriateFileType}}) {
        // Each case asks for one two-element state whose file is the directory or the FIFO. The
        // PosixError code shows which refusal happened.
        keys.stateShapes = {{name, {2}}};
        try {
            loadMimiInitialState(pack.path(), keys);
            ADD_FAILURE() << name;
        } catch (const platform::PosixError& error) {
            EXPECT_EQ(error.code(), code) << name;
        }
    }
}

TEST(PocketTtsMimiDecoder, FramesCarryTheStateAndReadTheAudioByType) {
    const auto model = pocketModel(pocketPack, "mimi_decoder");
    const PocketTtsMimiKeys keys = PocketTtsMimiKeys::discover(*model);
    MimiState state = loadMimiInitialState(pocketPack, keys);
    const std::array<float, 32> latent = countingLatent();
    const std::vector<float> first = runMimiDecoder(latent, state, *model, keys);
    // One frame is 1920 samples.
    ASSERT_EQ(first.size(), 1920u);
    EXPECT_EQ(first[33], 0.25f + 5.0f);  // the latent tiled, plus the call counter
    // attn0_offset started at 5 and the call raised it by one.
    EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 6.0);
    EXPECT_EQ(state.tensors.at("conv0_prev")->value(0), 1.0);  // its renamed output, var_9
    // The second call runs with the counter at 6.
    EXPECT_EQ(runMimiDecoder(latent, state, *model, keys)[33], 0.25f + 6.0f);

    for (const char* variant : {"mimi_decoder_half", "mimi_decoder_padded"}) {
        const auto other = pocketModel(pocketVariants, variant);
        // Each variant starts from a fresh initial state, so its first frame must equal the main
        // model's first.
        MimiState fresh = loadMimiInitialState(pocketPack, keys);
        EXPECT_EQ(runMimiDecoder(latent, fresh, *other, PocketTtsMimiKeys::discover(*other)), first) << variant;
    }
}

TEST(PocketTtsMimiDecoder, MissingStateOrOutputsAreErrors) {
    const auto model = pocketModel(pocketPack, "mimi_decoder");
    const PocketTtsMimiKeys keys = PocketTtsMimiKeys::discover(*model);
    const std::array<float, 32> latent = countingLatent();

    MimiState lacking = loadMimiInitialState(pocketPack, keys);
    // A tensor the keys map is removed. The missing tensor is caught before the model is called,
    // as the zero count shows.
    lacking.tensors.erase("conv0_prev");
    model->resetPredictionCount();
    EXPECT_EQ(processingFailure([&] { runMimiDecoder(latent, lacking, *model, keys); }),
              "Mimi state missing tensor 'conv0_prev'");
    EXPECT_EQ(model->predictionCount(), 0u);

    PocketTtsMimiKeys noAudio = keys;
    // A wrong audio key fails after the prediction has run.
    noAudio.audioOutput = "nope";
    MimiState state = loadMimiInitialState(pocketPack, keys);
    EXPECT_EQ(processingFailure([&] { runMimiDecoder(latent, state, *model, noAudio); }), "Missing Mimi audio output");

    PocketTtsMimiKeys lostOutput = keys;
    // Appends a final mapping whose output does not exist.
    lostOutput.stateMapping.push_back({"conv0_prev", "nope"});
    // Keeps the array held before the call, to see whether earlier pairs were applied.
    const SharedArray before = state.tensors.at("upsample_partial");
    EXPECT_EQ(processingFailure([&] { runMimiDecoder(latent, state, *model, lostOutput); }),
              "Missing Mimi state output: nope (for conv0_prev)");
    EXPECT_NE(state.tensors.at("upsample_partial"), before);  // pairs before it were already replaced
}

}  // namespace
}  // namespace vokaline
