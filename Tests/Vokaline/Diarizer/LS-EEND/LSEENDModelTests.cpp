/*
 * Tests LS-EEND metadata decoding and validation, the state tensors, the input container,
 * prediction against small fixture bundles, and loading through the Hub. Metadata decoded from
 * snakeConfig sizes both LSEENDState and LSEENDInput. The input owns the state and exposes its
 * arrays as model features, so predict reads and advances that state in place. The fixture models
 * add one to every state value per call, so allEqual(state, n) shows how many predictions ran
 * since the last reset. The loading tests serve a fixture repository through HubTest and check
 * what is fetched, logged and refused.
 */
#include "Platform/JSON/DecodingError.h"
#include "TestPaths.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDModel.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDTestSupport.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using namespace vokaline::test;
using lorvane::testing::HubTest;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;

namespace {

// Every key is spelled in snake_case. Beside the raw keys, the tests expect derived values from
// it: melFrames 49, headDim 4, and nFFT 512 from win_length 400.
const char* const snakeConfig =
    R"({"chunk_size": 10, "frame_duration_seconds": 0.04, "max_speakers": 4, "sample_rate": 16000,
        "max_nspks": 5, "hop_length": 160, "win_length": 400, "n_mels": 24, "context_size": 6,
        "subsampling": 4, "conv_delay": 2, "n_units": 8, "n_heads": 2, "enc_n_layers": 1,
        "dec_n_layers": 1, "conv_kernel_size": 3})";

// Decodes afresh on each call, and LSEENDMetadata is returned by value. A case that mutates its
// copy therefore leaves later cases untouched.
LSEENDMetadata fixtureMetadata() { return LSEENDMetadata::decode(snakeConfig); }

// The state arrays and the probability output are expected to start on a 64-byte boundary.
bool aligned(const coreml::MLMultiArray& array) { return reinterpret_cast<uintptr_t>(array.dataPointer()) % 64 == 0; }

// Follows LSEENDState::fields(), a table of member pointers, so the order matches the shape table
// and the inputName labels in ShapesCopiesAndResetsInPlace. The raw pointers also let tests
// compare array identity.
std::vector<coreml::MLMultiArray*> stateArrays(const LSEENDState& state) {
    std::vector<coreml::MLMultiArray*> arrays;
    for (const auto& field : LSEENDState::fields()) arrays.push_back((state.*field.member).get());
    return arrays;
}

// True only if every element of every state array equals expected; a state with no elements would
// pass.
bool allEqual(const LSEENDState& state, float expected) {
    for (auto* array : stateArrays(state))
        for (float value : values(*array))
            if (value != expected) return false;
    return true;
}

}  // namespace

// The "snake" and "fields" bundles spell their keys differently but must decode to equal metadata.
// The conversion cases pin the edges: leading and trailing underscores are kept, a doubled inner
// underscore still joins ("n__mels" becomes "nMels"), all caps lower to camelCase, and an
// all-underscore key stays as it is.
TEST(LSEENDMetadata, BothKeySpellingsDecodeAlike) {
    const auto snake = lseendModel("snake");
    const auto fields = lseendModel("fields");
    EXPECT_EQ(snake->metadata(), fields->metadata());
    const LSEENDMetadata& m = snake->metadata();
    EXPECT_EQ(m.chunkSize, 10);
    EXPECT_FLOAT_EQ(m.frameDurationSeconds, 0.04f);
    EXPECT_EQ(m.maxNspks, 5);
    EXPECT_EQ(m.encNLayers, 1);
    EXPECT_EQ(m.convKernelSize, 3);
    // These two are computed from the decoded keys, not read from the config.
    EXPECT_EQ(m.melFrames(), 49);
    EXPECT_EQ(m.headDim(), 4);

    struct Case {
        const char* key;
        const char* converted;
    };
    for (const Case& c :
         {Case{"chunk_size", "chunkSize"}, Case{"enc_n_layers", "encNLayers"}, Case{"subsampling", "subsampling"},
          Case{"maxNspks", "maxNspks"}, Case{"MAX_SPEAKERS", "maxSpeakers"}, Case{"_conv_delay", "_convDelay"},
          Case{"hop_length__", "hopLength__"}, Case{"n__mels", "nMels"}, Case{"___", "___"}})
        EXPECT_EQ(convertFromSnakeCase(c.key), c.converted) << c.key;
}

