#pragma once

// What the product benchmarks share: the shape of one product and the random
// operands they fill.

#include <cstdint>
#include <random>
#include <vector>

struct ProductShape {
    int64_t m, k, n;
    bool weightsLeft;  // C[m x n] = W[m x k] * X[k x n], else C = X[m x k] * W[k x n]
};

// The conformer-style block's products: 188 frames against the block's
// weights, then the pointwise convolutions' filters against 188 frames.
inline constexpr ProductShape blockProductShapes[] = {
    {188, 1024, 4096, false}, {188, 4096, 1024, false}, {188, 1024, 1024, false},
    {2048, 1024, 188, true},  {1024, 1024, 188, true},
};

inline std::vector<float> randomValues(int64_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> values(static_cast<size_t>(count));
    for (float& v : values) v = uniform(generator);
    return values;
}
