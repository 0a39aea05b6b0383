#pragma once

#include "Vokaline/Diarizer/Core/VDSPOperations.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vokaline::test {

// A random unit vector of `size` values from a seeded generator.
inline std::vector<float> randomUnit(uint64_t seed, size_t size = 256) {
    std::mt19937_64 generator(seed);
    std::normal_distribution<float> normal;
    std::vector<float> vector(size);
    for (float& value : vector) value = normal(generator);
    return VDSPOperations::l2Normalize(vector);
}

// A unit vector whose cosine distance to the unit vector `a` is about `distance` (0…1).
inline std::vector<float> atDistance(const std::vector<float>& a, float distance, uint64_t seed) {
    std::vector<float> other = randomUnit(seed, a.size());
    float along = 0;
    for (size_t i = 0; i < a.size(); ++i) along += other[i] * a[i];
    for (size_t i = 0; i < a.size(); ++i) other[i] -= along * a[i];
    other = VDSPOperations::l2Normalize(other);
    const float similarity = 1 - distance;
    const float across = std::sqrt(1 - similarity * similarity);
    std::vector<float> result(a.size());
    for (size_t i = 0; i < a.size(); ++i) result[i] = similarity * a[i] + across * other[i];
    return VDSPOperations::l2Normalize(result);
}

}  // namespace vokaline::test
