#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDecoderV3.h"
#include "Vokaline/Shared/ANEMemoryUtils.h"
#include "TestPaths.h"

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The scripted transducer models (Tests/Fixtures/ModelBundles/make_scripted_tdt_models.py)
// and encoder outputs that script their answers frame by frame.
namespace vokaline::testing {

inline std::shared_ptr<coreml::MLModel> scriptedTdtModel(const std::string& name) {
    static std::map<std::string, std::shared_ptr<coreml::MLModel>> loaded;
    auto& model = loaded[name];
    if (!model) model = coreml::MLModel::load(std::filesystem::path(VOKALINE_SCRIPTED_TDT_DIR) / (name + ".mlmodelc"));
    return model;
}

// One answer of the scripted joint network.
struct JointAnswer {
    int token = 0;
    float probability = 0;
    int durationClass = 0;
};

// Encoder frames whose first channels script the joint network: slot A, slot B
// (answered when the token last fed to the prediction network equals slot A's
// token) and four top-K ids with their logits. Frames start blank.
class ScriptedFrames {
public:
    ScriptedFrames(int64_t frames, int64_t hidden = 1024, int blank = 8192) : frames_(frames), hidden_(hidden) {
        for (int64_t f = 0; f < frames; ++f) set(f, {blank, 0.9f, 1});
    }

    // Slot A, and slot B the same unless given.
    ScriptedFrames& set(int64_t frame, JointAnswer a, std::optional<JointAnswer> b = std::nullopt) {
        const JointAnswer second = b.value_or(a);
        channels_[frame] = {
            static_cast<float>(a.token),      a.probability,      static_cast<float>(a.durationClass),
            static_cast<float>(second.token), second.probability, static_cast<float>(second.durationClass)};
        return *this;
    }

    ScriptedFrames& topK(int64_t frame, std::array<int, 4> ids, std::array<float, 4> logits) {
        topK_[frame] = {ids, logits};
        return *this;
    }

    // [1, H, T] (the model's layout) or [1, T, H], on padded aligned memory.
    std::shared_ptr<coreml::MLMultiArray> array(bool timeMajor = false) const {
        const std::vector<int64_t> shape =
            timeMajor ? std::vector<int64_t>{1, frames_, hidden_} : std::vector<int64_t>{1, hidden_, frames_};
        auto array = ANEMemoryUtils::createAlignedArray(shape, coreml::MLMultiArrayDataType::Float32, true);
        const auto put = [&](int64_t frame, int64_t channel, float value) {
            array->setValue(
                timeMajor ? std::vector<int64_t>{0, frame, channel} : std::vector<int64_t>{0, channel, frame}, value);
        };
        for (const auto& [frame, values] : channels_)
            for (size_t c = 0; c < values.size(); ++c) put(frame, static_cast<int64_t>(c), values[c]);
        for (const auto& [frame, list] : topK_)
            for (size_t k = 0; k < 4; ++k) {
                put(frame, 6 + static_cast<int64_t>(k), static_cast<float>(list.first[k]));
                put(frame, 10 + static_cast<int64_t>(k), list.second[k]);
            }
        return array;
    }

private:
    int64_t frames_;
    int64_t hidden_;
    std::map<int64_t, std::array<float, 6>> channels_;
    std::map<int64_t, std::pair<std::array<int, 4>, std::array<float, 4>>> topK_;
};

// A last window over `frames`, from frame 0, without a language.
inline TdtWindow windowOf(std::shared_ptr<coreml::MLMultiArray> frames, int encoderLength, int actualFrames) {
    TdtWindow window;
    window.encoderOutput = std::move(frames);
    window.encoderSequenceLength = encoderLength;
    window.actualAudioFrames = actualFrames;
    return window;
}

}  // namespace vokaline::testing
