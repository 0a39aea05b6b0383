#include "Vokaline/ASR/Parakeet/Export/ParakeetExportFeatures.h"

#include "Platform/ONNX/Detail/VectorMath.h"
#include "Platform/ONNX/Detail/VectorRows.h"
#include "Vokaline/Shared/Detail/FrameBandEnergies.h"
#include "Vokaline/Shared/Detail/MelBankShapes.h"
#include "Vokaline/Shared/Detail/SpectralWindows.h"

#include <algorithm>
#include <cmath>

namespace vokaline {

namespace {

constexpr int exportTransformLength = 512;
constexpr int exportWindowLength = 400;
constexpr int exportWindowOffset = (exportTransformLength - exportWindowLength) / 2;
constexpr double exportPreemphasis = 0.97;
constexpr double exportLogGuard = 0x1p-24;
constexpr double exportDeviationGuard = 1e-5;

// The window and the band energies (in double, band edges too): made once,
// only read after.
struct ExportSpectrumSetup {
    std::vector<double> window = detail::symmetricCosineWindow(exportWindowLength, 0.5);
    detail::FrameBandEnergies bandEnergies{
        exportTransformLength,
        detail::slaneyMelBands(exportTransformLength, ParakeetExportFeatures::featureCount,
                               ParakeetExportFeatures::sampleRate, 0.0, ParakeetExportFeatures::sampleRate / 2.0)};
};

const ExportSpectrumSetup& exportSpectrumSetup() {
    static const ExportSpectrumSetup setup;
    return setup;
}

// Brings row[0..count) to zero mean and unit deviation (over count - 1, none
// for a single value), plus the guard.
void normaliseExportBand(float* row, int64_t count) {
    if (count == 0) return;
    const double mean = onnxgraph::vectorSum(row, count) / static_cast<double>(count);
    const double variance =
        count > 1 ? onnxgraph::vectorSquaredDeviations(row, count, mean) / static_cast<double>(count - 1) : 0.0;
    // In double: a band with little spread divides by little, and the mean
    // rounded to float would shift all of it.
    const double inverse = 1.0 / (std::sqrt(variance) + exportDeviationGuard);
    for (int64_t t = 0; t < count; ++t) row[t] = static_cast<float>((row[t] - mean) * inverse);
}

}  // namespace

ParakeetExportFeatures computeParakeetExportFeatures(std::span<const float> samples, size_t validLength) {
    const ExportSpectrumSetup& setup = exportSpectrumSetup();
    constexpr int bands = ParakeetExportFeatures::featureCount;
    constexpr int hop = ParakeetExportFeatures::hopLength;
    const int64_t valid = static_cast<int64_t>(std::min(validLength, samples.size()));

    ParakeetExportFeatures features;
    features.frameCount = static_cast<int64_t>(samples.size()) / hop + 1;
    features.validFrameCount = valid / hop;
    const int64_t frames = features.frameCount;
    features.values.assign(static_cast<size_t>(bands * frames), 0.0f);
    if (features.validFrameCount == 0) return features;

    // Sample i of the pre-emphasised signal: zero before the samples (the
    // padding) and from the valid length on.
    const float* x = samples.data();
    const auto emphasised = [&](int64_t i) -> double {
        if (i < 0 || i >= valid) return 0.0;
        return i == 0 ? x[0] : x[i] - exportPreemphasis * x[i - 1];
    };

    detail::FrameBandEnergies::Work work(setup.bandEnergies);
    const double* window = setup.window.data();
    double* windowed = work.frame.data() + exportWindowOffset;

    // Only the valid frames: the others are 0 whatever their audio.
    const int64_t pad = exportTransformLength / 2;
    for (int64_t t = 0; t < features.validFrameCount; ++t) {
        // The window's first sample, as an index into the samples.
        const int64_t first = t * hop + exportWindowOffset - pad;
        if (first >= 1 && first + exportWindowLength <= valid) {
            for (int j = 0; j < exportWindowLength; ++j)
                windowed[j] = (x[first + j] - exportPreemphasis * x[first + j - 1]) * window[j];
        } else {
            for (int j = 0; j < exportWindowLength; ++j) windowed[j] = emphasised(first + j) * window[j];
        }
        setup.bandEnergies(work);
        float* column = features.values.data() + t;
        for (int b = 0; b < bands; ++b) column[b * frames] = static_cast<float>(work.energies[b] + exportLogGuard);
    }
    for (int b = 0; b < bands; ++b) {
        float* row = features.values.data() + b * frames;
        onnxgraph::vectorLog(row, row, features.validFrameCount);
        normaliseExportBand(row, features.validFrameCount);
    }
    return features;
}

}  // namespace vokaline