// A missing key throws DecodingError with its camelCase key path. A bundle with no config at all
// throws LSEENDError initializationFailed instead.
TEST(LSEENDMetadata, DecodingFailuresAreTyped) {
    const auto missing = thrownBy<platform::DecodingError>([] { lseendModel("no_conv_delay"); });
    EXPECT_EQ(missing.keyPath(), "convDelay");

    std::string fractional = snakeConfig;
    // 12 is the length of the text "n_mels": 24 including its quotes, so only the number changes.
    // An integer field rejects 24.5 but accepts 24.0 as 24.
    fractional.replace(fractional.find("\"n_mels\": 24"), 12, "\"n_mels\": 24.5");
    EXPECT_EQ(thrownBy<platform::DecodingError>([&] { LSEENDMetadata::decode(fractional); }).keyPath(), "nMels");
    std::string whole = snakeConfig;
    whole.replace(whole.find("\"n_mels\": 24"), 12, "\"n_mels\": 24.0");
    EXPECT_EQ(LSEENDMetadata::decode(whole).nMels, 24);
    EXPECT_THROW(LSEENDMetadata::decode("{\"chunk_size\": "), platform::DecodingError);

    const auto noConfig = lseendFailure([] { lseendModel("no_config"); });
    EXPECT_EQ(noConfig.kind(), LSEENDError::Kind::initializationFailed);
    EXPECT_EQ(noConfig.message(), "No `config` found in model metadata");
}

// The first two cases fail at load from bundle metadata. The rest call validate() directly.
TEST(LSEENDMetadata, InvalidValuesAreRefusedAtLoad) {
    EXPECT_EQ(lseendFailure([] { lseendModel("zero_heads"); }).message(),
              "Invalid model metadata: nHeads must be at least 1, got 0");
    EXPECT_EQ(lseendFailure([] { lseendModel("negative_context"); }).message(),
              "Invalid model metadata: contextSize must be at least 0, got -3");

    struct Case {
        std::function<void(LSEENDMetadata&)> change;
        const char* message;
    };
    // Worked bounds from the fixture: subsampling 4 requires contextSize ≥ 3, and winLength 400
    // gives nFFT 512, so hopLength ≤ 256. The overflow cases hit derived sizes (melFrames,
    // encRetKv) rather than the raw field. nMels must fit in 32 bits.
    const Case cases[] = {
        {[](auto& m) { m.contextSize = 2; }, "contextSize must be at least subsampling - 1 (3), got 2"},
        {[](auto& m) { m.hopLength = 300; }, "hopLength must be at most nFFT / 2 (256), got 300"},
        {[](auto& m) { m.frameDurationSeconds = 0; }, "frameDurationSeconds must be finite and above 0, got 0.0"},
        {[](auto& m) { m.frameDurationSeconds = NAN; }, "frameDurationSeconds must be finite and above 0, got nan"},
        {[](auto& m) { m.convDelay = -1; }, "convDelay must be at least 0, got -1"},
        {[](auto& m) { m.chunkSize = INT64_MAX / 2; }, "melFrames must be within 64 bits, got an overflow"},
        {[](auto& m) { m.nUnits = int64_t(1) << 40; }, "encRetKv must be within 64 bits, got an overflow"},
        {[](auto& m) { m.nMels = int64_t(1) << 40; }, "nMels must be at most 2147483647, got 1099511627776"},
    };
    for (const Case& c : cases) {
        // A fresh copy per case, so each case breaks exactly one field.
        LSEENDMetadata metadata = fixtureMetadata();
        c.change(metadata);
        EXPECT_EQ(lseendFailure([&] { metadata.validate(); }).message(),
                  std::string("Invalid model metadata: ") + c.message);
    }
    // The unmodified fixture must pass, so each failure above comes from its single change.
    EXPECT_NO_THROW(fixtureMetadata().validate());
}

