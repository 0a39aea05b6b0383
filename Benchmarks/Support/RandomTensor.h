#pragma once

#include "Platform/ONNX/Tensor.h"

#include <random>
#include <utility>

namespace lorvane::benchmarks {

// A Float32 tensor of `shape` drawn from the standard normal distribution,
// the same values for the same seed.
inline onnxgraph::Tensor randomTensor(onnxgraph::Shape shape, unsigned seed) {
    onnxgraph::Tensor tensor(onnxgraph::ElementType::Float32, std::move(shape));
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (int64_t i = 0; i < tensor.count(); ++i) tensor.data<float>()[i] = normal(generator);
    return tensor;
}

}  // namespace lorvane::benchmarks
