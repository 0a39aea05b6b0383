#pragma once

#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSession.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vokaline::testing {

// The sampling temperature the generation tests run at.
inline constexpr float samplingTemperature = 0.7f;

// The fixture language pack of 6 layers and its test-only model variants.
inline const std::filesystem::path pocketPack = std::filesystem::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) / "Pack";
inline const std::filesystem::path pocketVariants =
    std::filesystem::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) / "Variants";

inline std::shared_ptr<coreml::MLModel> pocketModel(const std::filesystem::path& folder, const std::string& name) {
    return coreml::MLModel::load(folder / (name + ".mlmodelc"));
}

inline PocketTtsLayerKeys conditioningKeys(const coreml::MLModel& model) {
    return PocketTtsLayerKeys::discover(model, PocketTtsLayerKeys::ModelKind::conditioning, 6, "cond_prefill");
}

inline PocketTtsLayerKeys flowKeys(const coreml::MLModel& model) {
    return PocketTtsLayerKeys::discover(model, PocketTtsLayerKeys::ModelKind::flowLM, 6, "flowlm_step");
}

// The fixture pack's items as a load would set them, with the cond_step model
// (of the variants) and the cond_prefill model apart; with `statePipeline`,
// the stateful pair and the Mimi decoder only.
inline PocketTtsModelStore::Parts pocketPackParts(bool statePipeline = false) {
    PocketTtsModelStore::Parts parts;
    parts.languageRoot = pocketPack;
    parts.constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(pocketPack));
    parts.mimiDecoder = pocketModel(pocketPack, "mimi_decoder");
    parts.mimiKeys = PocketTtsMimiKeys::discover(*parts.mimiDecoder);
    if (statePipeline) {
        const std::filesystem::path bundle =
            std::filesystem::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) / "State/pocket_state.mlmodelc";
        const auto function = [&](const std::string& name) {
            coreml::MLModelConfiguration configuration;
            configuration.functionName = name;
            return coreml::MLModel::load(bundle, configuration);
        };
        parts.stateModels = PocketTtsStateModels{function("prefill"), function("generate")};
        return parts;
    }
    parts.condStep = pocketModel(pocketVariants, "cond_step");
    parts.condPrefill = pocketModel(pocketPack, "cond_prefill");
    parts.flowlmStep = pocketModel(pocketPack, "flowlm_step");
    parts.flowDecoder = pocketModel(pocketPack, "flow_decoder_fused");
    parts.condLayerKeys = conditioningKeys(*parts.condStep);
    parts.condPrefillLayerKeys = conditioningKeys(*parts.condPrefill);
    parts.flowlmLayerKeys = flowKeys(*parts.flowlmStep);
    return parts;
}

// One store item taken away, and what its absence reads.
struct StoreItem {
    std::function<void(PocketTtsModelStore::Parts&)> remove;
    std::string message;
};

// The feature pipeline's items, in the order in which they are read.
inline std::vector<StoreItem> featureStoreItems() {
    using Parts = PocketTtsModelStore::Parts;
    return {
        {[](Parts& p) { p.constants = nullptr; }, "PocketTTS constants not loaded"},
        {[](Parts& p) { p.condStep = nullptr; }, "PocketTTS cond_step model not loaded"},
        {[](Parts& p) { p.flowlmStep = nullptr; }, "PocketTTS flowlm_step model not loaded"},
        {[](Parts& p) { p.flowDecoder = nullptr; }, "PocketTTS flow_decoder model not loaded"},
        {[](Parts& p) { p.mimiDecoder = nullptr; }, "PocketTTS mimi_decoder model not loaded"},
        {[](Parts& p) { p.condLayerKeys.reset(); }, "PocketTTS cond_step layer keys not discovered"},
        {[](Parts& p) { p.flowlmLayerKeys.reset(); }, "PocketTTS flowlm_step layer keys not discovered"},
        {[](Parts& p) { p.mimiKeys.reset(); }, "PocketTTS mimi_decoder keys not discovered"},
        {[](Parts& p) { p.languageRoot.reset(); }, "PocketTTS repository not loaded"},
    };
}

// The detail of the processingFailed error the work throws; "no error" when it throws none.
inline std::string processingFailure(const std::function<void()>& work) {
    try {
        work();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
        return error.payload();
    }
    return "no error";
}

// A cloned voice of `frames` prompt frames, frame f holding 1024 values of 100 + f.
inline PocketTtsVoiceData clonedVoice(std::int64_t frames) {
    PocketTtsVoiceData voice;
    voice.promptLength = frames;
    for (std::int64_t f = 0; f < frames; ++f) voice.audioPrompt.insert(voice.audioPrompt.end(), 1024, 100.0f + f);
    return voice;
}

// Every frame of a stream, in order, up to its end (its error is thrown).
inline std::vector<PocketTtsSynthesizer::AudioFrame> readAll(PocketTtsSynthesizer::FrameStream& stream) {
    std::vector<PocketTtsSynthesizer::AudioFrame> frames;
    while (std::optional<PocketTtsSynthesizer::AudioFrame> frame = stream.next()) frames.push_back(std::move(*frame));
    return frames;
}

// Every frame a started session speaks for one text, after which its input is finished.
inline std::vector<PocketTtsSynthesizer::AudioFrame> speak(PocketTtsSession::Started started, const std::string& text) {
    started.session->enqueue(text);
    started.session->finish();
    return readAll(started.frames);
}

}  // namespace vokaline::testing
