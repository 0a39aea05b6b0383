#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vokaline {

namespace detail {
struct RealTransform;
}

// A mel extractor that cannot be built: a configuration value out of range or
// a transform plan the FFT library would not make.
class CohereMelSpectrogramError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The normalised log-mel spectrogram the Cohere encoder takes: pre-emphasis,
// zero-padded frames under a symmetric Hann window, |DFT|^magPower, a Slaney
// mel filter bank, ln(guard + value), then each band normalised to zero mean
// and unit (unbiased) deviation over the frames that carry audio; the frames
// past them are zero. Immutable after construction: compute() may run on
// several threads at once.
class CohereMelSpectrogram {
public:
    struct Config {
        int sampleRate;
        int winLength;  // the FFT length is the smallest power of two not below it
        int hopLength;
        int nMels;
        float fMin;
        float fMax;
        float preemph;  // 0 switches pre-emphasis off
        float magPower;
        float logZeroGuard;
        float cmvnEpsilon;

        // The configuration we run the Cohere models with: the model family's
        // spectrogram constants (16 kHz, hop 160, 128 bands over 0–8000 Hz,
        // pre-emphasis 0.97) and our own choice of the values the family leaves
        // open: a 400-sample window (so a 512-point FFT), a power spectrum,
        // a guard of 2^-24 before the logarithm and 1e-5 added to each band's
        // deviation.
        static Config cohere();
    };

    // Band-major: one row per band, one value per frame.
    struct Output {
        std::vector<std::vector<float>> mel;
        int validFrames = 0;  // leading frames that carry audio
    };

    struct Fitted {
        std::vector<std::vector<float>> mel;
        int featureLength = 0;
    };

    // Builds the window, the filter bank and the transform plan. Throws
    // CohereMelSpectrogramError "Invalid mel configuration: <field> = <value>"
    // for a sample rate, hop or band count below 1 or a window length outside
    // 1 … 2^24, and "FFT setup failed for n=<nFFT>" when no plan can be made.
    explicit CohereMelSpectrogram(const Config& config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
    CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

    const Config& config() const { return config_; }
    int nFFT() const { return nFFT_; }
    // The window centred in a zero frame of nFFT points.
    const std::vector<float>& paddedWindow() const { return paddedWindow_; }
    // nMels rows of nFFT/2 + 1 weights.
    const std::vector<std::vector<float>>& melFilter() const { return melFilter_; }

    // max(samples, 0) / hopLength, rounded down.
    int64_t validFrameCount(int64_t samples) const;

    // samples / hopLength + 1 frames (for an even FFT length); any sample
    // count, none included, gives an output.
    Output compute(std::span<const float> audio) const;

    // The spectrogram cut or zero-padded to `fixedFrames` frames (frame count
    // read from the first band), with featureLength = min(validFrames,
    // fixedFrames); a spectrogram without bands comes back unchanged with 0.
    static Fitted padOrTruncate(std::vector<std::vector<float>> mel, int validFrames, int fixedFrames);

private:
    Config config_;
    int nFFT_ = 1;
    int windowOffset_ = 0;  // where the window starts in a frame
    std::vector<float> window_;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    // First and one-past-last non-zero bin of each band.
    std::vector<std::pair<int, int>> bandBins_;
    std::unique_ptr<detail::RealTransform> transform_;
};

}  // namespace vokaline
