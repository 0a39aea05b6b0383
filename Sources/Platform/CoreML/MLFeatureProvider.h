#pragma once

#include "Platform/CoreML/MLFeatureValue.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace coreml {

// A source of named feature values: model inputs and prediction results.
// Callers implement it to feed arrays they keep and reuse.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    // The value of that name, or nullopt when the provider has none.
    virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;
};

// A provider over a fixed map of values.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
    const std::map<std::string, MLFeatureValue>& dictionary() const { return dictionary_; }

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

}  // namespace coreml
