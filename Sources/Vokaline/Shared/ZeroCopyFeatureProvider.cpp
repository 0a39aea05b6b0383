/*
 * Serves a fixed name-to-value map through the MLFeatureProvider interface, so one model's output
 * can be fed to the next model under the input name that model expects; chain builds such a
 * one-entry map from another provider.
 */
#include "Vokaline/Shared/ZeroCopyFeatureProvider.h"

namespace vokaline {

ZeroCopyFeatureProvider::ZeroCopyFeatureProvider(std::map<std::string, coreml::MLFeatureValue> features)
    : features_(std::move(features)) {}

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : features_) names.insert(name);
    return names;
}

std::optional<coreml::MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& name) const {
    const auto found = features_.find(name);
    // An unknown name gives an empty optional rather than throwing.
    if (found == features_.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const coreml::MLFeatureProvider& output,
                                                                        const std::string& outputName,
                                                                        const std::string& to) {
    auto value = output.featureValue(outputName);
    // A source without the named output gives a null pointer, so callers must check it before
    // predicting.
    if (!value) return nullptr;
    return std::make_shared<ZeroCopyFeatureProvider>(std::map<std::string, coreml::MLFeatureValue>{{to, *value}});
}

}  // namespace vokaline