TEST(LSEENDMetadata, FFTSizeIsTheNextPowerOfTwo) {
    // winLength rounds up to a power of two, and a power of two maps to itself: 400 gives 512, 513
    // gives 1024, 1 stays 1.
    for (const auto& [winLength, nFFT] : {std::pair{400, 512}, {512, 512}, {1, 1}, {513, 1024}, {2, 2}}) {
        LSEENDMetadata metadata;
        metadata.winLength = winLength;
        EXPECT_EQ(metadata.nFFT(), nFFT) << winLength;
    }
}

// The six shapes follow fields() order and come from the fixture metadata. A new state is Float32,
// 64-byte aligned and all zeros.
TEST(LSEENDState, ShapesCopiesAndResetsInPlace) {
    const LSEENDState state(fixtureMetadata());
    const std::vector<std::vector<int64_t>> shapes = {{1, 1, 2, 4, 4}, {1, 1},          {1, 1, 3, 8},
                                                      {1, 8, 4},       {1, 5, 2, 4, 4}, {1, 1}};
    const auto arrays = stateArrays(state);
    for (size_t i = 0; i < arrays.size(); ++i) {
        EXPECT_EQ(arrays[i]->shape(), shapes[i]) << LSEENDState::fields()[i].inputName;
        EXPECT_EQ(arrays[i]->dataType(), coreml::MLMultiArrayDataType::Float32);
        EXPECT_TRUE(aligned(*arrays[i]));
    }
    EXPECT_TRUE(allEqual(state, 0));

    for (size_t i = 0; i < arrays.size(); ++i)
        for (int64_t j = 0; j < arrays[i]->count(); ++j) arrays[i]->setValue(j, double(i * 100 + j));
    // copy() with no argument allocates new arrays (the pointers differ) holding equal values.
    const LSEENDState deep = state.copy();
    const auto copies = stateArrays(deep);
    for (size_t i = 0; i < arrays.size(); ++i) {
        EXPECT_NE(copies[i], arrays[i]);
        EXPECT_EQ(copies[i]->shape(), arrays[i]->shape());
        EXPECT_EQ(values(*copies[i]), values(*arrays[i]));
    }

    // Into plain contiguous arrays: the padded rows are read through their strides.
    auto plain = [](const LSEENDState::Array& like) {
        return std::make_shared<coreml::MLMultiArray>(like->shape(), coreml::MLMultiArrayDataType::Float32);
    };
    // Built from caller-supplied arrays of the same shapes. copy(target) then fills those existing
    // arrays rather than allocating new ones.
    const LSEENDState target(plain(state.encRetKv), plain(state.encRetScale), plain(state.encConvCache),
                             plain(state.cnnWindow), plain(state.decRetKv), plain(state.decRetScale));
    state.copy(target);
    const auto targets = stateArrays(target);
    for (size_t i = 0; i < arrays.size(); ++i) EXPECT_EQ(values(*targets[i]), values(*arrays[i]));

    const void* before = state.encRetKv->dataPointer();
    // reset() zeroes the existing buffers: the data pointer is unchanged, and the deep copy keeps
    // its values. The const_cast is needed because state was declared const.
    const_cast<LSEENDState&>(state).reset();
    EXPECT_EQ(state.encRetKv->dataPointer(), before);
    EXPECT_TRUE(allEqual(state, 0));
    EXPECT_FALSE(allEqual(deep, 0));
}

