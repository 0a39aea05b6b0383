#pragma once

#include "Platform/ONNX/Tensor.h"

#include <random>
#include <utility>

namespace lorvane::testing {

// A Float32 tensor of `shape` whose values are drawn from a normal distribution.
inline onnxgraph::Tensor randomTensor(onnxgraph::Shape shape, std::mt19937& generator, float mean = 0.0f,
                                      float deviation = 1.0f) {
    onnxgraph::Tensor tensor(onnxgraph::ElementType::Float32, std::move(shape));
    std::normal_distribution<float> normal(mean, deviation);
    for (int64_t i = 0; i < tensor.count(); ++i) tensor.data<float>()[i] = normal(generator);
    return tensor;
}

}  // namespace lorvane::testing
