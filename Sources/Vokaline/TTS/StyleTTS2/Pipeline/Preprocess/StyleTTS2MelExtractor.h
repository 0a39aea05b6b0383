#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vokaline {

namespace detail {
struct RealTransform;
}

// The normalised log-mel spectrogram of a StyleTTS2 reference recording: a
// centred, reflect-padded frame grid, a periodic Hann window centred in the
// transform, the power spectrum, triangular filters on the HTK mel scale
// (peak 1, laid out for `filterSampleRate`, not the recording's rate), the
// natural logarithm above a small floor, then a fixed mean and deviation.
// Immutable after construction; compute() may run on several threads at once.
class StyleTTS2MelExtractor {
public:
    struct Result {
        std::vector<float> mel;  // band-major: band m of frame j at m * frames + j
        int frames = 0;
    };

    // Throws std::invalid_argument naming the setting when nFFT or hopLength is
    // not positive, winLength is negative or above nFFT, nMels is negative or
    // filterSampleRate is not positive.
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean,
                          float std, float logEpsilon);
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
    StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

    // Any number of samples, none included; never fails. n samples give
    // (n + nFFT − nFFT) / hopLength + 1 frames with the engine's settings.
    Result compute(std::span<const float> audio) const;

    int nFreqBins() const { return nFreqBins_; }
    const std::vector<float>& window() const { return window_; }
    // nMels rows of nFreqBins weights.
    const std::vector<float>& melFilterbank() const { return melFilterbankFlat_; }

    // The periodic Hann window of winLength points in the middle of nFFT zeros.
    static std::vector<float> hannWindowPadded(int winLength, int nFFT);
    // Triangles between nMels + 2 points equally spaced on the HTK mel scale.
    static std::vector<float> htkMelFilterbank(int nMels, int nFFT, int sampleRate, float fMin, float fMax);
    // The samples with `pad` mirrored values at each end (the end samples not
    // repeated), indexes clamped to the recording; 2 * pad zeros for none.
    static std::vector<float> reflectPad(std::span<const float> samples, int pad);

private:
    int nFFT_;
    int winLength_;
    int hopLength_;
    int nMels_;
    float mean_;
    float std_;
    float logEps_;
    int nFreqBins_;
    std::vector<float> window_;
    std::vector<float> melFilterbankFlat_;
    std::vector<std::pair<int, int>> bandBins_;  // each band's first and past-last non-zero bin
    std::unique_ptr<detail::RealTransform> fftSetup_;
};

}  // namespace vokaline
