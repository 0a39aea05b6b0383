/*
 * Maps times on the condensed WAV back onto the recording by binary search over the spans, and
 * reports how much audio was removed.
 */
#include "LorvaneCore/Speech/CondensedAudio.h"

#include <algorithm>
#include <system_error>

namespace lorvane {

// Clamped at 0, so a condensed length longer than the original never reports a negative removal.
double CondensedAudio::removedSeconds() const { return std::max(originalSeconds - condensedSeconds, 0.0); }

double CondensedAudio::removedFraction() const {
    return originalSeconds > 0 ? removedSeconds() / originalSeconds : 0.0;
}

const SpeechSpan& CondensedAudio::spanCovering(double condensedTime) const {
    // The last span starting at or before the time; the first one for earlier times.
    const auto after = std::upper_bound(spans.begin(), spans.end(), condensedTime,
                                        [](double time, const SpeechSpan& span) { return time < span.condensedStart; });
    // Calls front() and prev() unguarded, so spans must not be empty; originalTime checks that
    // before calling.
    return after == spans.begin() ? spans.front() : *std::prev(after);
}

double CondensedAudio::originalTime(double condensedTime) const {
    if (spans.empty()) return condensedTime;
    const SpeechSpan& span = spanCovering(condensedTime);
    // Example: a span with original start 30, condensed start 10 and duration 5 maps condensed 12
    // to 32, while condensed 16, in the gap after it, caps at 35.
    return span.originalStart + std::min(std::max(condensedTime - span.condensedStart, 0.0), span.duration);
}

std::pair<double, double> CondensedAudio::originalRange(double start, double end) const {
    const double mapped = originalTime(start);
    return {mapped, mapped + std::max(end - start, 0.0)};
}

void CondensedAudio::cleanUp() const {
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
}

}  // namespace lorvane
