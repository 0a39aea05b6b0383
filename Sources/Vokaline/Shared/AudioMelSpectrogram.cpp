/*
 * Computes log-mel spectrograms. The constructor derives the Hann window and a mel filterbank on a
 * piecewise linear/log mel scale. It packs each band's span of non-zero bins and their weights
 * into one array, and builds a transform plan when the length is supported. computeFlat and
 * computeFlatTransposed both run computeFlatPath: it pre-emphasises and windows each frame into
 * frame_, gets the frame's power into powerSpec_ through computeFramePower, sums the packed band
 * weights and takes the logs in bulk at the end. The shared scratch arrays make these calls usable
 * by one caller at a time. compute is a separate const path with its own buffers, full filterbank
 * rows and no padding or pre-emphasis.
 */
#include "Vokaline/Shared/AudioMelSpectrogram.h"

#include "Platform/ONNX/Detail/VectorMath.h"
#include "Vokaline/Shared/Detail/RealTransform.h"

#include <algorithm>
#include <cmath>

namespace vokaline {

namespace {

// The scale is linear below breakFrequency and logarithmic above it. breakMel is breakFrequency /
// hzPerMel, so the two pieces meet at the break.
constexpr float breakFrequency = 1000.0f;
constexpr float hzPerMel = 66.666664f;
constexpr float logStep = 0.068751775f;
constexpr float breakMel = 15.000001f;

}  // namespace

// melFilterbank_ reads fMin_ and fMax_, which are declared before it and so are already set. padTo
// is raised to at least 1 because it is later used as a divisor.
AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      fMax_(static_cast<float>(sampleRate) / 2.0f),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      nMels_(nMels),
      padTo_(std::max(padTo, 1)),
      windowPeriodic_(windowPeriodic),
      hannWindow_(createHannWindow(winLength, windowPeriodic)),
      melFilterbank_(createMelFilterbank(nFFT, nMels, sampleRate, fMin_, fMax_)),
      powerSpec_(nFFT / 2 + 1, 0.0f),
      frame_(nFFT, 0.0f) {
    // Each band keeps only the span from its first to one past its last non-zero bin. A row that
    // is entirely zero gets the empty span (bins, bins) and adds no weights.
    const int bins = nFFT / 2 + 1;
    for (const std::vector<float>& row : melFilterbank_) {
        int first = 0;
        while (first < bins && row[first] == 0.0f) ++first;
        int last = bins;
        while (last > first && row[last - 1] == 0.0f) --last;
        bandBins_.emplace_back(first, last);
        bandWeightStarts_.push_back(bandWeights_.size());
        // bandWeightStarts_ records where this band's weights begin in the packed array.
        bandWeights_.insert(bandWeights_.end(), row.begin() + first, row.begin() + last);
    }
    // Without a plan, fftSetup_ stays null and every frame's power is zero, so each mel value
    // becomes the floor.
    if (isSupportedTransformLength(nFFT)) fftSetup_ = std::make_unique<detail::RealTransform>(nFFT);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

// The length must be f·2^n with n ≥ 3 and f in {1, 3, 5, 15}. For example, 512 = 2^9 and 480 =
// 15·2^5 pass, while 400 = 25·2^4 and 12 = 3·2^2 fail.
bool AudioMelSpectrogram::isSupportedTransformLength(int length) {
    if (length < 8) return false;
    int n = 0;
    while (length % 2 == 0) {
        length /= 2;
        ++n;
    }
    return n >= 3 && (length == 1 || length == 3 || length == 5 || length == 15);
}

// A periodic window divides by length. A symmetric one divides by length−1, so it falls back to
// near zero at its last sample as well as its first.
std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    std::vector<float> window(std::max(length, 0));
    const float denominator = static_cast<float>(periodic ? length : length - 1);
    for (int n = 0; n < length; ++n)
        window[n] = 0.5f * (1.0f - std::cos((static_cast<float>(n) * 6.283185f) / denominator));
    return window;
}

// For example, 500 Hz gives 500 / 66.666664 = 7.5 mel. 2000 Hz gives 15.000001 + ln 2 /
// 0.068751775, about 25.08 mel.
float AudioMelSpectrogram::hzToMel(float frequency) {
    if (frequency < breakFrequency) return frequency / hzPerMel;
    return breakMel + std::log(frequency / breakFrequency) / logStep;
}

float AudioMelSpectrogram::melToHz(float mel) {
    if (mel >= breakMel) return breakFrequency * std::exp((mel - breakMel) * logStep);
    return mel * hzPerMel;
}

// Builds nMels+2 edges spaced evenly in mel from fMin to fMax. Band b is a triangle rising from
// edge b to edge b+1 and falling to edge b+2, with peak 2/(right−left), so wider bands get lower
// peaks. Bin k lies at k·sampleRate/nFFT; at 16000 Hz and 512 points that is 31.25 Hz per bin.
std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                         float fMin, float fMax) {
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    std::vector<float> hz(nMels + 2);
    for (int i = 0; i < nMels + 2; ++i)
        hz[i] = melToHz(melMin + (static_cast<float>(i) * (melMax - melMin)) / static_cast<float>(nMels + 1));

    const int bins = nFFT / 2 + 1;
    std::vector<float> binFrequency(bins);
    for (int k = 0; k < bins; ++k)
        binFrequency[k] = (static_cast<float>(sampleRate) * static_cast<float>(k)) / static_cast<float>(nFFT);

    std::vector<std::vector<float>> filterbank(nMels, std::vector<float>(bins, 0.0f));
    for (int b = 0; b < nMels; ++b) {
        const float left = hz[b];
        const float centre = hz[b + 1];
        const float right = hz[b + 2];
        const float scale = 2.0f / (right - left);
        for (int k = 0; k < bins; ++k) {
            const float f = binFrequency[k];
            if (left <= f && f < centre)
                filterbank[b][k] = (scale * (f - left)) / (centre - left);
            else if (centre <= f && f <= right)
                filterbank[b][k] = (scale * (right - f)) / (right - centre);
        }
    }
    return filterbank;
}

