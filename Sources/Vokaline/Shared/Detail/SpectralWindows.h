#pragma once

// Analysis windows in double precision, for spectra whose weakest bands must
// not drown in the window's own rounding.

#include <cmath>
#include <numbers>
#include <vector>

namespace vokaline::detail {

// The symmetric two-term cosine window a0 - (1 - a0) cos(2πn / (length - 1)):
// a0 = 0.5 is Hann, 0.54 Hamming. A window of one point is 1.
inline std::vector<double> symmetricCosineWindow(int length, double a0) {
    std::vector<double> window(length > 0 ? length : 0, 1.0);
    for (int n = 0; length > 1 && n < length; ++n)
        window[n] = a0 - (1 - a0) * std::cos(2 * std::numbers::pi * n / (length - 1));
    return window;
}

}  // namespace vokaline::detail
