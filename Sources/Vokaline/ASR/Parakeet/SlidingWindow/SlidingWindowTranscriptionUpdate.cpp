/*
 * Returns the text of each token timing, in order and one entry per timing, without reading
 * tokenIds.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.h"

namespace vokaline {

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
    std::vector<std::string> texts;
    texts.reserve(tokenTimings.size());
    for (const TokenTiming& timing : tokenTimings) texts.push_back(timing.token);
    return texts;
}

}  // namespace vokaline
