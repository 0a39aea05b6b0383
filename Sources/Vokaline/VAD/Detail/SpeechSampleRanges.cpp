/*
 * Turns one speech probability per 4096-sample window into sample ranges of speech, then pads
 * them. SpeechTracker is fed every window in order. It keeps the open speech's start, the current
 * pause's start (tempEnd_) with its lowest probability, and the pauses long enough to split at. A
 * pause of minSilence_ closes the speech, and running past maxSpeech_ cuts it at a chosen pause.
 * finish closes speech still open at the end and hands over the ranges; padSpeechRanges then
 * widens and clamps them.
 */
#include "Vokaline/VAD/Detail/SpeechSampleRanges.h"

#include "Vokaline/VAD/Detail/SampleArithmetic.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vokaline::vad_detail {

namespace {

// The hop between probabilities: window i starts at sample i * 4096.
constexpr int64_t windowSamples = 4096;

// A pause inside speech that the length limit may split at.
struct CandidateSilence {
    int64_t start = 0;     // where the pause began
    int64_t duration = 0;  // samples until speech came back
    float minProbability = 0;
};

class SpeechTracker {
public:
    SpeechTracker(int64_t length, float threshold, const VadSegmentationConfig& config)
        : length_(length),
          positive_(threshold),
          negative_(config.effectiveNegativeThreshold(threshold)),
          splitThreshold_(config.silenceThresholdForSplit()),
          preferLongest_(config.useMaxPossibleSilenceAtMaxSpeech()),
          minSpeech_(VadSegmentationConfig::samples(config.minSpeechDuration())),
          minSilence_(VadSegmentationConfig::samples(config.minSilenceDuration())),
          minSplitPause_(VadSegmentationConfig::samples(config.minSilenceAtMaxSpeech())) {
        if (!std::isinf(config.maxSpeechDuration())) {
            const WideSamples pad = VadSegmentationConfig::samples(config.speechPadding());
            // Worked wide so an infinite padding cannot overflow. A limit of 160000 samples with
            // padding 1600 gives 160000 - 4096 - 3200 = 152704, and a negative result becomes 0;
            // an infinite maximum leaves maxSpeech_ empty.
            const WideSamples limit =
                WideSamples(VadSegmentationConfig::samples(config.maxSpeechDuration())) - windowSamples - 2 * pad;
            maxSpeech_ = narrowed(std::max<WideSamples>(limit, 0));
        }
    }

    void window(int64_t cur, float p) {
        if (p >= positive_) {
            // A pause that outlasted minSplitPause_ is remembered when speech returns: tempEnd_
            // 8192 and cur 16384 record an 8192-sample candidate if minSplitPause_ is under 8192.
            if (tempEnd_ && cur - *tempEnd_ > minSplitPause_) {
                candidates_.push_back({*tempEnd_, cur - *tempEnd_, minProb_});
            }
            if (!triggered_) {
                triggered_ = true;
                speechStart_ = cur;
                tempEnd_.reset();
                minProb_ = 0;
                return;
            }
            tempEnd_.reset();
            minProb_ = 0;
        } else if (!triggered_) {
            return;
        }
        if (maxSpeech_ && cur - speechStart_ > *maxSpeech_) {
            split(cur, p);
            return;
        }
        // NaN is no speech: it counts as a quiet window.
        if (p >= negative_) return;
        // Only windows below negative_ get here; a window between the two thresholds returned
        // above, so an open pause keeps its start and lowest value without ending.
        pause(cur, p);
    }

    std::vector<SampleRange> finish() {
        // Open speech runs to length_; a start at or past the audio's end gives no range.
        if (triggered_ && speechStart_ < length_ && length_ - speechStart_ >= minSpeech_) {
            speeches_.push_back({speechStart_, length_});
        }
        return std::move(speeches_);
    }

private:
    void pause(int64_t cur, float p) {
        if (!tempEnd_) {
            tempEnd_ = cur;
            minProb_ = p;
        } else if (p < minProb_) {
            minProb_ = p;
        }
        // The speech ends at the pause's own start: with tempEnd_ 40960 and minSilence_ 8192, the
        // window at 49152 closes the range at 40960 and forgets all candidates.
        if (cur - *tempEnd_ >= minSilence_) {
            append(speechStart_, *tempEnd_);
            reset();
            candidates_.clear();
        }
    }

    void split(int64_t cur, float p) {
        const std::optional<CandidateSilence> choice = chooseCandidate();
        // Without a candidate the cut is this window's start, and tracking stops until a window
        // reaches positive_ again.
        const int64_t cut = choice ? choice->start : cur;
        append(speechStart_, cut);
        candidates_.clear();
        if (!choice) {
            reset();
            return;
        }
        const int64_t resume = choice->start + choice->duration;
        // If the chosen pause had not ended before this window, no speech follows it and the
        // tracker waits for the next positive window.
        if (resume >= cur) {
            reset();
            return;
        }
        // A new speech runs from where the chosen pause ended; this window is
        // judged again as part of it.
        speechStart_ = resume;
        // tempEnd_ belonged to the speech just closed, so it is cleared either way; a quiet window
        // opens the new speech's first pause at cur.
        if (p >= negative_) {
            tempEnd_.reset();
            minProb_ = 0;
        } else {
            tempEnd_.reset();
            pause(cur, p);
        }
    }

