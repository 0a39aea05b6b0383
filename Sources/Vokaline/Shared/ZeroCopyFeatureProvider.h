#pragma once

#include "Platform/CoreML/MLFeatureProvider.h"

#include <map>
#include <memory>
#include <string>

namespace vokaline {

// A feature provider over values it shares, never copies: one model's outputs
// handed to the next. Immutable.
class ZeroCopyFeatureProvider : public coreml::MLFeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(std::map<std::string, coreml::MLFeatureValue> features);

    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override;
    const std::map<std::string, coreml::MLFeatureValue>& features() const { return features_; }

    // The output named `outputName` under the name `to`; none when the output
    // provider has no such feature.
    static std::shared_ptr<ZeroCopyFeatureProvider> chain(const coreml::MLFeatureProvider& output,
                                                          const std::string& outputName, const std::string& to);

private:
    std::map<std::string, coreml::MLFeatureValue> features_;
};

}  // namespace vokaline
