#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vokaline::Hungarian {

// The value that stands for infinity in the solver: 2^61 − 1.
inline constexpr int64_t kInfinity = (int64_t{1} << 61) - 1;

// A minimum-cost assignment of an n × n cost matrix given row-major: for each
// row, the column it takes (−1 where none). Cubic in n; among equal reduced
// costs the lowest column wins. Costs stay well inside ±kInfinity; a matrix of
// fewer than n × n values throws std::invalid_argument.
std::vector<int64_t> solve(const std::vector<int64_t>& costSquare, size_t n);

}  // namespace vokaline::Hungarian
