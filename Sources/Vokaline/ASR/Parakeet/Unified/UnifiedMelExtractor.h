#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace coreml {
class MLMultiArray;
}

namespace vokaline {

class AudioMelSpectrogram;

// The unified encoder's input: the log-mel frames of a window of 16 kHz
// samples, each mel bin normalised over the frames that carry audio, laid out
// [1, nMels, totalFrames]. The engine and its scratch are reused by every
// window, so one extractor serves one caller at a time.
class UnifiedMelExtractor {
public:
    struct Features {
        std::shared_ptr<coreml::MLMultiArray> mel;        // Float32 [1, nMels, totalFrames]
        std::shared_ptr<coreml::MLMultiArray> melLength;  // Int32 [1]: the valid frames
    };

    // A fresh engine (16 kHz, 512-point FFT, hop 160, symmetric 400-sample
    // Hann window, 0–8000 Hz, pre-emphasis 0.97, ln(v + 2^-24)) of nMels bands
    // for windows of windowSamples samples. Throws ASRError::processingFailed
    // for fewer than one band or a negative window.
    UnifiedMelExtractor(int64_t nMels, int64_t windowSamples);
    // The offline recognizer's: 15 s windows (240000 samples, 1501 frames).
    static UnifiedMelExtractor offline(int64_t nMels);
    ~UnifiedMelExtractor();
    UnifiedMelExtractor(UnifiedMelExtractor&&) noexcept;
    UnifiedMelExtractor& operator=(UnifiedMelExtractor&&) noexcept;

    const AudioMelSpectrogram& mel() const { return *mel_; }
    int64_t nMels() const { return nMels_; }
    int64_t hopLength() const { return hopLength_; }
    int64_t windowSamples() const { return windowSamples_; }
    int64_t totalFrames() const { return totalFrames_; }

    // The window's features; the first validCount samples carry audio, so
    // validCount / 160 frames (at most totalFrames) are valid and the rest
    // are 0. Array creation errors pass unchanged.
    Features features(std::span<const float> window, int64_t validCount);

private:
    std::shared_ptr<AudioMelSpectrogram> mel_;
    int64_t nMels_;
    int64_t hopLength_ = 160;
    int64_t windowSamples_;
    int64_t totalFrames_;
    std::vector<float> means_;       // per bin, reused
    std::vector<float> deviations_;  // per bin, reused
};

}  // namespace vokaline
