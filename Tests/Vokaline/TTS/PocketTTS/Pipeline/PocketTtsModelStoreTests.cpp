/*
 * Tests PocketTtsModelStore against a fixture hub and model cache. Loading picks model folders and
 * compute units by precision and placement and logs each load; after one successful load the store
 * touches neither files nor hub again. Also covered: the stateful placement loading two functions
 * of one model, accessors failing before a load, and a store assembled from given parts. So are a
 * failed load leaving the store empty and retryable, voice data cached by exact name, cloning once
 * the Mimi encoder is loaded, and downloads cut off inside a bundle.
 */
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLState.h"
#include "PocketTtsFixturePack.h"
#include "PocketTtsModelStoreTesting.h"
#include "Support/FailureText.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Download/AssetDownloader.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsHubSupport.h"

#include <functional>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

namespace fs = std::filesystem;
using lorvane::testing::failureOf;
using PocketLanguage = PocketTtsLanguage;
using Placement = PocketTtsModelPlacement;
using Precision = PocketTtsPrecision;
using coreml::MLComputeUnits;

// Stores are built over the fixture's models cache; storeLog keeps only messages logged under the
// PocketTtsModelStore category.
class PocketTtsModelStoreTest : public lorvane::testing::PocketTtsHubTest {
protected:
    PocketTtsModelStore store(Precision precision = Precision::fp16, Placement placement = Placement::gpu,
                              PocketLanguage language = PocketLanguage::english) {
        return PocketTtsModelStore(language, models.path(), precision, placement);
    }
    std::vector<std::string> storeLog() { return log->messages("PocketTtsModelStore"); }
};

// Rewrites the elapsed-time tail so logs compare exactly, e.g. "All PocketTTS models loaded in
// 1.23s" becomes "All PocketTTS models loaded in X.XXs". Only lines containing " in " and ending
// in "s" are touched, cut at the last " in "; a line ending in ")" stays as it is.
std::vector<std::string> withoutTimings(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        if (const size_t in = line.rfind(" in "); in != std::string::npos && line.ends_with("s")) {
            line = line.substr(0, in) + " in X.XXs";
        }
    }
    return lines;
}

