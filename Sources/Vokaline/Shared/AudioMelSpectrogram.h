#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vokaline {

namespace detail {
struct RealTransform;
}

// Log-mel spectrogram of mono float audio: Hann window, power spectrum of an
// nFFT-point transform, Slaney mel filterbank, natural log with a floor.
// Building an instance precomputes the window, the filterbank and the transform
// plan; the flat paths reuse the instance's scratch arrays, so one instance
// serves one caller at a time.
class AudioMelSpectrogram {
public:
    enum class PaddingMode { center, prePadded };
    enum class LogFloorMode { additive, clamped };

    struct FlatResult {
        std::vector<float> mel;
        int melLength = 0;  // frames computed from audio
        int numFrames = 0;  // melLength rounded up to a multiple of padTo
    };
    struct Result {
        std::vector<std::vector<std::vector<float>>> mel;  // one element: nMels rows of frames
        int melLength = 0;
    };

    explicit AudioMelSpectrogram(int sampleRate = 16000, int nMels = 128, int nFFT = 512, int hopLength = 160,
                                 int winLength = 400, float preemph = 0.97f, int padTo = 1,
                                 float logFloor = 5.9604645e-08f, LogFloorMode logFloorMode = LogFloorMode::additive,
                                 bool windowPeriodic = false);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    // Time-major: numFrames rows of nMels values.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0,
                                     PaddingMode paddingMode = PaddingMode::center,
                                     std::optional<int> expectedFrameCount = std::nullopt);
    // Band-major: nMels rows of numFrames values; always centred.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0);
    // Unpadded frames without pre-emphasis, window at the start of each transform buffer.
    Result compute(std::span<const float> audio) const;

    const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
    const std::vector<float>& getHannWindow() const { return hannWindow_; }
    int nFFT() const { return nFFT_; }
    int nMels() const { return nMels_; }

    // Transform lengths with a plan: f × 2^n, f ∈ {1, 3, 5, 15}, n ≥ 3.
    static bool isSupportedTransformLength(int length);
    static std::vector<float> createHannWindow(int length, bool periodic);
    static std::vector<std::vector<float>> createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                               float fMax);
    static float hzToMel(float frequency);
    static float melToHz(float mel);

private:
    enum class Layout { timeMajor, bandMajor };

    FlatResult computeFlatPath(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                               std::optional<int> expectedFrameCount, bool skipZeroPreemphasis, Layout layout);
    // Power of frame_ into powerSpec_ (zeros without a transform).
    void computeFramePower();
    // The value the logarithm is taken of: with the floor added, or clamped to it.
    float flooredOf(float value) const;
    float logOf(float value) const;

    int sampleRate_;
    int nFFT_;
    int hopLength_;
    int winLength_;
    float fMin_ = 0;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_ = 0;
    int nMels_;
    int padTo_;
    bool windowPeriodic_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    // First and one-past-last non-zero bin of each band (the rest of a row adds
    // nothing), and those bins' weights, band after band.
    std::vector<std::pair<int, int>> bandBins_;
    std::vector<float> bandWeights_;
    std::vector<size_t> bandWeightStarts_;
    std::unique_ptr<detail::RealTransform> fftSetup_;
    std::vector<float> powerSpec_;
    std::vector<float> frame_;
};

}  // namespace vokaline
