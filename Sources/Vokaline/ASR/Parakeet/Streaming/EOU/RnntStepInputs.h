#pragma once

#include "Platform/CoreML/MLFeatureProvider.h"

#include <memory>

namespace vokaline {

// The inputs of one RNN-T step, wrapped, never copied: "targets", "h_in",
// "c_in", and "target_length" (prediction network) or "encoder_step" (fused
// model) when set. The state arrays are swapped in between steps.
class RnntStepInputs : public coreml::MLFeatureProvider {
public:
    std::shared_ptr<coreml::MLMultiArray> targets;
    std::shared_ptr<coreml::MLMultiArray> targetLength;
    std::shared_ptr<coreml::MLMultiArray> hidden;
    std::shared_ptr<coreml::MLMultiArray> cell;
    std::shared_ptr<coreml::MLMultiArray> encoderStep;

    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override;
};

}  // namespace vokaline
