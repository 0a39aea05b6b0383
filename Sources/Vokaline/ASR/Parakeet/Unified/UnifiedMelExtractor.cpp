/*
 * Turns a window of 16 kHz audio into the encoder's input. An AudioMelSpectrogram computes
 * frame-major mel frames. Each band is then normalised by its mean and standard deviation over the
 * valid frames only, and written band-major into a 1 × nMels × totalFrames Float32 array. A
 * one-element Int32 array holds the valid frame count. means_ and deviations_ are scratch kept
 * between calls, so calls to features() on one extractor must not overlap.
 */
#include "Vokaline/ASR/Parakeet/Unified/UnifiedMelExtractor.h"

#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/Shared/AudioMelSpectrogram.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace vokaline {

namespace {

constexpr int64_t melSampleRate = 16000;
constexpr int64_t offlineWindowSamples = 15 * melSampleRate;
constexpr float stdEpsilon = 1e-5f;
// Frames transposed together, so reads and writes both stay in cache lines.
constexpr int64_t tileFrames = 16;

// The engine, once the geometry is known to be usable.
std::shared_ptr<AudioMelSpectrogram> makeEngine(int64_t nMels, int64_t windowSamples) {
    // These bounds let nMels and the frame count, windowSamples / 160 + 1, fit in int for the
    // engine and the casts below.
    if (nMels < 1 || nMels > INT32_MAX || windowSamples < 0 || windowSamples / 160 >= INT32_MAX)
        throw ASRError::processingFailed("Unified mel extractor: invalid geometry (" + std::to_string(nMels) +
                                         " bands, " + std::to_string(windowSamples) + " samples)");
    return std::make_shared<AudioMelSpectrogram>(static_cast<int>(melSampleRate), static_cast<int>(nMels), 512, 160,
                                                 400, 0.97f, 1, 5.9604645e-08f,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false);
}

}  // namespace

// For the offline window: 240000 / 160 + 1 = 1501 frames.
UnifiedMelExtractor::UnifiedMelExtractor(int64_t nMels, int64_t windowSamples)
    : mel_(makeEngine(nMels, windowSamples)),
      nMels_(nMels),
      windowSamples_(windowSamples),
      totalFrames_(windowSamples / 160 + 1),
      means_(static_cast<size_t>(nMels)),
      deviations_(static_cast<size_t>(nMels)) {}

UnifiedMelExtractor UnifiedMelExtractor::offline(int64_t nMels) {
    return UnifiedMelExtractor(nMels, offlineWindowSamples);
}

UnifiedMelExtractor::~UnifiedMelExtractor() = default;
UnifiedMelExtractor::UnifiedMelExtractor(UnifiedMelExtractor&&) noexcept = default;
UnifiedMelExtractor& UnifiedMelExtractor::operator=(UnifiedMelExtractor&&) noexcept = default;

UnifiedMelExtractor::Features UnifiedMelExtractor::features(std::span<const float> window, int64_t validCount) {
    const AudioMelSpectrogram::FlatResult frames = mel_->computeFlatTransposed(
        window, 0.0f, AudioMelSpectrogram::PaddingMode::center, static_cast<int>(totalFrames_));
    // Frames the engine gave (all of them but for an empty window), nMels values each.
    const int64_t computed = std::min<int64_t>(static_cast<int64_t>(frames.mel.size()) / nMels_, totalFrames_);
    // A negative validCount counts as 0, and the valid frames never exceed those actually
    // computed.
    const int64_t valid = std::clamp<int64_t>(std::max<int64_t>(validCount, 0) / hopLength_, 0, computed);

    Features features{
        std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{1, nMels_, totalFrames_},
                                               coreml::MLMultiArrayDataType::Float32),
        std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{1}, coreml::MLMultiArrayDataType::Int32)};
    *static_cast<int32_t*>(features.melLength->dataPointer()) = static_cast<int32_t>(valid);
    if (valid < 1) return features;  // the new array is all zeros

    // Per bin, in single precision: mean = sum / n, variance = Σ(v − mean)² / (n − 1)
    // (/ 1 for one frame), std = sqrt(variance) + 1e-5.
    const float* source = frames.mel.data();
    const size_t bins = static_cast<size_t>(nMels_);
    // The scratch keeps the last call's sums, so it is zeroed before accumulating.
    std::fill(means_.begin(), means_.end(), 0.0f);
    std::fill(deviations_.begin(), deviations_.end(), 0.0f);
    for (int64_t t = 0; t < valid; ++t)
        for (size_t m = 0; m < bins; ++m) means_[m] += source[t * nMels_ + m];
    const float count = static_cast<float>(valid);
    for (float& mean : means_) mean /= count;
    for (int64_t t = 0; t < valid; ++t)
        for (size_t m = 0; m < bins; ++m) {
            const float deviation = source[t * nMels_ + m] - means_[m];
            deviations_[m] += deviation * deviation;
        }
    // Dividing by n − 1 gives the sample variance; a single frame divides by 1 instead of 0. The
    // epsilon added after the square root keeps each spread positive, so the division below never
    // divides by zero.
    const float divisor = valid > 1 ? static_cast<float>(valid - 1) : 1.0f;
    for (float& spread : deviations_) spread = std::sqrt(spread / divisor) + stdEpsilon;

    // Element (0, m, t) = normalised frame t, bin m; frames from `valid` on stay 0.
    float* target = static_cast<float*>(features.mel->dataPointer());
    for (int64_t first = 0; first < valid; first += tileFrames) {
        const int64_t last = std::min(first + tileFrames, valid);
        for (size_t m = 0; m < bins; ++m) {
            // Band m's row starts m × totalFrames_ floats into the array, while the source is read
            // at t × nMels_ + m.
            float* row = target + static_cast<int64_t>(m) * totalFrames_;
            const float mean = means_[m];
            const float spread = deviations_[m];
            for (int64_t t = first; t < last; ++t) row[t] = (source[t * nMels_ + m] - mean) / spread;
        }
    }
    return features;
}

}  // namespace vokaline
