#pragma once

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLPredictionOptions.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDMetadata.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDState.h"

#include <cstdint>
#include <optional>
#include <span>

namespace vokaline {

// Everything one LS-EEND model call reads and writes, reused for every chunk
// of a stream. Its prediction options back "probs" with outputProbs and each
// "<state>_new" output with the current state's array of the matching input,
// so a call advances the state in place (the runtime reads every input before
// it writes a backing). Not locked: its owner serialises access.
class LSEENDInput : public coreml::MLFeatureProvider {
public:
    // A fresh zero state when none is given. The allocation error passes on.
    explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    const LSEENDState& state() const { return state_; }
    // Takes the arrays (no copy) and registers them as the state backings.
    void setState(LSEENDState state);

    const std::shared_ptr<coreml::MLMultiArray>& melFeatures() const { return melFeatures_; }  // [1, melFrames, nMels]
    const std::shared_ptr<coreml::MLMultiArray>& decoderMask() const { return decoderMask_; }  // [chunkSize]
    const std::shared_ptr<coreml::MLMultiArray>& outputProbs() const {
        return outputProbs_;
    }  // [1, chunkSize, maxSpeakers]
    // Another array to receive "probs"; the backings are registered anew.
    void setOutputProbs(std::shared_ptr<coreml::MLMultiArray> probs);
    const coreml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }

    // Leading output frames of the current chunk that are dropped.
    int64_t warmupFrames = 0;

    // Copies the mask, then the features, into the input arrays. Each count
    // must equal its array's element count, else invalidInputSize ("Input
    // size mismatch: new=9 expected=10") before that buffer is copied. Without
    // a warm-up count, the mask's zeros are counted.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<int64_t> warmupFrames = std::nullopt);
    // Zero-fills the six state arrays in place.
    void resetState();

    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    void registerBackings();

    LSEENDState state_;
    std::shared_ptr<coreml::MLMultiArray> melFeatures_;
    std::shared_ptr<coreml::MLMultiArray> decoderMask_;
    std::shared_ptr<coreml::MLMultiArray> outputProbs_;
    coreml::MLPredictionOptions predictionOptions_;
};

}  // namespace vokaline
