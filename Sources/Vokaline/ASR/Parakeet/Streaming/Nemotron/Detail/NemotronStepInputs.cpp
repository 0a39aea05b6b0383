/*
 * Implements the fixed six-slot feature provider. add fills slots in order and throws
 * std::logic_error on a seventh input; lookups scan only the filled slots.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronStepInputs.h"

#include <stdexcept>

namespace vokaline::nemotron {

StepInputs& StepInputs::add(const char* name, std::shared_ptr<coreml::MLMultiArray> value) {
    if (count_ == capacity) throw std::logic_error("A model call here takes at most six inputs");
    names_[count_] = name;
    values_[count_] = std::move(value);
    ++count_;
    return *this;
}

std::set<std::string> StepInputs::featureNames() const {
    std::set<std::string> names;
    for (std::size_t i = 0; i < count_; ++i) names.insert(names_[i]);
    return names;
}

std::optional<coreml::MLFeatureValue> StepInputs::featureValue(const std::string& name) const {
    // Linear scan in insertion order, so with a duplicate name the first value added wins, while
    // featureNames lists that name once.
    for (std::size_t i = 0; i < count_; ++i)
        if (name == names_[i]) return coreml::MLFeatureValue(values_[i]);
    return std::nullopt;
}

}  // namespace vokaline::nemotron
