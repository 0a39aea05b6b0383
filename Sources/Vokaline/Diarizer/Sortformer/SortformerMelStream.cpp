/*
 * Turns audio that arrives in pieces into the front end's center-mode mel frames. append
 * pre-emphasises each sample into a history buffer and emits every frame whose window is now
 * complete. finish pads the tail with nFFT ÷ 2 zeros, emits the rest and resets. Frames come from
 * the front end in prePadded mode, and each frame's hop is dropped from the history's front.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerMelStream.h"

#include <algorithm>

namespace vokaline {

namespace {

constexpr int fftSize = 512;
// Samples pre-emphasised per front-end call: the call's own copies stay small
// enough to be reused from the heap instead of mapped afresh.
constexpr int64_t framesPerBlock = 128;

}  // namespace

SortformerMelStream::SortformerMelStream(const SortformerConfig& config)
    : hop_(config.melStride),
      nFFT_(fftSize),
      melFeatures_(config.melFeatures),
      preemphasis_(0.97f),
      frontEnd_(config.sampleRate, config.melFeatures, fftSize, config.melStride, config.melWindow, 0.0f) {
    reset();
}

void SortformerMelStream::reset() {
    // Half a window of zeros comes before the first sample, so frame 0 is centred on sample 0.
    history_.assign(static_cast<size_t>(nFFT_ / 2), 0.0f);
    lastSample_ = 0;
    framesComputed_ = 0;
    samplesReceived_ = 0;
}

int64_t SortformerMelStream::append(std::span<const float> samples, std::vector<float>& frames) {
    int64_t added = 0;
    const float factor = -preemphasis_;
    const size_t block = static_cast<size_t>(framesPerBlock * hop_);
    for (size_t position = 0; position < samples.size();) {
        const size_t take = std::min(block, samples.size() - position);
        for (const float sample : samples.subspan(position, take)) {
            // As the front end's own pre-emphasis computes it.
            history_.push_back(lastSample_ * factor + sample);
            lastSample_ = sample;
        }
        position += take;
        samplesReceived_ += static_cast<int64_t>(take);
        const int64_t available = static_cast<int64_t>(history_.size());
        // Counts the frames whose nFFT window fits in the history. For example, 700 samples held
        // with nFFT 512 and a hop of 160 give (700 − 512) ÷ 160 + 1 = 2.
        if (available >= nFFT_) added += computeFrames((available - nFFT_) / hop_ + 1, frames);
    }
    return added;
}

int64_t SortformerMelStream::finish(std::vector<float>& frames) {
    // Ending an empty stream adds nothing and leaves the history untouched.
    if (samplesReceived_ == 0) return 0;
    const int64_t total = finishedFrameCount(samplesReceived_);
    // The trailing zeros come after the pre-emphasised samples, like the center mode's end
    // padding.
    history_.resize(history_.size() + static_cast<size_t>(nFFT_ / 2), 0.0f);
    const int64_t added = total > framesComputed_ ? computeFrames(total - framesComputed_, frames) : 0;
    reset();
    return added;
}

int64_t SortformerMelStream::finishedFrameCount(int64_t samples) const {
    if (samples <= 0) return 0;
    // The center mode's count: windows lying wholly inside the padded stream.
    const int64_t window = static_cast<int64_t>(frontEnd_.getHannWindow().size());
    return (samples + nFFT_ - window) / hop_ + 1;
}

int64_t SortformerMelStream::computeFrames(int64_t count, std::vector<float>& frames) {
    const auto result = frontEnd_.computeFlatTransposed(history_, 0, AudioMelSpectrogram::PaddingMode::prePadded,
                                                        static_cast<int>(count));
    const size_t values = static_cast<size_t>(count) * static_cast<size_t>(melFeatures_);
    frames.insert(frames.end(), result.mel.begin(), result.mel.begin() + static_cast<std::ptrdiff_t>(values));
    // Drops count hops from the front, so the history again starts nFFT ÷ 2 before the next
    // frame's centre. The min keeps the erase inside the history for the final frames.
    const size_t consumed = std::min(history_.size(), static_cast<size_t>(count * hop_));
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(consumed));
    framesComputed_ += count;
    return count;
}

}  // namespace vokaline
