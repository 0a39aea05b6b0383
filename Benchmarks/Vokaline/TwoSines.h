#pragma once

// The log-mel benchmarks' audio: two sines at 16 kHz (0.3 × (sin(0.05 i) + sin(0.31 i))).
#include <cmath>
#include <cstddef>
#include <vector>

namespace vokaline::benchmarks {

inline std::vector<float> twoSines(size_t count) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(i * 0.05) + std::sin(i * 0.31));
    return samples;
}

}  // namespace vokaline::benchmarks
