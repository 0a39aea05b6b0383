// Built with -ffp-contract=off: the window and the filter bank round every
// product and sum on its own, as the reference encoder was trained with.
#include "Vokaline/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"

#include "Platform/Concurrency/BlasThreads.h"
#include "Platform/ONNX/Detail/VectorMath.h"
#include "Vokaline/Shared/Detail/RealTransform.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace vokaline {

namespace {

// Builds the std::invalid_argument text from the setting and its rule, for example
// "StyleTTS2MelExtractor: nFFT must be positive".
void requireExtractorSetting(bool condition, const char* setting, const std::string& rule) {
    if (!condition) throw std::invalid_argument(std::string("StyleTTS2MelExtractor: ") + setting + " " + rule);
}

// Deleter for buffers from fftwf_alloc_real and fftwf_alloc_complex, which are released with
// fftwf_free.
struct FftwFree {
    void operator()(void* pointer) const { fftwf_free(pointer); }
};

}  // namespace

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT),
      winLength_(winLength),
      hopLength_(hopLength),
      nMels_(nMels),
      mean_(mean),
      std_(std),
      logEps_(logEpsilon) {
    requireExtractorSetting(nFFT > 0, "nFFT", "must be positive");
    requireExtractorSetting(winLength >= 0 && winLength <= nFFT, "winLength", "must lie in 0 ... nFFT");
    requireExtractorSetting(hopLength > 0, "hopLength", "must be positive");
    requireExtractorSetting(nMels >= 0, "nMels", "must not be negative");
    requireExtractorSetting(filterSampleRate > 0, "filterSampleRate", "must be positive");
    // The bins 0 … nFFT/2 of a real transform; nFFT 2048 gives 1025.
    nFreqBins_ = nFFT / 2 + 1;
    window_ = hannWindowPadded(winLength, nFFT);
    melFilterbankFlat_ =
        htkMelFilterbank(nMels, nFFT, filterSampleRate, 0.0f, static_cast<float>(filterSampleRate) * 0.5f);
    // Trims each filter row to its non-zero bins so the dot product in compute skips the zeros; an
    // all-zero row records first == last and yields 0.
    for (int m = 0; m < nMels; ++m) {
        const float* row = melFilterbankFlat_.data() + static_cast<size_t>(m) * nFreqBins_;
        int first = 0;
        while (first < nFreqBins_ && row[first] == 0.0f) ++first;
        int last = nFreqBins_;
        while (last > first && row[last - 1] == 0.0f) --last;
        bandBins_.emplace_back(first, last);
    }
    auto transform = std::make_unique<detail::RealTransform>(nFFT);
    // A transform is kept only when it has a plan; otherwise fftSetup_ stays null, compute skips
    // the spectrum, and every output value is log(logEpsilon) after normalisation.
    if (transform->plan) fftSetup_ = std::move(transform);
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
    // Zeros outside the window; a negative nFFT gives an empty vector rather than a negative size.
    std::vector<float> window(static_cast<size_t>(std::max(nFFT, 0)), 0.0f);
    // Centres the window: winLength 1200 in nFFT 2048 starts at offset 424, leaving 424 zeros on
    // each side.
    const int offset = (nFFT - winLength) / 2;
    const auto length = static_cast<float>(winLength);
    for (int i = 0; i < winLength; ++i)
        window[offset + i] = 0.5f * (1.0f - std::cos(static_cast<float>(i) * 6.283185f / length));
    return window;
}

std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, int sampleRate, float fMin,
                                                           float fMax) {
    const int nFreq = nFFT / 2 + 1;
    const float binWidth = static_cast<float>(sampleRate) / static_cast<float>(nFFT);
    // HTK mel = 2595 · log10(1 + f / 700), so fMin 0 gives mel 0.
    const float melMin = 2595.0f * std::log10(1.0f + fMin / 700.0f);
    const float melMax = 2595.0f * std::log10(1.0f + fMax / 700.0f);
    std::vector<float> hz(static_cast<size_t>(nMels) + 2);
    // nMels + 2 points spaced evenly in mel, converted back to Hz, give each triangle's left,
    // centre and right edge; with nMels 80 the step is (melMax − melMin) / 81.
    for (int i = 0; i < nMels + 2; ++i) {
        const float mel = melMin + (melMax - melMin) * (static_cast<float>(i) / static_cast<float>(nMels + 1));
        hz[i] = 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f);
    }
    std::vector<float> filterbank(static_cast<size_t>(nMels) * nFreq, 0.0f);
    for (int m = 0; m < nMels; ++m) {
        const float left = hz[m];
        const float centre = hz[m + 1];
        const float right = hz[m + 2];
        // The frequency of bin k is k · sampleRate / nFFT; its weight rises linearly to 1 at the
        // centre and falls to 0 at the right edge, and a side of zero width gives 0 instead of a
        // division by zero.
        for (int k = 0; k < nFreq; ++k) {
            const float f = static_cast<float>(k) * binWidth;
            float weight = 0.0f;
            if (f < left || f > right)
                weight = 0.0f;
            else if (f <= centre)
                weight = centre - left > 0.0f ? (f - left) / (centre - left) : 0.0f;
            else
                weight = right - centre > 0.0f ? (right - f) / (right - centre) : 0.0f;
            filterbank[static_cast<size_t>(m) * nFreq + k] = weight > 0.0f ? weight : 0.0f;
        }
    }
    return filterbank;
}

