/*
 * Test helpers for the streaming model tests. streamingModel loads a compiled bundle from the
 * streaming models folder once per name and returns the same shared pointer on later calls.
 * valuesOf flattens an array into floats.
 */
#pragma once

#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The scripted models of Tests/Fixtures/ModelBundles/make_streaming_models.py.
namespace vokaline::testing {

inline std::shared_ptr<coreml::MLModel> streamingModel(const std::string& name) {
    static std::map<std::string, std::shared_ptr<coreml::MLModel>> loaded;
    // operator[] adds a null entry for a new name, so a load that throws or returns null is tried
    // again on the next call.
    auto& model = loaded[name];
    if (!model)
        model = coreml::MLModel::load(std::filesystem::path(VOKALINE_STREAMING_MODELS_DIR) / (name + ".mlmodelc"));
    return model;
}

// Every element of an array in logical order.
inline std::vector<float> valuesOf(const coreml::MLMultiArray& array) {
    std::vector<float> values(static_cast<size_t>(array.count()));
    coreml::copyLogicalElements(array, values.data());
    return values;
}

}  // namespace vokaline::testing
