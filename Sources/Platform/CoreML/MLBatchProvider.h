#pragma once

#include "Platform/CoreML/MLFeatureProvider.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace coreml {

// A list of inputs for one batch prediction.
class MLBatchProvider {
public:
    virtual ~MLBatchProvider() = default;
    virtual int64_t count() const = 0;
    virtual const MLFeatureProvider& features(int64_t index) const = 0;
};

// A batch over providers the caller made.
class MLArrayBatchProvider : public MLBatchProvider {
public:
    explicit MLArrayBatchProvider(std::vector<std::shared_ptr<MLFeatureProvider>> providers)
        : providers_(std::move(providers)) {}

    int64_t count() const override { return static_cast<int64_t>(providers_.size()); }
    const MLFeatureProvider& features(int64_t index) const override {
        return *providers_.at(static_cast<size_t>(index));
    }

private:
    std::vector<std::shared_ptr<MLFeatureProvider>> providers_;
};

}  // namespace coreml