std::vector<float> StyleTTS2MelExtractor::reflectPad(std::span<const float> samples, int pad) {
    // A non-positive pad returns the samples copied unchanged.
    if (pad <= 0) return {samples.begin(), samples.end()};
    const auto n = static_cast<long>(samples.size());
    // No samples: the padded signal is 2 · pad zeros.
    if (n == 0) return std::vector<float>(2 * static_cast<size_t>(pad), 0.0f);
    std::vector<float> padded(static_cast<size_t>(n) + 2 * static_cast<size_t>(pad));
    // The left side mirrors around sample 0 without repeating it, with indexes clamped to n − 1;
    // samples a b c d with pad 2 give c b a b c d c b.
    for (long i = 0; i < pad; ++i) padded[i] = samples[std::min(n - 1, pad - i)];
    std::copy(samples.begin(), samples.end(), padded.begin() + pad);
    for (long m = 0; m < pad; ++m) padded[pad + n + m] = samples[std::max(n - 2 - m, 0L)];
    return padded;
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) const {
    // Padding by nFFT/2 centres frame j on sample j · hopLength of the recording.
    const std::vector<float> padded = reflectPad(audio, nFFT_ / 2);
    const auto length = static_cast<long>(padded.size());
    // Fewer padded samples than one transform give an empty result with 0 frames.
    if (length < nFFT_) return {};
    // For 24000 samples with nFFT 2048 and hop 300, there are 26048 padded samples, giving (26048
    // − 2048) / 300 + 1 = 81 frames.
    const long frames = (length - nFFT_) / hopLength_ + 1;
    Result result{std::vector<float>(static_cast<size_t>(frames) * nMels_, 0.0f), static_cast<int>(frames)};

    if (fftSetup_) {
        platform::keepBlasOnOneThread();
        std::vector<float> windowed(nFFT_);
        std::vector<float> power(nFreqBins_);
        // The scratch buffers belong to each call rather than to the object, so concurrent compute
        // calls share none of them.
        const std::unique_ptr<float, FftwFree> input(fftwf_alloc_real(nFFT_));
        const std::unique_ptr<fftwf_complex, FftwFree> spectrum(fftwf_alloc_complex(nFreqBins_));
        // fftwf_alloc_* returns null when allocation fails, and that is reported as
        // std::bad_alloc.
        if (!input || !spectrum) throw std::bad_alloc();
        for (long j = 0; j < frames; ++j) {
            const float* frame = padded.data() + j * hopLength_;
            for (int i = 0; i < nFFT_; ++i) windowed[i] = frame[i] * window_[i];
            // Fills power with the frame's nFreqBins power values, which the band sums below read.
            fftSetup_->power(windowed.data(), input.get(), spectrum.get(), power.data());
            for (int m = 0; m < nMels_; ++m) {
                const auto [first, last] = bandBins_[m];
                const float* row = melFilterbankFlat_.data() + static_cast<size_t>(m) * nFreqBins_;
                // Stored band-major; each value is the dot product of the band's non-zero weights
                // with the matching power bins.
                result.mel[static_cast<size_t>(m) * frames + j] =
                    last > first ? cblas_sdot(last - first, row + first, 1, power.data() + first, 1) : 0.0f;
            }
        }
    }
    float* values = result.mel.data();
    const auto count = static_cast<int64_t>(result.mel.size());
    // The floor added before the logarithm keeps silent bins (power 0) at log(logEpsilon) rather
    // than minus infinity; zeros from empty bands or a missing transform take the same value.
    for (int64_t i = 0; i < count; ++i) values[i] += logEps_;
    onnxgraph::vectorLog(values, values, count);
    // With mean −4 and std 4, a log value of −8 becomes −1.
    for (int64_t i = 0; i < count; ++i) values[i] = (values[i] - mean_) / std_;
    return result;
}

}  // namespace vokaline
