/*
 * Serves the encoder, decoder and joint networks' inputs to CoreML by name. Each provider's name
 * set is built once as a function-local static. featureNames() returns a copy of it, and
 * featureValue() returns nullopt for any other name. Among its own names, featureValue() picks the
 * stored value by the name's length or first letter, which tells those names apart.
 */
#include "Vokaline/ASR/Parakeet/Unified/UnifiedFeatureProviders.h"

namespace vokaline {

namespace {

// A function-local static is built once on first use, and C++ makes that initialisation
// thread-safe.
const std::set<std::string>& encoderNames() {
    static const std::set<std::string> names{"mel", "mel_length"};
    return names;
}

const std::set<std::string>& decoderNames() {
    static const std::set<std::string> names{"targets", "target_length", "h_in", "c_in"};
    return names;
}

const std::set<std::string>& jointNames() {
    static const std::set<std::string> names{"encoder_step", "decoder_step"};
    return names;
}

}  // namespace

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(std::shared_ptr<coreml::MLMultiArray> mel,
                                                             std::shared_ptr<coreml::MLMultiArray> melLength)
    : mel_(std::move(mel)), melLength_(std::move(melLength)) {}

std::set<std::string> UnifiedEncoderFeatureProvider::featureNames() const { return encoderNames(); }

std::optional<coreml::MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(const std::string& name) const {
    if (!encoderNames().contains(name)) return std::nullopt;
    // "mel" is the only three-letter name, so every other accepted name is "mel_length".
    return name.size() == 3 ? mel_ : melLength_;
}

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(std::shared_ptr<coreml::MLMultiArray> targets,
                                                             std::shared_ptr<coreml::MLMultiArray> targetLength,
                                                             std::shared_ptr<coreml::MLMultiArray> hIn,
                                                             std::shared_ptr<coreml::MLMultiArray> cIn)
    : targets_(std::move(targets)),
      targetLength_(std::move(targetLength)),
      hIn_(std::move(hIn)),
      cIn_(std::move(cIn)) {}

std::set<std::string> UnifiedDecoderFeatureProvider::featureNames() const { return decoderNames(); }

std::optional<coreml::MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(const std::string& name) const {
    if (!decoderNames().contains(name)) return std::nullopt;
    // Only "targets" has seven letters, and only "h_in" and "c_in" have four, told apart by the
    // first letter. The one name left is "target_length".
    if (name.size() == 7) return targets_;
    if (name.size() == 4) return name.front() == 'h' ? hIn_ : cIn_;
    return targetLength_;
}

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(
    std::shared_ptr<coreml::MLMultiArray> encoderStep, std::shared_ptr<coreml::MLMultiArray> decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::set<std::string> UnifiedJointDecisionFeatureProvider::featureNames() const { return jointNames(); }

std::optional<coreml::MLFeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(const std::string& name) const {
    if (!jointNames().contains(name)) return std::nullopt;
    // Only "encoder_step" begins with 'e'.
    return name.front() == 'e' ? encoderStep_ : decoderStep_;
}

}  // namespace vokaline
