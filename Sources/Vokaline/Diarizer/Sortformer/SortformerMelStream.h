#pragma once

#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"
#include "Vokaline/Shared/AudioMelSpectrogram.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vokaline {

// The Sortformer mel frames of one stream, computed as its audio arrives and
// laid on the grid of the whole stream: frame t is centred on sample
// hop × t, with the center mode's zeros before the first sample, and is
// computed once, as soon as the stream holds every sample of its nFFT-sample
// frame. finish() pads the end as the center mode does, so a stream of n
// samples ends with the (n + 112) ÷ 160 + 1 frames the front end gives for the
// whole recording at once, whatever the pieces it arrived in.
//
// Only the history the next frame needs is kept: fewer than nFFT samples,
// already pre-emphasised, and the last raw sample for the pre-emphasis of the
// next one. One instance serves one caller at a time.
class SortformerMelStream {
public:
    explicit SortformerMelStream(const SortformerConfig& config);

    // Appends mono samples at the model's rate and adds every frame now
    // complete to `frames` (frame-major, melFeatures values per frame).
    // Returns the number of frames added.
    int64_t append(std::span<const float> samples, std::vector<float>& frames);

    // Ends the stream: pads its end with zeros after the pre-emphasis and adds
    // the remaining frames. A stream without samples has none.
    int64_t finish(std::vector<float>& frames);

    // Forgets the stream: no history, carry sample 0, no frames.
    void reset();

    // The frames a finished stream of `samples` samples has in all.
    int64_t finishedFrameCount(int64_t samples) const;

    int64_t framesComputed() const { return framesComputed_; }
    int64_t samplesReceived() const { return samplesReceived_; }
    size_t historySize() const { return history_.size(); }

private:
    int64_t computeFrames(int64_t count, std::vector<float>& frames);

    int hop_;
    int nFFT_;
    int melFeatures_;
    float preemphasis_;
    // The front end without its own pre-emphasis: the history arrives already
    // pre-emphasised, so padding can follow it as the center mode pads.
    AudioMelSpectrogram frontEnd_;
    std::vector<float> history_;  // pre-emphasised samples from nFFT ÷ 2 before the next frame's centre
    float lastSample_ = 0;        // the last raw sample received
    int64_t framesComputed_ = 0;
    int64_t samplesReceived_ = 0;
};

}  // namespace vokaline
