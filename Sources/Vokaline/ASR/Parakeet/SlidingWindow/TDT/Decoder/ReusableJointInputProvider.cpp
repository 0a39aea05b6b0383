/*
 * Wraps two shared step arrays as the joint model's inputs, so a caller that rewrites those arrays
 * in place between predictions can reuse one provider for every step.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"

namespace vokaline {

ReusableJointInputProvider::ReusableJointInputProvider(std::shared_ptr<coreml::MLMultiArray> encoderStep,
                                                       std::shared_ptr<coreml::MLMultiArray> decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::set<std::string> ReusableJointInputProvider::featureNames() const { return {"decoder_step", "encoder_step"}; }

std::optional<coreml::MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& name) const {
    if (name == "encoder_step") return coreml::MLFeatureValue(encoderStep_);
    if (name == "decoder_step") return coreml::MLFeatureValue(decoderStep_);
    // Any other name, including a misspelled one, yields no value rather than an error.
    return std::nullopt;
}

}  // namespace vokaline
