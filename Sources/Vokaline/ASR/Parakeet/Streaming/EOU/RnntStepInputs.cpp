/*
 * Serves the RNN-T step arrays to a model by name. Each name maps to one field, and a name whose
 * field is null is neither listed nor returned.
 */
#include "Vokaline/ASR/Parakeet/Streaming/EOU/RnntStepInputs.h"

namespace vokaline {

namespace {

// Unknown names give null, so featureValue reports them as absent.
const std::shared_ptr<coreml::MLMultiArray>* slot(const RnntStepInputs& inputs, const std::string& name) {
    if (name == "targets") return &inputs.targets;
    if (name == "h_in") return &inputs.hidden;
    if (name == "c_in") return &inputs.cell;
    if (name == "target_length") return &inputs.targetLength;
    if (name == "encoder_step") return &inputs.encoderStep;
    return nullptr;
}

}  // namespace

std::set<std::string> RnntStepInputs::featureNames() const {
    std::set<std::string> names;
    // Only fields that are currently set are listed, so whether target_length or encoder_step
    // appears depends on what the owner filled in.
    for (const char* name : {"targets", "h_in", "c_in", "target_length", "encoder_step"})
        if (const auto* array = slot(*this, name); array && *array) names.insert(name);
    return names;
}

std::optional<coreml::MLFeatureValue> RnntStepInputs::featureValue(const std::string& name) const {
    const auto* array = slot(*this, name);
    if (!array || !*array) return std::nullopt;
    return coreml::MLFeatureValue(*array);
}

}  // namespace vokaline
