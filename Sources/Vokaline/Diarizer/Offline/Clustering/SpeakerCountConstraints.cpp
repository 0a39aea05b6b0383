/*
 * Resolves speaker-count bounds. An exact numSpeakers overrides both bounds, and a missing minimum
 * or maximum defaults to 1 or numEmbeddings. Each bound is clamped into [1, max(1,
 * numEmbeddings)], and bounds that end up equal also set numSpeakers.
 */
#include "Vokaline/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"

#include "Vokaline/Shared/AppLogger.h"

#include <algorithm>
#include <string>

namespace vokaline {

SpeakerCountConstraints SpeakerCountConstraints::resolve(int64_t numEmbeddings, std::optional<int64_t> numSpeakers,
                                                         std::optional<int64_t> minSpeakers,
                                                         std::optional<int64_t> maxSpeakers) {
    // The static logger is built on the first call and shared by later ones.
    static const AppLogger logger("SpeakerCountConstraints");
    const int64_t lower = numSpeakers ? *numSpeakers : minSpeakers.value_or(1);
    const int64_t upper = numSpeakers ? *numSpeakers : maxSpeakers.value_or(numEmbeddings);
    SpeakerCountConstraints result;
    // Example: 3 embeddings, a minimum of 5 and no maximum give lower 5 → 3 and upper 3, so both
    // bounds are 3. With 0 embeddings both bounds become 1.
    result.minSpeakers = std::max<int64_t>(1, std::min(lower, numEmbeddings));
    result.maxSpeakers = std::max<int64_t>(1, std::min(upper, numEmbeddings));
    if (result.minSpeakers > result.maxSpeakers) {
        logger.warning("minSpeakers (" + std::to_string(result.minSpeakers) + ") > maxSpeakers (" +
                       std::to_string(result.maxSpeakers) + "); clamping minSpeakers to " +
                       std::to_string(result.maxSpeakers));
        result.minSpeakers = result.maxSpeakers;
    }
    // Equal bounds fix the count even when the caller gave no exact number.
    if (result.minSpeakers == result.maxSpeakers) result.numSpeakers = result.minSpeakers;
    logger.debug("Resolved constraints: numSpeakers=" +
                 (result.numSpeakers ? std::to_string(*result.numSpeakers) : std::string("nil")) +
                 ", min=" + std::to_string(result.minSpeakers) + ", max=" + std::to_string(result.maxSpeakers));
    return result;
}

}  // namespace vokaline