// Shapes come from metadata: features {1, melFrames 49, nMels 24}, mask {chunkSize 10}, probs {1,
// 10, maxSpeakers 4}. "probs" is an output backing, not an input feature. The enc_kv feature is
// the state's own array, so a prediction writes straight into the state.
TEST(LSEENDInput, LoadInputsChecksTheMaskFirst) {
    LSEENDInput input(fixtureMetadata());
    EXPECT_EQ(input.melFeatures()->shape(), (std::vector<int64_t>{1, 49, 24}));
    EXPECT_EQ(input.decoderMask()->shape(), (std::vector<int64_t>{10}));
    EXPECT_EQ(input.outputProbs()->shape(), (std::vector<int64_t>{1, 10, 4}));
    EXPECT_TRUE(aligned(*input.outputProbs()));
    EXPECT_EQ(input.featureNames(), (std::set<std::string>{"features", "enc_kv", "enc_scale", "enc_conv_cache",
                                                           "cnn_window", "dec_kv", "dec_scale", "valid_mask"}));
    EXPECT_FALSE(input.featureValue("probs"));
    EXPECT_EQ(input.featureValue("enc_kv")->multiArrayValue(), input.state().encRetKv);

    const std::vector<float> features(49 * 24, 0.5f);
    const std::vector<float> shortMask(9, 1.0f);
    // The mask is checked before anything is copied, so the 9-element mask leaves the features at
    // zero.
    const auto shortFailure = lseendFailure([&] { input.loadInputs(features, shortMask); });
    EXPECT_EQ(shortFailure.kind(), LSEENDError::Kind::invalidInputSize);
    EXPECT_EQ(shortFailure.message(), "Input size mismatch: new=9 expected=10");
    EXPECT_EQ(values(*input.melFeatures()), std::vector<float>(49 * 24, 0.0f));

    const std::vector<float> mask = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1};
    const std::vector<float> shortFeatures(48 * 24, 0.5f);
    // 1152 is 48×24 and 1176 is 49×24. Here the valid mask has already been written before the
    // features fail.
    EXPECT_EQ(lseendFailure([&] { input.loadInputs(shortFeatures, mask); }).message(),
              "Input size mismatch: new=1152 expected=1176");
    EXPECT_EQ(values(*input.decoderMask()), mask);

    // With no third argument, warmupFrames is set from the mask's three leading zeros. An explicit
    // argument overrides it.
    input.loadInputs(features, mask);
    EXPECT_EQ(input.warmupFrames, 3);
    EXPECT_EQ(values(*input.melFeatures()), features);
    input.loadInputs(features, mask, 1);
    EXPECT_EQ(input.warmupFrames, 1);
}

// Every mask entry is 1, so no frame is warm-up.
TEST(LSEENDModel, PredictionAdvancesTheStateInPlace) {
    const auto model = lseendModel();
    LSEENDInput input(model->metadata());
    const auto before = stateArrays(input.state());
    // Frame t reads feature row 4t + 6; set band 7 (slot 1) of row 10 (frame 1) to 6.
    std::vector<float> features(49 * 24, 0.0f);
    features[10 * 24 + 7] = 6.0f;
    input.loadInputs(features, std::vector<float>(10, 1.0f));

    // Two calls give the same probabilities even though the state advances between them.
    const auto first = model->predict(input);
    const auto second = model->predict(input);
    EXPECT_EQ(first, second);
    // 40 is 10 frames × 4 slots, row-major by frame.
    ASSERT_EQ(first.size(), 40u);
    // The value every unlit slot is expected to give, about 0.0025. The lit slot (frame 1, slot 1)
    // gives 0.5.
    const float quiet = 1.0f / (1.0f + std::exp(6.0f));
    EXPECT_NEAR(first[0], quiet, 1e-6f);
    EXPECT_NEAR(first[1 * 4 + 1], 0.5f, 1e-6f);
    EXPECT_NEAR(first[1 * 4 + 2], quiet, 1e-6f);
    // The same array objects as before prediction: the state is advanced in place, to 2 after two
    // calls.
    EXPECT_EQ(stateArrays(input.state()), before);
    EXPECT_TRUE(allEqual(input.state(), 2));
    input.resetState();
    EXPECT_TRUE(allEqual(input.state(), 0));

    // Warm-up rows are dropped; a chunk of warm-up alone still runs the model.
    input.warmupFrames = 3;
    // Three warm-up frames drop the first 3×4 = 12 values.
    const auto trimmed = model->predict(input);
    EXPECT_EQ(trimmed, std::vector<float>(first.begin() + 12, first.end()));
    input.warmupFrames = 10;
    // Warm-up covering the whole chunk, or more than it, yields nothing, but the model still runs.
    // The state reaches 3 after three calls since the reset, and the total count is 2 + 3 = 5.
    EXPECT_TRUE(model->predict(input).empty());
    input.warmupFrames = 12;
    EXPECT_TRUE(model->predict(input).empty());
    EXPECT_TRUE(allEqual(input.state(), 3));
    EXPECT_EQ(model->model()->predictionCount(), 5u);
}

