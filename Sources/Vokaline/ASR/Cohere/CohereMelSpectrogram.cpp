/*
 * Builds a Hann window, a Slaney-style mel filter bank and an FFT plan once per configuration,
 * then turns samples into normalised log-mel features on each compute call. The constructor
 * validates the settings, rounds the window up to a power-of-two FFT length and records each
 * band's non-zero bin range so that compute skips zero weights. compute pre-emphasises and
 * centre-pads the audio, windows each hop-spaced frame, takes its power spectrum, applies the bank
 * and a logarithm, then normalises each band over the valid frames. padOrTruncate fits the result
 * to the fixed frame count a caller needs.
 */
#include "Vokaline/ASR/Cohere/CohereMelSpectrogram.h"

#include "Platform/ONNX/Detail/VectorRows.h"
#include "Vokaline/ASR/Cohere/CohereAsrConfig.h"
#include "Vokaline/Shared/Detail/RealTransform.h"

#include <algorithm>
#include <cmath>

namespace vokaline {

namespace {

// Because nFFT is doubled from 1 only until it reaches winLength, this cap also keeps nFFT at most
// 2^24.
constexpr int maxWindowLength = 1 << 24;
// 1000 Hz divided by this spacing gives 15 mel, which is why the linear and logarithmic branches
// below meet at cohereBreakMel.
constexpr float cohereHzPerMel = 66.666664f;
constexpr float breakHz = 1000.0f;
constexpr float cohereBreakMel = 15.0f;
constexpr float cohereLogStep = 0.068751775f;  // ln(6.4) / 27
constexpr float twoPi = 6.2831855f;
constexpr float smallestWidth = 1e-10f;

// Linear below 1 kHz and logarithmic above. For example, 500 Hz gives 7.5 mel and 2000 Hz gives 15
// + ln 2 / 0.06875 ≈ 25.08 mel.
float hzToMel(float hz) {
    return hz < breakHz ? hz / cohereHzPerMel : cohereBreakMel + std::log(hz / breakHz) / cohereLogStep;
}

// The exact inverse of hzToMel, so band edges spaced evenly in mel map back to Hz.
float melToHz(float mel) {
    return mel < cohereBreakMel ? cohereHzPerMel * mel : breakHz * std::exp((mel - cohereBreakMel) * cohereLogStep);
}

void requireMelSetting(bool valid, const char* field, double value) {
    if (valid) return;
    std::string text = std::to_string(value);
    // Whole values print without decimals, so the message reads "hopLength = 0" rather than
    // "0.000000".
    if (value == std::floor(value)) text = std::to_string(static_cast<long long>(value));
    throw CohereMelSpectrogramError(std::string("Invalid mel configuration: ") + field + " = " + text);
}

// Slaney-style triangles between mel-spaced edges, area-normalised.
std::vector<std::vector<float>> slaneyFilterBank(int sampleRate, int nFFT, int nMels, float fMin, float fMax) {
    // With nFFT 512 there are 257 bins, spaced sampleRate / nFFT apart: 31.25 Hz at 16 kHz.
    const int bins = nFFT / 2 + 1;
    std::vector<float> binHz(bins);
    for (int k = 0; k < bins; ++k)
        binHz[k] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);

    const float melMin = hzToMel(fMin);
    // nMels + 2 edges are spaced evenly in mel. Band m spans edges m, m + 1 and m + 2, so
    // neighbouring triangles overlap by half.
    const float step = (hzToMel(fMax) - melMin) / static_cast<float>(nMels + 1);
    std::vector<float> edges(static_cast<size_t>(nMels) + 2);
    for (size_t i = 0; i < edges.size(); ++i) edges[i] = melToHz(melMin + static_cast<float>(i) * step);

    std::vector<std::vector<float>> filter(nMels, std::vector<float>(bins, 0.0f));
    for (int m = 0; m < nMels; ++m) {
        const float lower = edges[m];
        const float centre = edges[m + 1];
        const float upper = edges[m + 2];
        // Widths are clamped to 1e-10 so that coinciding edges never divide by zero. A degenerate
        // band then gets a very large but finite weight.
        const float rising = centre - lower <= smallestWidth ? smallestWidth : centre - lower;
        const float falling = upper - centre <= smallestWidth ? smallestWidth : upper - centre;
        // The factor 2 / (upper - lower) makes each triangle enclose unit area in Hz. The peak
        // height times half the base equals 1.
        const float area = upper - lower <= smallestWidth ? 2e10f : 2.0f / (upper - lower);
        for (int k = 0; k < bins; ++k) {
            const float f = binHz[k];
            // Bins outside [lower, upper] keep weight 0, and the constructor's scan for each
            // band's non-zero range depends on that.
            if (f < lower || f > upper) continue;
            const float weight = f <= centre ? (f - lower) / rising : (upper - f) / falling;
            filter[m][k] = weight * area;
        }
    }
    return filter;
}

}  // namespace