    // The longest quiet pause, else the longest (or the latest) of all; the
    // earliest wins among equals.
    std::optional<CandidateSilence> chooseCandidate() const {
        // Strict > keeps the earliest of equally long candidates.
        const auto longest = [](auto begin, auto end, auto accept) -> std::optional<CandidateSilence> {
            std::optional<CandidateSilence> best;
            for (auto it = begin; it != end; ++it) {
                if (accept(*it) && (!best || it->duration > best->duration)) best = *it;
            }
            return best;
        };
        if (auto quiet = longest(candidates_.begin(), candidates_.end(),
                                 [&](const CandidateSilence& c) { return c.minProbability <= splitThreshold_; })) {
            return quiet;
        }
        if (candidates_.empty()) return std::nullopt;
        // Take candidates (start 4096, length 12288, lowest 0.3) and (start 40960, length 8192,
        // lowest 0.2) with splitThreshold_ 0.1. Neither is quiet, so the second wins here, and the
        // first wins when preferLongest_ is set.
        if (!preferLongest_) return candidates_.back();
        return longest(candidates_.begin(), candidates_.end(), [](const CandidateSilence&) { return true; });
    }

    void append(int64_t start, int64_t end) {
        // Empty and too-short ranges are dropped and the end is clipped to length_; the start is
        // used as given.
        if (start < end && end - start >= minSpeech_) speeches_.push_back({start, std::min(end, length_)});
    }

    void reset() {
        triggered_ = false;
        tempEnd_.reset();
        minProb_ = 0;
    }

    int64_t length_;
    float positive_;
    float negative_;
    float splitThreshold_;
    bool preferLongest_;
    int64_t minSpeech_;
    int64_t minSilence_;
    int64_t minSplitPause_;
    std::optional<int64_t> maxSpeech_;  // none: no limit

    bool triggered_ = false;
    int64_t speechStart_ = 0;
    std::optional<int64_t> tempEnd_;
    float minProb_ = 0;
    std::vector<CandidateSilence> candidates_;
    std::vector<SampleRange> speeches_;
};

}  // namespace

std::vector<SampleRange> padSpeechRanges(std::vector<SampleRange> speeches, int64_t length, int64_t padding) {
    if (speeches.empty()) return speeches;
    const WideSamples pad = padding, total = length;
    const auto atLeastZero = [](WideSamples value) { return narrowed(std::max<WideSamples>(value, 0)); };
    const auto atMostLength = [&](WideSamples value) { return narrowed(std::min(value, total)); };

    // Sums are formed in WideSamples, so a padding of INT64_MAX saturates instead of overflowing.
    speeches.front().start = atLeastZero(WideSamples(speeches.front().start) - pad);
    for (size_t i = 0; i + 1 < speeches.size(); ++i) {
        auto& current = speeches[i];
        auto& next = speeches[i + 1];
        const WideSamples gap = WideSamples(next.start) - current.end;
        // Division truncates toward zero. Ranges [10000, 20000) and [23001, 30000) with padding
        // 2000 have a gap of 3001 < 4000, so each side takes 1500, giving an end of 21500 and a
        // start of 21501.
        const WideSamples widening = gap < 2 * pad ? gap / 2 : pad;
        current.end = atMostLength(current.end + widening);
        next.start = atLeastZero(next.start - widening);
    }
    speeches.back().end = atMostLength(WideSamples(speeches.back().end) + pad);

    std::vector<SampleRange> kept;
    for (auto range : speeches) {
        // A length of zero or less clamps every range to empty, so all are dropped.
        range.start = std::clamp<int64_t>(range.start, 0, std::max<int64_t>(length, 0));
        range.end = std::clamp<int64_t>(range.end, range.start, std::max<int64_t>(length, range.start));
        if (range.end > range.start) kept.push_back(range);
    }
    return kept;
}

std::vector<SampleRange> detectSpeechSampleRanges(std::span<const float> probabilities, int64_t audioLengthSamples,
                                                  float threshold, const VadSegmentationConfig& config) {
    if (probabilities.empty()) return {};
    SpeechTracker tracker(audioLengthSamples, threshold, config);
    for (size_t i = 0; i < probabilities.size(); ++i) {
        tracker.window(static_cast<int64_t>(i) * windowSamples, probabilities[i]);
    }
    return padSpeechRanges(tracker.finish(), audioLengthSamples,
                           VadSegmentationConfig::samples(config.speechPadding()));
}

}  // namespace vokaline::vad_detail
