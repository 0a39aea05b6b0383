/*
 * Exposes fixed input names to a model, each backed by an array slot that can be swapped; a name
 * is visible only while its slot holds an array.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Detail/NamedArrayProvider.h"

namespace vokaline::streaming {

NamedArrayProvider::NamedArrayProvider(std::vector<std::string> names)
    : names_(std::move(names)), arrays_(names_.size()) {}

std::set<std::string> NamedArrayProvider::featureNames() const {
    std::set<std::string> names;
    for (size_t i = 0; i < names_.size(); ++i)
        if (arrays_[i]) names.insert(names_[i]);
    return names;
}

std::optional<coreml::MLFeatureValue> NamedArrayProvider::featureValue(const std::string& name) const {
    // A linear scan in which a name whose slot is empty reads as absent, just like an unknown
    // name.
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name && arrays_[i]) return coreml::MLFeatureValue(arrays_[i]);
    return std::nullopt;
}

}  // namespace vokaline::streaming
