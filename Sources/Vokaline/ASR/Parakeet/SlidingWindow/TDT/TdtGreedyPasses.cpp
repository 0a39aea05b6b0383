/*
 * Greedy decoding of one TDT window. tdtStartFrame picks the first frame. runTdtGreedyPasses then
 * asks the step source for joint answers frame by frame, skips over blanks by their durations, and
 * caps symbols per frame and tokens per window. For a last window, a tail search probes frames
 * near the end until enough blanks come in a row. Each joint call follows a prepare with the last
 * token, and emit follows every accepted token, recorded or not.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtGreedyPasses.h"

#include "Vokaline/Shared/Cancellation.h"

#include <algorithm>

namespace vokaline {

int tdtStartFrame(const TdtWindow& window, const TdtDecoderState& state) {
    if (window.initialTimeIndexOverride) return *window.initialTimeIndexOverride;
    if (state.timeJump) {
        const int jump = *state.timeJump;
        // A zero jump with no context adjustment starts 25 frames in. Otherwise the start is the
        // jump shifted by the adjustment, never below 0; for example, jump 3 with adjustment -5
        // gives 0.
        return jump == 0 && window.contextFrameAdjustment == 0 ? 25 : std::max(0, jump + window.contextFrameAdjustment);
    }
    return window.contextFrameAdjustment;
}

int runTdtGreedyPasses(const TdtConfig& tdt, const TdtWindow& window, int start, int length, int64_t viewCount,
                       TdtStepSource& source, TdtHypothesis& hypothesis, const std::stop_token& stop) {
    const int blank = tdt.blankId;
    const int lastFrame = length - 1;
    int t = start;
    // safe is the frame handed to the joint: t clamped to the last frame, since durations can
    // carry t past it.
    int safe = std::min(t, lastFrame);
    const auto record = [&](int label, int globalFrame, float score, int duration) {
        // Tokens before the emit-after frame are left out of the hypothesis, yet they still reach
        // emit and count toward maxTokensPerChunk.
        if (window.emitTokensAfterGlobalFrame && globalFrame < *window.emitTokensAfterGlobalFrame) return;
        hypothesis.ySequence.push_back(label);
        hypothesis.timestamps.push_back(globalFrame);
        hypothesis.tokenConfidences.push_back(score);
        hypothesis.tokenDurations.push_back(duration);
        hypothesis.score += score;
    };
    const auto emit = [&](int label) {
        hypothesis.lastToken = label;
        source.emit(label);
    };

    int tokensEmitted = 0;
    int lastEmissionFrame = -1;
    int emissionsAtFrame = 0;
    while (t < length) {
        throwIfCancelled(stop);
        source.prepare(hypothesis.lastToken.value_or(blank));
        TdtStep step = source.joint(safe, false);
        // Blank durations of 0 or 1 become 1, so a blank always advances. A token with duration 0
        // stays on its frame unless that frame has already emitted, in which case it steps one
        // frame.
        if (step.label == blank && step.duration <= 1 && step.duration >= 0)
            step.duration = 1;
        else if (step.label != blank && step.duration == 0)
            step.duration = t == lastEmissionFrame && emissionsAtFrame > 0 ? 1 : 0;
        int labelFrame = t;
        t += step.duration;
        safe = std::min(t, lastFrame);

        // Consecutive blanks are run through without calling prepare, so the prediction network is
        // never fed a blank. labelFrame tracks the frame each answer came from.
        while (step.label == blank && t < length) {
            throwIfCancelled(stop);
            labelFrame = t;
            step = source.joint(safe, false);
            if (step.label == blank && step.duration <= 1 && step.duration >= 0) step.duration = 1;
            t += step.duration;
            safe = std::min(t, lastFrame);
        }
        // Only running off the window reaches this, because the inner loop leaves a blank only
        // when t reaches length; the outer condition then ends the pass.
        if (t >= length || step.label == blank) continue;

        // The count is checked before recording, so no more than maxTokensPerChunk tokens are ever
        // recorded or emitted.
        if (++tokensEmitted > tdt.maxTokensPerChunk) break;
        record(step.label, labelFrame + window.globalFrameOffset, step.score, step.duration);
        emit(step.label);

        bool forceAdvance = false;
        // Example with maxSymbolsPerStep 2 and two duration-0 tokens at frame 7: the second is
        // bumped to duration 1, counts as the second emission at frame 7, and the forced step
        // takes t to 9. With a maximum of 1 or less, every token forces the advance.
        if (labelFrame == lastEmissionFrame) {
            forceAdvance = ++emissionsAtFrame >= tdt.maxSymbolsPerStep;
        } else if (tdt.maxSymbolsPerStep <= 1) {
            forceAdvance = true;
        } else {
            emissionsAtFrame = 1;
            lastEmissionFrame = labelFrame;
        }
        if (forceAdvance) {
            // The forced step is clamped to lastFrame, not length, so t stays inside the window.
            // The counters restart for the next frame.
            t = std::min(t + 1, lastFrame);
            safe = t;
            emissionsAtFrame = 0;
            lastEmissionFrame = -1;
        }
    }

    // The tail search runs only for a last window: at most maxSymbolsPerStep joint calls, stopping
    // early after consecutiveBlankLimit blanks in a row.
    if (window.isLastChunk && tdt.maxSymbolsPerStep >= 1) {
        int tailToken = hypothesis.lastToken.value_or(blank);
        int tailFrame = t;
        int blanks = 0;
        const int64_t lastViewFrame = viewCount - 1;
        for (int step = 0; step < tdt.maxSymbolsPerStep && blanks < tdt.consecutiveBlankLimit; ++step) {
            throwIfCancelled(stop);
            source.prepare(tailToken);
            // Each step probes a candidate by step index mod 3: the advancing tail frame, then the
            // last frame, then the one before it, each clamped to the readable view.
            const int64_t candidates[3] = {std::min<int64_t>(lastViewFrame, tailFrame),
                                           std::min<int64_t>(lastViewFrame, lastFrame),
                                           std::min<int64_t>(lastViewFrame, std::max(length - 2, 0))};
            TdtStep found = source.joint(candidates[step % 3], true);
            if (found.label == blank) {
                ++blanks;
            } else {
                // Tail tokens are stamped at the tail frame, clamped to the last frame, plus the
                // window's global offset.
                record(found.label, std::min(tailFrame, lastFrame) + window.globalFrameOffset, found.score,
                       found.duration);
                tailToken = found.label;
                emit(found.label);
                blanks = 0;
            }
            // A duration below 1 is raised to 1, so the tail frame always moves; it is capped at
            // length.
            if (found.duration < 1) found.duration = 1;
            tailFrame = std::min(tailFrame + found.duration, length);
        }
    }
    // The tail search never moves t, so the caller gets the frame where the main pass stopped.
    return t;
}

}  // namespace vokaline
