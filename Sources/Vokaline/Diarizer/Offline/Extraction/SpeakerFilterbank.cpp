/*
 * Turns 16 kHz samples into a mean-normalised log-mel filterbank. Each frame is scaled,
 * mean-removed, pre-emphasised and windowed in place in a scratch buffer, and FrameBandEnergies
 * then turns it into band energies, which are floored and stored. The log of all stored values is
 * taken in one pass at the end, and then each band's mean is subtracted. The window and mel bands
 * are shared by every call and built during the first one.
 */
#include "Vokaline/Diarizer/Offline/Extraction/SpeakerFilterbank.h"

#include "Platform/ONNX/Detail/VectorMath.h"
#include "Vokaline/Shared/Detail/FrameBandEnergies.h"
#include "Vokaline/Shared/Detail/MelBankShapes.h"
#include "Vokaline/Shared/Detail/SpectralWindows.h"

#include <algorithm>
#include <limits>

namespace vokaline {

namespace {

constexpr int filterbankTransformLength = 512;
constexpr double filterbankSampleScale = 32768.0;
constexpr double filterbankPreemphasis = 0.97;
constexpr double filterbankLowHz = 20.0;
// Energies are floored before the log, so a silent band gives a finite value instead of minus
// infinity.
constexpr double filterbankEnergyFloor = std::numeric_limits<float>::epsilon();

// The window and the band energies: made once, only read after.
struct FilterbankSetup {
    std::vector<double> window = detail::symmetricCosineWindow(SpeakerFilterbank::frameLength, 0.54);
    detail::FrameBandEnergies bandEnergies{
        filterbankTransformLength, detail::logarithmicMelBands(filterbankTransformLength, SpeakerFilterbank::bandCount,
                                                               SpeakerFilterbank::sampleRate, filterbankLowHz,
                                                               SpeakerFilterbank::sampleRate / 2.0)};
};

const FilterbankSetup& filterbankSetup() {
    // A function-local static is built on the first call only, even when several threads make that
    // call at once, and it is only read afterwards.
    static const FilterbankSetup setup;
    return setup;
}

}  // namespace

SpeakerFilterbank computeSpeakerFilterbank(std::span<const float> samples) {
    const FilterbankSetup& setup = filterbankSetup();
    constexpr int bands = SpeakerFilterbank::bandCount;
    constexpr int length = SpeakerFilterbank::frameLength;

    SpeakerFilterbank filterbank;
    const int64_t count = static_cast<int64_t>(samples.size());
    // Under 400 samples the result is empty, with frameCount 0, which also keeps the mean division
    // below from dividing by zero.
    if (count < length) return filterbank;
    // E.g. 16000 samples give 1 + 15600 / 160 = 1 + 97 = 98 frames; the last 80 samples fall in no
    // frame.
    filterbank.frameCount = 1 + (count - length) / SpeakerFilterbank::frameShift;
    filterbank.values.resize(static_cast<size_t>(filterbank.frameCount * bands));

    // Each call has its own Work, so concurrent calls never share scratch space.
    detail::FrameBandEnergies::Work work(setup.bandEnergies);
    double* frame = work.frame.data();  // its tail past the window stays zero
    for (int64_t t = 0; t < filterbank.frameCount; ++t) {
        const float* source = samples.data() + t * SpeakerFilterbank::frameShift;
        double sum = 0;
        for (int j = 0; j < length; ++j) sum += frame[j] = source[j] * filterbankSampleScale;
        const double mean = sum / length;
        // Pre-emphasis from the end, each sample against its unchanged predecessor.
        double next = frame[length - 1] - mean;
        // Walking forward would read a predecessor that was already emphasised. Going backward,
        // with the raw predecessor value carried in `next`, avoids a second buffer.
        for (int j = length - 1; j > 0; --j) {
            const double previous = frame[j - 1] - mean;
            frame[j] = (next - filterbankPreemphasis * previous) * setup.window[j];
            next = previous;
        }
        // The first sample has no predecessor, so it is emphasised against itself, leaving 0.03 of
        // its centred value before windowing.
        frame[0] = (next - filterbankPreemphasis * next) * setup.window[0];
        setup.bandEnergies(work);
        float* row = filterbank.values.data() + t * bands;
        for (int b = 0; b < bands; ++b) row[b] = static_cast<float>(std::max(work.energies[b], filterbankEnergyFloor));
    }
    // All frames are logged at once, in place, after flooring.
    onnxgraph::vectorLog(filterbank.values.data(), filterbank.values.data(),
                         static_cast<int64_t>(filterbank.values.size()));

    // Each band's mean over the utterance, taken in double, subtracted.
    std::vector<double> means(bands, 0.0);
    for (int64_t t = 0; t < filterbank.frameCount; ++t)
        for (int b = 0; b < bands; ++b) means[b] += filterbank.values[t * bands + b];
    // frameCount is at least 1 here, so the division is defined.
    for (double& mean : means) mean /= static_cast<double>(filterbank.frameCount);
    for (int64_t t = 0; t < filterbank.frameCount; ++t)
        for (int b = 0; b < bands; ++b) {
            float& value = filterbank.values[t * bands + b];
            value = static_cast<float>(value - means[b]);
        }
    return filterbank;
}

}  // namespace vokaline