CohereMelSpectrogram::Config CohereMelSpectrogram::Config::cohere() {
    namespace mel = CohereAsrConfig::MelSpec;
    return {CohereAsrConfig::sampleRate,
            400,
            mel::hopLength,
            mel::nMels,
            mel::fMin,
            mel::fMax,
            mel::preemphasis,
            2.0f,
            0x1p-24f,
            1e-5f};
}

CohereMelSpectrogram::CohereMelSpectrogram(const Config& config) : config_(config) {
    requireMelSetting(config.sampleRate >= 1, "sampleRate", config.sampleRate);
    requireMelSetting(config.winLength >= 1 && config.winLength <= maxWindowLength, "winLength", config.winLength);
    requireMelSetting(config.hopLength >= 1, "hopLength", config.hopLength);
    requireMelSetting(config.nMels >= 1, "nMels", config.nMels);

    while (nFFT_ < config.winLength) nFFT_ *= 2;
    // At this point nFFT_ is the smallest power of two not below the window length, so 400 gives
    // 512. The Hann formula divides by length - 1, which makes the window symmetric.
    const int length = config.winLength;
    window_.assign(length, 0.0f);
    if (length >= 2)
        for (int n = 0; n < length; ++n)
            window_[n] = 0.5f * (1.0f - std::cos(twoPi * static_cast<float>(n) / static_cast<float>(length - 1)));
    // Centres the window in the FFT frame. For 400 in 512 the offset is 56, leaving 56 zeros on
    // each side.
    windowOffset_ = (nFFT_ - length) / 2;
    paddedWindow_.assign(nFFT_, 0.0f);
    std::copy(window_.begin(), window_.end(), paddedWindow_.begin() + windowOffset_);

    melFilter_ = slaneyFilterBank(config.sampleRate, nFFT_, config.nMels, config.fMin, config.fMax);
    // A band whose weights are all zero gets the empty range (bins, bins), so compute adds nothing
    // for it and its log value comes from the guard alone.
    for (const auto& row : melFilter_) {
        int first = 0;
        while (first < static_cast<int>(row.size()) && row[first] == 0.0f) ++first;
        int last = static_cast<int>(row.size());
        while (last > first && row[last - 1] == 0.0f) --last;
        bandBins_.emplace_back(first, last);
    }

    transform_ = std::make_unique<detail::RealTransform>(nFFT_);
    // A null plan means the FFT library could not plan this length. Construction fails here rather
    // than at the first compute call.
    if (transform_->plan == nullptr) throw CohereMelSpectrogramError("FFT setup failed for n=" + std::to_string(nFFT_));
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

int64_t CohereMelSpectrogram::validFrameCount(int64_t samples) const {
    // For example, 16000 samples at hop 160 give 100 valid frames, and negative counts give 0.
    return std::max<int64_t>(samples, 0) / config_.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const int64_t n = static_cast<int64_t>(audio.size());
    const int64_t hop = config_.hopLength;
    const int64_t pad = nFFT_ / 2;
    // The audio is padded by nFFT / 2 on each side, so frames = n / hop + 1. For example, 16000
    // samples give 101 frames, of which 100 are valid, and empty audio gives 1 frame with 0 valid.
    const int64_t frames = (n + 2 * pad - nFFT_) / hop + 1;
    const int bins = nFFT_ / 2 + 1;
    const int nMels = config_.nMels;

    // Pre-emphasised samples between zeros.
    std::vector<float> extended(static_cast<size_t>(n + 2 * pad), 0.0f);
    float* y = extended.data() + pad;
    // Each output sample is x[i] - preemph × x[i - 1], and the first sample is kept as it is. With
    // fewer than two samples there is nothing to subtract, so the input is copied unchanged.
    if (config_.preemph == 0.0f || n < 2) {
        std::copy(audio.begin(), audio.end(), y);
    } else {
        y[0] = audio[0];
        for (int64_t i = 1; i < n; ++i) y[i] = audio[i] - config_.preemph * audio[i - 1];
    }

    Output output{std::vector<std::vector<float>>(nMels, std::vector<float>(static_cast<size_t>(frames), 0.0f)),
                  static_cast<int>(validFrameCount(n))};
    // Each call transforms through arrays of its own, so calls may overlap.
    std::unique_ptr<float, decltype(&fftwf_free)> input(fftwf_alloc_real(nFFT_), &fftwf_free);
    std::unique_ptr<fftwf_complex, decltype(&fftwf_free)> spectrum(fftwf_alloc_complex(bins), &fftwf_free);
    // The FFT allocators return null on failure, and that is turned into the standard allocation
    // exception.
    if (!input || !spectrum) throw std::bad_alloc();
    std::vector<float> power(bins);
    // The common power-2 case uses |X|² directly and skips the pow(sqrt(…)) round trip.
    const bool squared = config_.magPower == 2.0f;
    const int64_t extendedLength = static_cast<int64_t>(extended.size());
    const int winLength = config_.winLength;

    for (int64_t t = 0; t < frames; ++t) {
        float* frame = input.get();
        std::fill(frame, frame + nFFT_, 0.0f);
        const int64_t start = t * hop + windowOffset_;
        // The read is clamped to what is left of the padded buffer, so the final frames never read
        // past its end.
        const int64_t available = std::clamp<int64_t>(extendedLength - start, 0, winLength);
        const float* source = extended.data() + start;
        float* target = frame + windowOffset_;
        for (int64_t j = 0; j < available; ++j) target[j] = source[j] * window_[j];
        fftwf_execute_dft_r2c(transform_->plan, frame, spectrum.get());
        const fftwf_complex* x = spectrum.get();
        for (int k = 0; k < bins; ++k) {
            const float magnitudeSquared = x[k][0] * x[k][0] + x[k][1] * x[k][1];
            power[k] = squared ? magnitudeSquared : std::pow(std::sqrt(magnitudeSquared), config_.magPower);
        }
        for (int m = 0; m < nMels; ++m) {
            const float* weights = melFilter_[m].data();
            float sum = 0.0f;
            for (int k = bandBins_[m].first; k < bandBins_[m].second; ++k) sum += weights[k] * power[k];
            // The guard keeps the logarithm finite on silent frames: ln(2^-24) ≈ -16.6 instead of
            // -inf.
            output.mel[m][t] = std::log(config_.logZeroGuard + sum);
        }
    }

    const int64_t valid = std::min<int64_t>(output.validFrames, frames);
    for (auto& band : output.mel) {
        // The unbiased deviation needs at least two frames. With zero or one valid frame the band
        // keeps its raw log values in the valid part.
        if (valid > 1) {
            const double mean = onnxgraph::vectorSum(band.data(), valid) / static_cast<double>(valid);
            const double squares = onnxgraph::vectorSquaredDeviations(band.data(), valid, mean);
            double deviation = std::sqrt(squares / static_cast<double>(valid - 1));
            // If the deviation is not finite, it is set to 0 so that the divisor falls back to
            // cmvnEpsilon alone.
            if (!std::isfinite(deviation)) deviation = 0;
            const float centre = static_cast<float>(mean);
            const float divisor = static_cast<float>(deviation) + config_.cmvnEpsilon;
            for (int64_t t = 0; t < valid; ++t) band[t] = (band[t] - centre) / divisor;
        }
        // Zeroes everything past the valid frames, including the extra frame that centre padding
        // adds. With 16000 samples, frame 100 is zeroed.
        std::fill(band.begin() + std::max<int64_t>(valid, 0), band.end(), 0.0f);
    }
    return output;
}

CohereMelSpectrogram::Fitted CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel, int validFrames,
                                                                 int fixedFrames) {
    // An empty input returns featureLength 0, and transcribeChunk rejects that as audio too short.
    if (mel.empty()) return {std::move(mel), 0};
    const int featureLength = std::min(validFrames, fixedFrames);
    const size_t fixed = static_cast<size_t>(std::max(fixedFrames, 0));
    // The frame count is read from the first band only. A negative fixedFrames resizes every band
    // to 0 frames.
    if (mel.front().size() != fixed)
        for (auto& band : mel) band.resize(fixed, 0.0f);
    return {std::move(mel), featureLength};
}

}  // namespace vokaline
