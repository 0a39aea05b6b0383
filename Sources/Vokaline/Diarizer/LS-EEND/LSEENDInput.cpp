/*
 * Holds the arrays that one LS-EEND model call reads and writes, and answers the runtime's feature
 * lookups by name. The constructor allocates the feature, mask and probability arrays, then builds
 * prediction options whose output backings point "probs" and each state output name at the same
 * arrays that the matching inputs read. A prediction therefore overwrites the state in place.
 * Replacing the state or the probability array must go through setState or setOutputProbs, which
 * rebuild those backings. loadInputs fills the inputs before each call.
 */
#include "Vokaline/Diarizer/LS-EEND/LSEENDInput.h"

#include "Vokaline/Diarizer/LS-EEND/LSEENDError.h"
#include "Vokaline/Shared/ANEMemoryUtils.h"

#include <algorithm>

namespace vokaline {

namespace {

using coreml::MLMultiArrayDataType;

// A span whose length differs from the array's element count is refused. The copy then writes the
// values one after another from the array's first element.
void copyChecked(std::span<const float> values, coreml::MLMultiArray& array) {
    if (static_cast<int64_t>(values.size()) != array.count()) {
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                            " expected=" + std::to_string(array.count()));
    }
    std::copy(values.begin(), values.end(), static_cast<float*>(array.dataPointer()));
}

}  // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)),
      melFeatures_(std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{1, metadata.melFrames(), metadata.nMels},
                                                          MLMultiArrayDataType::Float32)),
      decoderMask_(std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{metadata.chunkSize},
                                                          MLMultiArrayDataType::Float32)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MLMultiArrayDataType::Float32, false)) {
    // Runs last because the backings map stores the state and probability pointers; it is rebuilt
    // whenever either is replaced.
    registerBackings();
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    registerBackings();
}

void LSEENDInput::setOutputProbs(std::shared_ptr<coreml::MLMultiArray> probs) {
    outputProbs_ = std::move(probs);
    registerBackings();
}

void LSEENDInput::registerBackings() {
    auto& backings = predictionOptions_.outputBackings;
    // Cleared so that only the current arrays back outputs.
    backings.clear();
    backings["probs"] = outputProbs_;
    // Each state output, such as "enc_kv_new", is backed through the field table's member pointer
    // by the array that the input "enc_kv" reads.
    for (const LSEENDState::Field& field : LSEENDState::fields()) backings[field.outputName] = state_.*field.member;
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<int64_t> warmup) {
    // The mask is checked and copied first. A wrong mask size leaves both arrays untouched, while
    // a wrong feature count leaves the new mask already in place.
    copyChecked(decoderMask, *decoderMask_);
    copyChecked(melFeatures, *melFeatures_);
    // Without an explicit count, warm-up is the number of exact 0.0 entries anywhere in the mask.
    // For example, {0, 0, 1, 1} drops 2 frames.
    warmupFrames = warmup ? *warmup : std::count(decoderMask.begin(), decoderMask.end(), 0.0f);
}

// Zeroes the arrays in place, so the registered backings stay valid.
void LSEENDInput::resetState() { state_.reset(); }

std::set<std::string> LSEENDInput::featureNames() const {
    std::set<std::string> names{"features", "valid_mask"};
    for (const LSEENDState::Field& field : LSEENDState::fields()) names.insert(field.inputName);
    return names;
}

std::optional<coreml::MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    if (name == "features") return coreml::MLFeatureValue(melFeatures_);
    if (name == "valid_mask") return coreml::MLFeatureValue(decoderMask_);
    for (const LSEENDState::Field& field : LSEENDState::fields())
        if (name == field.inputName) return coreml::MLFeatureValue(state_.*field.member);
    // Any name other than the two inputs and the six state inputs is unknown.
    return std::nullopt;
}

}  // namespace vokaline