// Additive mode adds the floor to every value, while clamped mode only raises values at or below
// it. Either way, non-negative power sums give a positive logarithm argument.
float AudioMelSpectrogram::flooredOf(float value) const {
    if (logFloorMode_ == LogFloorMode::additive) return value + logFloor_;
    return value <= logFloor_ ? logFloor_ : value;
}

float AudioMelSpectrogram::logOf(float value) const { return std::log(flooredOf(value)); }

// The output is zeroed rather than left alone so that a missing plan cannot leak the previous
// frame's power.
void AudioMelSpectrogram::computeFramePower() {
    if (!fftSetup_) {
        std::fill(powerSpec_.begin(), powerSpec_.end(), 0.0f);
        return;
    }
    fftSetup_->power(frame_.data(), fftSetup_->input, fftSetup_->output, powerSpec_.data());
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount) {
    return computeFlatPath(audio, lastAudioSample, paddingMode, expectedFrameCount, true, Layout::timeMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    return computeFlatPath(audio, lastAudioSample, PaddingMode::center, std::nullopt, false, Layout::bandMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatPath(std::span<const float> audio,
                                                                     float lastAudioSample, PaddingMode paddingMode,
                                                                     std::optional<int> expectedFrameCount,
                                                                     bool skipZeroPreemphasis, Layout layout) {
    // With centre padding, p = nFFT/2 on each side. For example, 16000 samples, nFFT 512, window
    // 400 and hop 160 give (16000+512−400)/160+1 = 101 frames. Pre-padded input counts only whole
    // nFFT spans and never goes below 0.
    const long c = static_cast<long>(audio.size());
    const long p = paddingMode == PaddingMode::center ? nFFT_ / 2 : 0;
    long frames = paddingMode == PaddingMode::center ? (c + 2 * p - winLength_) / hopLength_ + 1
                                                     : std::max(0L, (c - nFFT_) / hopLength_ + 1);
    // A forced frame count replaces the computed one. Frames reaching past the audio then read
    // padValue_.
    if (expectedFrameCount) frames = *expectedFrameCount;
    // Empty audio or no frames yields a single zero row of nMels values, with melLength 0 and
    // numFrames 1.
    if (frames < 1 || audio.empty()) return {std::vector<float>(nMels_, 0.0f), 0, 1};

    // Rounds up to a multiple of padTo, so 101 frames with padTo 8 become 104. The extra frames
    // stay zero because the logarithms below cover only `frames`.
    const long numFrames = ((frames + padTo_ - 1) / padTo_) * padTo_;
    FlatResult result{std::vector<float>(static_cast<size_t>(numFrames) * nMels_, 0.0f), static_cast<int>(frames),
                      static_cast<int>(numFrames)};

    // Sample i of the padded, pre-emphasised signal, read straight from the
    // audio: padding outside it, the first sample against the previous call's last.
    const bool plain = skipZeroPreemphasis && preemph_ == 0.0f;
    const float factor = -preemph_;
    const float* x = audio.data();
    const auto emphasised = [&](long i) -> float {
        if (i < 0 || i >= c) return padValue_;
        if (plain) return x[i];
        // The first sample is emphasised against lastAudioSample, so consecutive chunks continue
        // the filter across the boundary.
        return i == 0 ? x[0] - preemph_ * lastAudioSample : x[i - 1] * factor + x[i];
    };

    // Centres the window inside the transform buffer: (512−400)/2 = 56.
    const long offset = (nFFT_ - winLength_) / 2;
    const float* window = hannWindow_.data();
    // Outside the window the frame stays zero.
    std::fill(frame_.begin(), frame_.end(), 0.0f);
    float* windowed = frame_.data() + offset;
    for (long t = 0; t < frames; ++t) {
        // The window's first sample, as an index into the audio.
        const long first = t * hopLength_ + offset - p;
        if (first >= 1 && first + winLength_ <= c) {
            if (plain) {
                for (long j = 0; j < winLength_; ++j) windowed[j] = x[first + j] * window[j];
            } else {
                for (long j = 0; j < winLength_; ++j)
                    windowed[j] = (x[first + j - 1] * factor + x[first + j]) * window[j];
            }
        } else {
            for (long j = 0; j < winLength_; ++j) windowed[j] = emphasised(first + j) * window[j];
        }
        computeFramePower();
        for (int b = 0; b < nMels_; ++b) {
            const auto [firstBin, lastBin] = bandBins_[b];
            // The pointer is shifted back by firstBin so that weights[k] can be indexed by bin
            // number k.
            const float* weights = bandWeights_.data() + bandWeightStarts_[b] - firstBin;
            float sum = 0;
            for (int k = firstBin; k < lastBin; ++k) sum += weights[k] * powerSpec_[k];
            // Time-major puts frame t in row t. Band-major puts band b in a row of numFrames
            // values, so padded columns sit at each row's end.
            const size_t index = layout == Layout::timeMajor ? static_cast<size_t>(t) * nMels_ + b
                                                             : static_cast<size_t>(b) * numFrames + t;
            // Only the floor is applied here; the logarithm comes after the loop.
            result.mel[index] = flooredOf(sum);
        }
    }
    // The logarithms a vector at a time, over the frames computed.
    if (layout == Layout::timeMajor) {
        onnxgraph::vectorLog(result.mel.data(), result.mel.data(), frames * nMels_);
    } else {
        for (int b = 0; b < nMels_; ++b) {
            float* row = result.mel.data() + static_cast<size_t>(b) * numFrames;
            // Each band row is logged only over its first `frames` values, so the padding columns
            // keep their zeros.
            onnxgraph::vectorLog(row, row, frames);
        }
    }
    return result;
}

// The frame count truncates toward zero, so audio of 241 to 399 samples still yields one frame,
// zero-filled past the audio. At 240 samples or fewer the result is empty.
AudioMelSpectrogram::Result AudioMelSpectrogram::compute(std::span<const float> audio) const {
    const long c = static_cast<long>(audio.size());
    const long frames = (c - winLength_) / hopLength_ + 1;
    if (frames <= 0) return {};

    const int bins = nFFT_ / 2 + 1;
    std::vector<std::vector<float>> rows(nMels_, std::vector<float>(frames, 0.0f));
    std::vector<float> buffer(nFFT_);
    std::vector<float> power(bins, 0.0f);
    // Uses its own transform buffers instead of the instance's, so this path leaves the shared
    // scratch untouched and can be const.
    float* realIn = fftSetup_ ? fftwf_alloc_real(nFFT_) : nullptr;
    fftwf_complex* spectrum = fftSetup_ ? fftwf_alloc_complex(bins) : nullptr;
    for (long t = 0; t < frames; ++t) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        // The window starts at buffer index 0 rather than being centred, and stops at the end of
        // the audio.
        for (long j = 0; j < winLength_ && t * hopLength_ + j < c; ++j)
            buffer[j] = audio[t * hopLength_ + j] * hannWindow_[j];
        if (fftSetup_) fftSetup_->power(buffer.data(), realIn, spectrum, power.data());
        for (int b = 0; b < nMels_; ++b) {
            float sum = 0;
            // Sums over every bin of the full filterbank row, not the packed non-zero spans.
            for (int k = 0; k < bins; ++k) sum += melFilterbank_[b][k] * power[k];
            rows[b][t] = logOf(sum);
        }
    }
    fftwf_free(realIn);
    fftwf_free(spectrum);
    return {{std::move(rows)}, static_cast<int>(frames)};
}

}  // namespace vokaline
