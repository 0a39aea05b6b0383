#pragma once

#include "Vokaline/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace coreml {
class MLModel;
class MLMultiArray;
}  // namespace coreml

namespace vokaline {

class Supertonic3ModelStore;
struct Supertonic3VoiceStyle;

// Turns one chunk of text into samples at the configuration's rate: the
// duration predictor sets the length, the text encoder embeds the text, the
// vector estimator refines a Gaussian latent of that length step by step
// (padded to the bucket length of a fixed-length model and cut back after),
// and the vocoder's waveform is cut to the predicted duration. Holds no
// mutable state; every model comes from the store when its step starts, so a
// store unloaded meanwhile fails the call with notInitialized.
class Supertonic3Synthesizer {
public:
    // A uniform draw in [0, 1) for the latent noise; tests set one.
    using NoiseSource = std::function<float()>;

    struct Result {
        std::vector<float> samples;
        // The predicted duration after the speed change, in seconds.
        float duration = 0;
    };

    // Without a noise source the noise is drawn from the unseeded default.
    Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor,
                           NoiseSource noise = {});

    // Throws Supertonic3Error: what encoding throws, notInitialized,
    // inferenceFailed (naming the stage) and invalidTensorShape.
    Result infer(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                 int totalSteps, float speed) const;

    const std::shared_ptr<Supertonic3ModelStore>& store() const { return store_; }

    // A denoising step's output as the next step's Float32 input of `shape`:
    // the same array when it already is one (no copy), else its elements
    // converted. A count other than the shape's is Supertonic3Error
    // invalidTensorShape "vector_estimator".
    static std::shared_ptr<coreml::MLMultiArray> reshape(const std::shared_ptr<coreml::MLMultiArray>& array,
                                                         const std::vector<std::int64_t>& shape);

private:
    using Inputs = std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>;

    std::shared_ptr<coreml::MLMultiArray> predictOutput(const std::string& stage, const coreml::MLModel& model,
                                                        const Inputs& inputs, const std::string& output) const;
    // The latent after `totalSteps` steps of the estimator, from `latent`
    // ([1, C, P] Float32) and the inputs that stay the same every step.
    std::shared_ptr<coreml::MLMultiArray> denoise(const coreml::MLModel& estimator, Inputs inputs,
                                                  std::shared_ptr<coreml::MLMultiArray> latent, int totalSteps) const;
    std::vector<float> predictDurations(const Inputs& textInputs, std::shared_ptr<coreml::MLMultiArray> styleDp,
                                        float speed) const;

    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
    NoiseSource noise_;
};

}  // namespace vokaline
