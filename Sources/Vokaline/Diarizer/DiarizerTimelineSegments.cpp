// Segment building: per-slot hysteresis over one batch of frame-major
// probabilities. The finalized pass keeps its per-slot state for the next
// batch; the tentative pass works on copies, so every chunk can replace the
// previous chunk's tentative segments completely.
#include "Vokaline/Diarizer/DiarizerTimeline.h"

#include <utility>

namespace vokaline {

void DiarizerTimeline::updateSegments(const std::vector<float>& predictions, bool isFinalized,
                                      bool addTrailingTentative, Segments& emittingFinalizedTo,
                                      Segments& emittingTentativeTo) {
    if (predictions.empty() && !addTrailingTentative) return;
    const int64_t numSpeakers = config_.numSpeakers;
    const int64_t frames = static_cast<int64_t>(predictions.size()) / numSpeakers;
    const int64_t firstFrame = finalizedCursorFrame_;
    const int64_t endOfBatch = firstFrame + frames;
    const int64_t onsetPad = config_.onsetPadFrames;
    const int64_t offsetPad = config_.offsetPadFrames;
    const int64_t minFramesOff = config_.minFramesOff;
    // The shortest padded length a run must reach to count.
    const int64_t shortest = onsetPad + offsetPad + config_.minFramesOn;
    // A pending segment ending before this can no longer be extended by a later run.
    const int64_t horizon = endOfBatch - minFramesOff - onsetPad - offsetPad;
    const float onsetThreshold = config_.onsetThreshold;
    const float offsetThreshold = config_.offsetThreshold;
    const auto evaluate = evaluationFunction(config_.activityType);

    for (int64_t slot = 0; slot < numSpeakers; ++slot) {
        SegmentScratch state = scratches_[static_cast<size_t>(slot)];
        const float* value = predictions.data() + slot;
        for (int64_t i = 0; i < frames; ++i, value += numSpeakers) {
            const int64_t frame = firstFrame + i;
            const float p = *value;
            if (!state.speaking) {
                if (!(p > onsetThreshold)) continue;  // NaN never starts a run
                state.unmergedStartFrame = frame - onsetPad;
                state.unmergedActivitySum = evaluate(p);
                state.unmergedActiveFrameCount = 1;
                state.speaking = true;
                if (!state.hasSegment) {
                    state.startFrame = state.unmergedStartFrame;
                } else if (state.endFrame + minFramesOff >= state.unmergedStartFrame) {
                    state.hasSegment = false;  // bridged: the run continues the pending segment
                } else {
                    emitSegment(slot, state, isFinalized, emittingFinalizedTo, emittingTentativeTo);
                    state.startFrame = state.unmergedStartFrame;
                    state.activitySum = 0;
                    state.activeFrameCount = 0;
                    state.hasSegment = false;
                }
            } else if (p >= offsetThreshold) {
                state.unmergedActiveFrameCount += 1;
                state.unmergedActivitySum += evaluate(p);
            } else {  // below the offset threshold, or NaN
                state.speaking = false;
                if (frame + offsetPad >= state.unmergedStartFrame + shortest) {
                    state.activeFrameCount += state.unmergedActiveFrameCount;
                    state.activitySum += state.unmergedActivitySum;
                    state.endFrame = frame + offsetPad;
                    state.hasSegment = true;
                } else {
                    // Too short: back to the pending segment the run re-opened, if any.
                    state.hasSegment = state.endFrame >= state.startFrame + shortest;
                }
            }
        }

        if (isFinalized) {
            if (state.hasSegment && state.endFrame < horizon) {
                emitSegment(slot, state, true, emittingFinalizedTo, emittingTentativeTo);
                state.hasSegment = false;
                state.activitySum = 0;
                state.activeFrameCount = 0;
            }
            scratches_[static_cast<size_t>(slot)] = state;
        } else if (state.hasSegment) {
            emitSegment(slot, state, false, emittingFinalizedTo, emittingTentativeTo);
        } else if (state.speaking && addTrailingTentative) {
            // The open run as if it stopped right after the batch.
            const int64_t trailingEnd = endOfBatch + offsetPad;
            if (trailingEnd < state.startFrame + shortest) continue;
            if (trailingEnd >= state.unmergedStartFrame + shortest) {
                state.activeFrameCount += state.unmergedActiveFrameCount;
                state.activitySum += state.unmergedActivitySum;
                state.endFrame = trailingEnd;
            }
            emitSegment(slot, state, false, emittingFinalizedTo, emittingTentativeTo);
        }
    }
}

void DiarizerTimeline::emitSegment(int64_t slot, const SegmentScratch& scratch, bool finalized,
                                   Segments& emittingFinalizedTo, Segments& emittingTentativeTo) {
    const float activity =
        scratch.activeFrameCount >= 1 ? scratch.activitySum / static_cast<float>(scratch.activeFrameCount) : 0.0f;
    DiarizerSegment segment(slot, scratch.startFrame, scratch.endFrame, finalized, config_.frameDurationSeconds,
                            activity);
    if (config_.storeSegments) {
        auto& speaker = speakers_[slot];
        if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(platform::UUID::random(), slot);
        if (finalized) {
            speaker->appendFinalized(segment);
        } else {
            speaker->appendTentative(segment);
        }
    }
    (finalized ? emittingFinalizedTo : emittingTentativeTo).push_back(std::move(segment));
}

}  // namespace vokaline
