#include "Vokaline/ASR/Cohere/CoherePipeline.h"
#include "Vokaline/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"

#include <algorithm>

namespace vokaline {

std::vector<int32_t> CoherePipeline::mergeTokenStreams(std::span<const int32_t> prefix, std::span<const int32_t> suffix,
                                                       int windowTokens, int minMatch) {
    if (prefix.empty()) return {suffix.begin(), suffix.end()};
    if (suffix.empty()) return {prefix.begin(), prefix.end()};
    const size_t window = static_cast<size_t>(std::max(windowTokens, 0));
    const std::span<const int32_t> tail = prefix.last(std::min(window, prefix.size()));
    const std::span<const int32_t> head = suffix.first(std::min(window, suffix.size()));

    // The longest common run (then the earliest in the tail, then in the
    // head); the search finds runs of two or more, so a single shared id is
    // looked up the same way when one is enough.
    size_t runLength = 0;
    size_t headEnd = 0;
    if (const auto match =
            SequenceMatcher::findBoundedSubstringMatch<int32_t>(tail, head, window, window, std::equal_to<int32_t>())) {
        runLength = match->length;
        headEnd = match->rightStartIndex + match->length;
    } else if (minMatch <= 1) {
        for (const int32_t id : tail) {
            const auto found = std::find(head.begin(), head.end(), id);
            if (found == head.end()) continue;
            runLength = 1;
            headEnd = static_cast<size_t>(found - head.begin()) + 1;
            break;
        }
    }

    std::vector<int32_t> merged(prefix.begin(), prefix.end());
    const size_t skipped = runLength >= static_cast<size_t>(std::max(minMatch, 0)) ? headEnd : 0;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(skipped), suffix.end());
    return merged;
}

}  // namespace vokaline
