/*
 * Builds triangular mel filter banks in double precision and returns them as float rows over bins
 * 0 … transformLength / 2. Both recipes space bandCount + 2 edges evenly on a mel scale, then let
 * triangularBands weigh each bin against each band's three edges. The Slaney recipe draws its
 * triangles in hertz. The logarithmic one moves the bins onto its own mel scale and draws the
 * triangles there.
 */
#include "Vokaline/Shared/Detail/MelBankShapes.h"

#include <algorithm>
#include <cmath>

namespace vokaline::detail {

namespace {

constexpr double slaneyBreakHz = 1000.0;
constexpr double slaneyHzPerMel = 200.0 / 3.0;
constexpr double slaneyBreakMel = slaneyBreakHz / slaneyHzPerMel;

// Above the 15-mel break, each mel multiplies the frequency by exp of this step, so 27 mels span a
// factor of 6.4: slaneyMelOf(6400) = 15 + 27 = 42.
double slaneyLogStep() { return std::log(6.4) / 27.0; }

// bandCount + 2 edges equally spaced on a scale from `low` to `high`.
std::vector<double> equallySpacedEdges(double low, double high, int bandCount) {
    // There are two more edges than bands, since band b uses edges b to b + 2: two bands from 0 to
    // 3 get edges 0, 1, 2, 3.
    std::vector<double> edges(static_cast<size_t>(bandCount) + 2);
    const double step = (high - low) / (bandCount + 1);
    for (size_t i = 0; i < edges.size(); ++i) edges[i] = low + static_cast<double>(i) * step;
    return edges;
}

// The frequencies of bins 0 … transformLength / 2.
std::vector<double> binFrequencies(int transformLength, int sampleRate) {
    // At length 512 and 16000 Hz this gives 257 bins, 31.25 Hz apart, the last at 8000 Hz.
    std::vector<double> hz(static_cast<size_t>(transformLength / 2 + 1));
    for (size_t k = 0; k < hz.size(); ++k)
        hz[k] = static_cast<double>(sampleRate) * static_cast<double>(k) / transformLength;
    return hz;
}

}  // namespace

double slaneyMelOf(double hz) {
    if (hz < slaneyBreakHz) return hz / slaneyHzPerMel;
    return slaneyBreakMel + std::log(hz / slaneyBreakHz) / slaneyLogStep();
}

double slaneyHzOf(double mel) {
    if (mel < slaneyBreakMel) return mel * slaneyHzPerMel;
    return slaneyBreakHz * std::exp((mel - slaneyBreakMel) * slaneyLogStep());
}

double logarithmicMelOf(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

std::vector<std::vector<float>> triangularBands(std::span<const double> binPositions, std::span<const double> edges,
                                                bool areaNormalised) {
    const size_t bandCount = edges.size() < 2 ? 0 : edges.size() - 2;
    std::vector<std::vector<float>> rows(bandCount, std::vector<float>(binPositions.size(), 0.0f));
    for (size_t b = 0; b < bandCount; ++b) {
        const double left = edges[b], centre = edges[b + 1], right = edges[b + 2];
        const double scale = areaNormalised ? 2.0 / (right - left) : 1.0;
        for (size_t k = 0; k < binPositions.size(); ++k) {
            const double x = binPositions[k];
            // These are the rising and falling sides of the triangle. Outside it one side is
            // negative, so bins at or beyond the outer edges stay 0. Edges 0, 100, 200 and a bin
            // at 50 give min(0.5, 1.5) = 0.5, or 0.5 × 2/200 = 0.005 when area-normalised.
            const double weight = std::min((x - left) / (centre - left), (right - x) / (right - centre));
            if (weight > 0) rows[b][k] = static_cast<float>(weight * scale);
        }
    }
    return rows;
}

std::vector<std::vector<float>> slaneyMelBands(int transformLength, int bands, int sampleRate, double lowHz,
                                               double highHz) {
    std::vector<double> edges = equallySpacedEdges(slaneyMelOf(lowHz), slaneyMelOf(highHz), bands);
    std::transform(edges.begin(), edges.end(), edges.begin(), slaneyHzOf);
    return triangularBands(binFrequencies(transformLength, sampleRate), edges, true);
}

std::vector<std::vector<float>> logarithmicMelBands(int transformLength, int bands, int sampleRate, double lowHz,
                                                    double highHz) {
    std::vector<double> positions = binFrequencies(transformLength, sampleRate);
    std::transform(positions.begin(), positions.end(), positions.begin(), logarithmicMelOf);
    const std::vector<double> edges = equallySpacedEdges(logarithmicMelOf(lowHz), logarithmicMelOf(highHz), bands);
    return triangularBands(positions, edges, false);
}

}  // namespace vokaline::detail
