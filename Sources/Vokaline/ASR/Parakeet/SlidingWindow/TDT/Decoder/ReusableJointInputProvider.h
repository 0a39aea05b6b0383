#pragma once

#include "Platform/CoreML/MLFeatureProvider.h"

#include <memory>

namespace vokaline {

// Feeds the joint network the decoding call's two step arrays on every step:
// "encoder_step" and "decoder_step", wrapped, never copied.
class ReusableJointInputProvider : public coreml::MLFeatureProvider {
public:
    ReusableJointInputProvider(std::shared_ptr<coreml::MLMultiArray> encoderStep,
                               std::shared_ptr<coreml::MLMultiArray> decoderStep);

    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override;

    const std::shared_ptr<coreml::MLMultiArray>& encoderStep() const { return encoderStep_; }
    const std::shared_ptr<coreml::MLMultiArray>& decoderStep() const { return decoderStep_; }

private:
    std::shared_ptr<coreml::MLMultiArray> encoderStep_;
    std::shared_ptr<coreml::MLMultiArray> decoderStep_;
};

}  // namespace vokaline
