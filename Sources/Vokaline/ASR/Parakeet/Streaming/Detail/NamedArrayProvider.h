#pragma once

#include "Platform/CoreML/MLFeatureProvider.h"

#include <memory>
#include <string>
#include <vector>

namespace vokaline::streaming {

// Model inputs under fixed names whose arrays are swapped in between
// predictions, wrapped, never copied: a step that changes an input allocates nothing.
class NamedArrayProvider : public coreml::MLFeatureProvider {
public:
    explicit NamedArrayProvider(std::vector<std::string> names);

    // The array of the name at `slot` (the constructor's order).
    void set(size_t slot, std::shared_ptr<coreml::MLMultiArray> array) { arrays_[slot] = std::move(array); }

    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    std::vector<std::string> names_;
    std::vector<std::shared_ptr<coreml::MLMultiArray>> arrays_;
};

}  // namespace vokaline::streaming
