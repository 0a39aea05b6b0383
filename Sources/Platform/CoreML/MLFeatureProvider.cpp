/*
 * Implements the map-backed provider: the names come from the map's keys in sorted order, and a
 * lookup copies the stored value out or gives nullopt for an unknown name.
 */
#include "Platform/CoreML/MLFeatureProvider.h"

namespace coreml {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary)
    : dictionary_(std::move(dictionary)) {}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : dictionary_) names.insert(entry.first);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& name) const {
    auto it = dictionary_.find(name);
    if (it == dictionary_.end()) return std::nullopt;
    return it->second;
}

}  // namespace coreml
