#pragma once

// The test signals and the numpy references of the speech front ends, made at
// build time by Tests/Fixtures/FrontEnds/front_end_reference.py.
#include "TestPaths.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace vokaline::test {

// Every signal holds 15 s and one sample at 16 kHz; the references cover
// these first lengths of each.
inline const std::vector<std::string> frontEndSignals{"speech", "silence", "sweep"};
inline const std::vector<size_t> frontEndLengths{1, 159, 160, 400, 240000, 240001};

// The little-endian float32 values of a file (empty when missing).
inline std::vector<float> float32File(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(values.size() * sizeof(float)),
              reinterpret_cast<char*>(values.data()));
    return values;
}

// The values of a reference file of the front ends.
inline std::vector<float> frontEndReference(const std::string& name) {
    return float32File(std::filesystem::path(VOKALINE_FRONT_END_REFERENCES_DIR) / name);
}

// The largest |a - b| over two arrays of the same size (infinity when the
// sizes differ or a value is not finite).
inline double largestDifference(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size()) return INFINITY;
    double largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double difference = std::abs(static_cast<double>(a[i]) - b[i]);
        largest = std::isfinite(difference) ? std::max(largest, difference) : INFINITY;
    }
    return largest;
}

}  // namespace vokaline::test