TEST_F(PocketTtsModelStoreTest, LoadsTheGpuModelsOnTheirComputeUnitsOnce) {
    PocketTtsModelStore gpu = store();
    gpu.loadIfNeeded();
    // On the gpu placement the log shows no separate cond_step load. The checks below show that
    // condStep returns the cond_prefill model, with equal layer keys.
    EXPECT_EQ(
        withoutTimings(storeLog()),
        (std::vector<std::string>{
            "Loading PocketTTS CoreML models (language=english, precision=fp16)...",
            "Loaded cond_prefill.mlmodelc (computeUnits=2)", "Loaded flowlm_step.mlmodelc (computeUnits=2)",
            "Loaded flow_decoder_fused.mlmodelc (computeUnits=2)", "Loaded mimi_decoder.mlmodelc (computeUnits=0)",
            "All PocketTTS models loaded in X.XXs", "PocketTTS constants loaded"}));
    EXPECT_EQ(gpu.condStep(), gpu.condPrefill());
    EXPECT_TRUE(gpu.hasCondPrefill());
    EXPECT_EQ(gpu.condPrefillStepLayerKeys(), gpu.condStepLayerKeys());
    EXPECT_EQ(gpu.condStepLayerKeys().cacheKeys.size(), 6u);
    EXPECT_EQ(gpu.condStep()->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(gpu.flowlmStep()->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(gpu.mimiDecoder()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(gpu.flowlmStep()->folder().filename(), "flowlm_step.mlmodelc");
    EXPECT_EQ(gpu.repoDir(), languageRoot());
    EXPECT_EQ(gpu.constants()->bosEmbedding.size(), 32u);
    // A non-state placement loads no state models, so stateModels throws even on a fully loaded
    // store.
    EXPECT_THROW(gpu.stateModels(), PocketTTSError);

    // Loaded: nothing is touched again.
    hub.clearRequests();
    fs::rename(languageRoot(), languageRoot().string() + ".moved");
    gpu.loadIfNeeded();
    EXPECT_TRUE(requestedPaths().empty());
    fs::rename(languageRoot().string() + ".moved", languageRoot());

    // int8 precision selects a differently named flowlm_step folder.
    PocketTtsModelStore int8 = store(Precision::int8);
    int8.loadIfNeeded();
    EXPECT_EQ(int8.flowlmStep()->folder().filename(), "flowlm_stepv2.mlmodelc");

    log->clear();
    // The ane placement loads the _ane model folders, uses ane-specific layer keys for six layers,
    // and runs flowlm_step on cpuAndNeuralEngine.
    PocketTtsModelStore ane = store(Precision::int8, Placement::ane);
    ane.loadIfNeeded();
    EXPECT_TRUE(logged("Loaded cond_prefill_ane.mlmodelc (computeUnits=2)"));
    EXPECT_TRUE(logged("Loaded flowlm_step_ane.mlmodelc (computeUnits=3)"));
    EXPECT_EQ(ane.flowlmStep()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(ane.flowLMStepLayerKeys(), PocketTtsLayerKeys::aneKeys(6, PocketTtsLayerKeys::ModelKind::flowLM));
    EXPECT_EQ(ane.condStepLayerKeys(), PocketTtsLayerKeys::aneKeys(6, PocketTtsLayerKeys::ModelKind::conditioning));
}

TEST_F(PocketTtsModelStoreTest, TheStatePlacementLoadsBothFunctionsOfOneModel) {
    PocketTtsModelStore stateful = store(Precision::fp16, Placement::aneState);
    stateful.loadIfNeeded();
    // The state placement logs compute units by name and a single timing line for the state
    // pipeline.
    EXPECT_EQ(withoutTimings(storeLog()),
              (std::vector<std::string>{
                  "Loading PocketTTS CoreML models (language=english, precision=fp16)...",
                  "Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)",
                  "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)",
                  "PocketTTS state-pipeline models loaded in X.XXs", "PocketTTS constants loaded"}));
    const PocketTtsStateModels pair = stateful.stateModels();
    EXPECT_EQ(pair.prefill->configuration().functionName, "prefill");
    EXPECT_EQ(pair.generate->configuration().functionName, "generate");
    EXPECT_EQ(pair.generate->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(stateful.mimiDecoder()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    // A state made from the generate function is passed to the prefill function, which must run
    // with it without throwing.
    const auto state = pair.generate->makeState();
    const auto floats = [](std::vector<std::int64_t> shape) {
        return std::make_shared<coreml::MLMultiArray>(std::move(shape), coreml::MLMultiArrayDataType::Float32);
    };
    EXPECT_NO_THROW(pair.prefill->prediction(
        coreml::MLDictionaryFeatureProvider(
            {{"conditioning", floats({1, 256, 1024})}, {"valid_len", floats({1})}, {"position", floats({1})}}),
        *state));
    // The state pipeline loads no separate conditioning model and discovers no flowlm keys, so
    // these accessors fail with the model-not-found text.
    EXPECT_FALSE(stateful.hasCondPrefill());
    EXPECT_EQ(failureOf([&] { stateful.condStep(); }), "Model PocketTTS cond_step model not loaded not found");
    EXPECT_EQ(failureOf([&] { stateful.flowLMStepLayerKeys(); }),
              "Model PocketTTS flowlm_step layer keys not discovered not found");

    // Without stateful models on the platform the pack is ensured and nothing is loaded.
    coreml::setPlatformSupportsModelStateForTesting(false);
    PocketTtsModelStore refused = store(Precision::fp16, Placement::aneState);
    const std::string failure = failureOf([&] { refused.loadIfNeeded(); });
    coreml::setPlatformSupportsModelStateForTesting(std::nullopt);
    EXPECT_EQ(failure,
              "Processing failed: PocketTTS `.aneState` placement requires stateful model support (MLState and "
              "multifunction CoreML models).");
    // The refusal comes before any model loads, so even the mimi decoder is absent.
    EXPECT_THROW(refused.mimiDecoder(), PocketTTSError);
}

TEST_F(PocketTtsModelStoreTest, NothingIsThereBeforeALoad) {
    PocketTtsModelStore empty = store();
    // Each accessor is paired with its error payload; the loop expects it wrapped as "Model
    // <payload> not found".
    const std::pair<std::function<void()>, std::string> accessors[] = {
        {[&] { empty.stateModels(); }, "PocketTTS state models not loaded"},
        {[&] { empty.condStep(); }, "PocketTTS cond_step model not loaded"},
        {[&] { empty.condPrefill(); }, "PocketTTS cond_prefill model not loaded"},
        {[&] { empty.flowlmStep(); }, "PocketTTS flowlm_step model not loaded"},
        {[&] { empty.flowDecoder(); }, "PocketTTS flow_decoder model not loaded"},
        {[&] { empty.mimiDecoder(); }, "PocketTTS mimi_decoder model not loaded"},
        {[&] { empty.constants(); }, "PocketTTS constants not loaded"},
        {[&] { empty.condStepLayerKeys(); }, "PocketTTS cond_step layer keys not discovered"},
        {[&] { empty.flowLMStepLayerKeys(); }, "PocketTTS flowlm_step layer keys not discovered"},
        {[&] { empty.mimiDecoderKeys(); }, "PocketTTS mimi_decoder keys not discovered"},
        {[&] { empty.repoDir(); }, "PocketTTS repository not loaded"},
        {[&] { empty.voiceData("alba"); }, "PocketTTS repository not loaded"},
        {[&] { empty.mimiEncoder(); }, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."},
        {[&] { empty.cloneVoice(std::vector<float>(48000)); },
         "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."},
    };
    for (const auto& [call, text] : accessors) EXPECT_EQ(failureOf(call), "Model " + text + " not found");
    EXPECT_FALSE(empty.hasCondPrefill());
    // Unlike the other accessors, these two answer false and an empty optional instead of throwing
    // before a load.
    EXPECT_FALSE(empty.condPrefillStepLayerKeys().has_value());
    // No accessor starts a download on an unloaded store.
    EXPECT_TRUE(requestedPaths().empty());
}

TEST_F(PocketTtsModelStoreTest, AnAssembledStoreAnswersFromItsPartsAlone) {
    PocketTtsModelStore::Parts parts = testing::pocketPackParts();
    // Leaving out flowDecoder and the mimi keys shows that the store does not fill gaps by
    // loading.
    parts.flowDecoder = nullptr;
    parts.mimiKeys.reset();
    const std::unique_ptr<PocketTtsModelStore> assembled = PocketTtsModelStoreTesting::assembled(
        parts, Placement::ane, PocketLanguage::english,
        {{"alba", PocketTtsConstantsLoader::loadVoice("alba", testing::pocketPack)}});
    // loadIfNeeded returns without requests, so the missing items stay missing.
    assembled->loadIfNeeded();  // counts as loaded
    EXPECT_EQ(assembled->placement(), Placement::ane);
    EXPECT_EQ(assembled->condStep(), parts.condStep);
    EXPECT_EQ(assembled->condPrefill(), parts.condPrefill);
    // Assembled parts can hold distinct cond_step and cond_prefill models, unlike a gpu load,
    // where both are one model.
    EXPECT_NE(assembled->condStep(), assembled->condPrefill());
    EXPECT_EQ(assembled->condPrefillStepLayerKeys(), parts.condPrefillLayerKeys);
    EXPECT_EQ(assembled->repoDir(), testing::pocketPack);
    // The alba voice is answered from the given map, not read from the pack.
    EXPECT_EQ(assembled->voiceData("alba").cacheSnapshot->layers.size(), 6u);
    EXPECT_EQ(failureOf([&] { assembled->flowDecoder(); }), "Model PocketTTS flow_decoder model not loaded not found");
    EXPECT_EQ(failureOf([&] { assembled->mimiDecoderKeys(); }),
              "Model PocketTTS mimi_decoder keys not discovered not found");
    EXPECT_TRUE(requestedPaths().empty());
}

TEST_F(PocketTtsModelStoreTest, AFailedLoadLeavesTheStoreEmptyAndCanBeRetried) {
    PocketTtsModelStore first = store();
    first.loadIfNeeded();
    const fs::path bos = languageRoot() / "constants_bin" / "bos_emb.bin";
    const std::string original = contentsOf(bos);
    { std::ofstream(bos, std::ios::binary | std::ios::trunc) << "short"; }
    PocketTtsModelStore damaged = store();
    EXPECT_THROW(damaged.loadIfNeeded(), PocketTtsConstantsLoader::LoadError);
    // The failed load keeps nothing: model and repository accessors fail just as before any load.
    EXPECT_EQ(failureOf([&] { damaged.condStep(); }), "Model PocketTTS cond_step model not loaded not found");
    EXPECT_EQ(failureOf([&] { damaged.repoDir(); }), "Model PocketTTS repository not loaded not found");

    { std::ofstream(bos, std::ios::binary | std::ios::trunc) << original; }
    // With the file restored, the same store loads fully, so the failure did not mark it as
    // loaded.
    damaged.loadIfNeeded();
    EXPECT_EQ(damaged.constants()->bosEmbedding.size(), 32u);
    EXPECT_TRUE(damaged.hasCondPrefill());
}

TEST_F(PocketTtsModelStoreTest, VoicesAreKeptByTheNameAsked) {
    PocketTtsModelStore english = store();
    english.loadIfNeeded();
    const PocketTtsVoiceData alba = english.voiceData("alba");
    EXPECT_EQ(alba.cacheSnapshot->layers.size(), 6u);
    // The voice file is deleted and requests cleared, so the repeat lookup can only succeed from
    // the store's cache.
    fs::remove(languageRoot() / "constants_bin" / "alba.safetensors");
    hub.clearRequests();
    EXPECT_EQ(english.voiceData("alba").cacheSnapshot->cacheSeqLen, alba.cacheSnapshot->cacheSeqLen);
    EXPECT_TRUE(requestedPaths().empty());
    // Another spelling is another entry: it goes to the hub, which has no such file; nothing is kept.
    EXPECT_THROW(english.voiceData("Alba"), AssetDownloader::Error);
    // The hub is asked for the file under the exact spelling requested.
    EXPECT_TRUE(requested("v2.1/english/constants_bin/Alba.safetensors"));
    EXPECT_THROW(english.voiceData("Alba"), AssetDownloader::Error);
}

TEST_F(PocketTtsModelStoreTest, ClonesWithTheEncoderOnceItIsLoaded) {
    PocketTtsModelStore english = store();
    // The encoder is in the cache, but the store knows no pack yet.
    PocketTtsResourceDownloader::ensureMimiEncoder(models.path());
    // isMimiEncoderAvailable needs a loaded pack, so it reports false until loadIfNeeded even with
    // the encoder already cached.
    EXPECT_FALSE(english.isMimiEncoderAvailable());
    english.loadIfNeeded();
    EXPECT_TRUE(english.isMimiEncoderAvailable());

    // Loading the encoder logs once and places it on cpuAndGPU.
    english.loadMimiEncoderIfNeeded();
    EXPECT_TRUE(logged("Loading Mimi encoder for voice cloning..."));
    EXPECT_EQ(english.mimiEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    // Both a raw sample buffer and a wav file yield a prompt length of 25.
    EXPECT_EQ(english.cloneVoice(std::vector<float>(48000, 0.001f)).promptLength, 25);
    EXPECT_EQ(english.cloneVoice(fs::path(VOKALINE_AUDIO_FIXTURES_DIR) / "tone-44k-stereo.wav").promptLength, 25);
}

TEST_F(PocketTtsModelStoreTest, DownloadsCutOffInsideABundleHealOnTheNextLoad) {
    PocketTtsModelStore english = store();
    // One cut-off file lies inside the language pack's mimi decoder bundle; the other lies inside
    // the encoder bundle, which sits outside the versioned language folder.
    expectHealsAfterCutOff(repository, "v2.1/english/mimi_decoder.mlmodelc/model.onnx",
                           [&] { english.loadIfNeeded(); });
    expectHealsAfterCutOff(repository, "mimi_encoderv2.mlmodelc/model.onnx",
                           [&] { english.loadMimiEncoderIfNeeded(); });
    EXPECT_TRUE(english.isMimiEncoderAvailable());
}

}  // namespace
}  // namespace vokaline
