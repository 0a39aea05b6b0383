#pragma once

// Triangular mel filter banks built in double precision, for front ends whose
// bands must sit exactly where their recipe puts them: rounding a band edge
// by a few millihertz changes the weight of a bin right beside it, and so the
// energy of a pure tone there.

#include <span>
#include <vector>

namespace vokaline::detail {

// Slaney's mel scale: linear below 1 kHz (200/3 Hz a mel), logarithmic above.
double slaneyMelOf(double hz);
double slaneyHzOf(double mel);
// The mel scale 1127 ln(1 + f / 700).
double logarithmicMelOf(double hz);

// One row per band of weights over the bins at `binPositions`: band b rises
// from edges[b] to 1 at edges[b + 1] and falls to 0 at edges[b + 2], bins and
// edges on the same scale. With `areaNormalised`, each row is scaled by
// 2 / (edges[b + 2] - edges[b]).
std::vector<std::vector<float>> triangularBands(std::span<const double> binPositions, std::span<const double> edges,
                                                bool areaNormalised);

// The bins 0 … transformLength / 2 of a real transform at `sampleRate`:
// `bands` triangles in hertz between edges equally spaced on Slaney's scale
// from lowHz to highHz, area-normalised.
std::vector<std::vector<float>> slaneyMelBands(int transformLength, int bands, int sampleRate, double lowHz,
                                               double highHz);
// The same bins: `bands` triangles of peak 1 equally spaced on the scale
// 1127 ln(1 + f / 700), drawn on that scale, from lowHz to highHz (the bin at
// highHz falls on the last band's end, so at the Nyquist frequency it weighs
// nothing).
std::vector<std::vector<float>> logarithmicMelBands(int transformLength, int bands, int sampleRate, double lowHz,
                                                    double highHz);

}  // namespace vokaline::detail