// Strides {80, 8, 2} over shape {1, 10, 4} leave the last dimension with stride 2. The no-op
// deleter captures storage, keeping the buffer alive as long as the array.
TEST(LSEENDModel, ProbabilitiesWithAStridedInnermostDimensionAreRefused) {
    const auto model = lseendModel();
    LSEENDInput input(model->metadata());
    input.loadInputs(std::vector<float>(49 * 24, 0.0f), std::vector<float>(10, 1.0f));
    auto storage = std::make_shared<std::vector<float>>(80, 0.0f);
    input.setOutputProbs(std::make_shared<coreml::MLMultiArray>(storage->data(), std::vector<int64_t>{1, 10, 4},
                                                                coreml::MLMultiArrayDataType::Float32,
                                                                std::vector<int64_t>{80, 8, 2}, [storage](void*) {}));
    const auto failure = lseendFailure([&] { model->predict(input); });
    EXPECT_EQ(failure.kind(), LSEENDError::Kind::inferenceFailed);
    EXPECT_EQ(failure.message(), "Probs innermost stride must be 1. CoreML model produced strides: [80, 8, 2].");
    // The set array is what the model is given as the "probs" output backing.
    EXPECT_EQ(input.predictionOptions().outputBackings.at("probs"), input.outputProbs());
}

// The repository path of the dihard3 variant, and its 100 ms bundle path inside that repository.
class LSEENDModelLoading : public HubTest {
protected:
    const std::string repository = repo::remotePath(Repo::lseendDihard3);
    const std::string bundle = "optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc";
};

// The first load downloads into cache/ls-eend/dih3/<bundle> and logs the cache miss. The second
// load finds the bundle on disk and adds no Hub requests.
TEST_F(LSEENDModelLoading, FetchesTheBundleOnceIntoTheVariantsFolder) {
    hub.addFolderFromDisk(repository, "", fs::path(VOKALINE_LSEEND_FIXTURES_DIR) / "repository");
    const fs::path cache = models / "base" / "models";
    const auto model = LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::dihard3,
                                                        ModelNames::LSEEND::StepSize::step100ms, cache);
    const fs::path modelPath = cache / "ls-eend/dih3" / bundle;
    EXPECT_TRUE(fs::exists(modelPath / "model.onnx"));
    EXPECT_TRUE(logged("Models not found in cache at " + modelPath.string() + "; downloading " + bundle + "\u2026"));
    EXPECT_EQ(model->metadata().chunkSize, 10);

    const size_t requests = hub.requests().size();
    LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::dihard3, ModelNames::LSEEND::StepSize::step100ms,
                                     cache);
    EXPECT_EQ(hub.requests().size(), requests);
}

// The bundle folder exists but lists no files, so the download succeeds yet leaves nothing at the
// expected path. The error names both the local path and the Hub path.
TEST_F(LSEENDModelLoading, AnEmptyListingLeavesTheBundleMissing) {
    hub.addFolder(repository, bundle);
    const fs::path cache = models.path();
    const auto failure = lseendFailure([&] {
        LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::dihard3, ModelNames::LSEEND::StepSize::step100ms,
                                         cache);
    });
    EXPECT_EQ(failure.kind(), LSEENDError::Kind::initializationFailed);
    EXPECT_EQ(failure.message(), "HF download completed but mlmodelc missing at " +
                                     (cache / "ls-eend/dih3" / bundle).string() + ". Expected HF path: " + bundle);
}

// With no cache folder given, the diarizer loads from its default folder, and its model is
// configured for the CPU only.
TEST_F(LSEENDModelLoading, TheDiarizerLoadsOnTheCPUFromTheDefaultFolder) {
    hub.addFolderFromDisk(repository, "", fs::path(VOKALINE_LSEEND_FIXTURES_DIR) / "repository");
    const auto diarizer =
        LSEENDDiarizer::load(ModelNames::LSEEND::Variant::dihard3, ModelNames::LSEEND::StepSize::step100ms);
    ASSERT_TRUE(diarizer->model());
    EXPECT_EQ(diarizer->model()->model()->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(diarizer->isAvailable());
}
