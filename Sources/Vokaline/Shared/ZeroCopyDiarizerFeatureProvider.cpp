/*
 * Builds diarizer model inputs as ZeroCopyFeatureProvider instances: chain moves one output of a
 * finished model into a new provider next to extra features, and batchProvider pairs waveform and
 * mask arrays by position, one provider per pair.
 */
#include "Vokaline/Shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>

namespace vokaline {

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const coreml::MLFeatureProvider& source, const std::string& outputName, const std::string& to,
    std::map<std::string, coreml::MLFeatureValue> additionalFeatures) {
    auto value = source.featureValue(outputName);
    if (!value) return nullptr;
    // insert_or_assign lets the chained output replace an additional feature that has the same
    // name.
    additionalFeatures.insert_or_assign(to, *value);
    return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<std::shared_ptr<coreml::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<coreml::MLMultiArray>>& masks) {
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    // Pairs stop at the shorter list: 3 waveforms and 2 masks give 2 providers, and an empty list
    // gives an empty vector.
    const size_t count = std::min(waveforms.size(), masks.size());
    providers.reserve(count);
    for (size_t i = 0; i < count; ++i)
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            std::map<std::string, coreml::MLFeatureValue>{{"waveform", waveforms[i]}, {"mask", masks[i]}}));
    return providers;
}

}  // namespace vokaline
