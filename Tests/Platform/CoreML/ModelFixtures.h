#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/Files/FileContents.h"
#include "Platform/ONNX/Graph.h"
#include "TestPaths.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lorvane::testing {

// Folder of the model fixtures the build makes.
inline std::filesystem::path modelFixture(const std::string& name) {
    return std::filesystem::path(LORVANE_CORE_ML_FIXTURES) / name;
}

// The output of a graph of one [1, 188, 1024] float input (the conformer
// block fixtures) on values drawn from the standard normal distribution from
// `seed`, run on `threads` threads.
inline std::vector<float> outputOnRandomFrames(const onnxgraph::Graph& graph, unsigned seed, size_t threads) {
    auto context = graph.makeContext();
    onnxgraph::Tensor& x = context->input(0);
    x.resize(onnxgraph::ElementType::Float32, {1, 188, 1024});
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    for (int64_t i = 0; i < x.count(); ++i) x.data<float>()[i] = normal(random);
    graph.run(*context, threads);
    const onnxgraph::Tensor& y = context->output(0);
    return std::vector<float>(y.data<float>(), y.data<float>() + y.count());
}

// A contiguous Float32 array holding `values`.
inline std::shared_ptr<coreml::MLMultiArray> floatArray(std::vector<int64_t> shape, const std::vector<float>& values) {
    auto array = std::make_shared<coreml::MLMultiArray>(std::move(shape), coreml::MLMultiArrayDataType::Float32);
    for (size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<int64_t>(i), values[i]);
    return array;
}

// Every logical element of an array, in row-major order.
inline std::vector<double> valuesOf(const coreml::MLMultiArray& array) {
    std::vector<double> values;
    for (int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
    return values;
}

// The largest difference between two outputs of the same length.
inline double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(double(a[i]) - b[i]));
    return largest;
}

// "VmRSS" (resident now) or "VmHWM" (the peak) from /proc/self/status, in bytes.
inline double residentBytes(const char* key) {
    const std::string status = platform::readFileContents("/proc/self/status");
    const size_t at = status.find(std::string(key) + ":");
    return at == std::string::npos ? 0 : std::strtod(status.c_str() + at + 6, nullptr) * 1024;
}

// Runs `body` and returns the code of the MLModelError it throws; fails the
// test when it throws nothing. The message goes to `message`, the model
// it names to `model`.
template <class Body>
coreml::MLModelError::Code modelErrorCode(Body&& body, std::string* message = nullptr,
                                          std::filesystem::path* model = nullptr) {
    try {
        body();
    } catch (const coreml::MLModelError& error) {
        if (message) *message = error.what();
        if (model) *model = error.model();
        return error.code();
    }
    ADD_FAILURE() << "no MLModelError was thrown";
    return coreml::MLModelError::Code::predictionFailed;
}

}  // namespace lorvane::testing
