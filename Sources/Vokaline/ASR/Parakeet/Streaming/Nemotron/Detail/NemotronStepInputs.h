#pragma once

#include "Platform/CoreML/MLFeatureProvider.h"

#include <array>
#include <cstddef>
#include <memory>

namespace vokaline::nemotron {

// A model call's inputs: up to six named arrays, wrapped and never copied.
// Filling one allocates nothing, so a step can build it on every call.
class StepInputs : public coreml::MLFeatureProvider {
public:
    // `name` must outlive the provider (a literal).
    StepInputs& add(const char* name, std::shared_ptr<coreml::MLMultiArray> value);

    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    static constexpr std::size_t capacity = 6;
    std::array<const char*, capacity> names_{};
    std::array<std::shared_ptr<coreml::MLMultiArray>, capacity> values_;
    std::size_t count_ = 0;
};

}  // namespace vokaline::nemotron
