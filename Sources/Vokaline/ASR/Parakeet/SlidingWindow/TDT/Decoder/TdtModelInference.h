#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtJointDecision.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

// Runs the joint network on prepared inputs and reads typed arrays out of model
// outputs. One value per decoding call: its prediction options serve every
// prediction of the call, joint and prediction network alike. Errors are
// ASRError.processingFailed; prediction errors pass unchanged.
class TdtModelInference {
public:
    coreml::MLPredictionOptions predictionOptions;

    // Replaces the output backings (allocating only when the names change).
    void setOutputBackings(
        std::initializer_list<std::pair<const char*, std::shared_ptr<coreml::MLMultiArray>>> backings);

    // Copies frame `timeIndex` into the encoder step, predicts with the three
    // one-element backings and reads the decision; the top-K pair only when
    // `needsTopK`.
    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, int64_t timeIndex,
                                      const coreml::MLMultiArray& preparedDecoderStep, const coreml::MLModel& model,
                                      const coreml::MLMultiArray& encoderStep, float* encoderDestPtr,
                                      int64_t encoderDestStride, const coreml::MLFeatureProvider& inputProvider,
                                      const std::shared_ptr<coreml::MLMultiArray>& tokenIdBacking,
                                      const std::shared_ptr<coreml::MLMultiArray>& tokenProbBacking,
                                      const std::shared_ptr<coreml::MLMultiArray>& durationBacking, bool needsTopK);

    // The prediction network's 640 values ([1, 1, 640] or [1, 640, 1]) in the
    // joint network's [1, 640, 1] layout, in `destination` or a new array.
    static std::shared_ptr<coreml::MLMultiArray> normalizeDecoderProjection(
        const coreml::MLMultiArray& projection, const std::shared_ptr<coreml::MLMultiArray>& destination = nullptr);

    // A feature's elements read contiguously; none when it is missing or not an array.
    static std::optional<std::vector<int>> extractInt32Array(const coreml::MLFeatureProvider& provider,
                                                             const std::string& key);
    static std::optional<std::vector<float>> extractFloat32Array(const coreml::MLFeatureProvider& provider,
                                                                 const std::string& key);
};

}  // namespace vokaline
