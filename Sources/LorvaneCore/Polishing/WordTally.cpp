/*
 * Compares two texts as multisets of comparison-form words. The candidate's words are counted in a
 * map. Each word of the original then uses up one matching count or is counted as lost. The
 * matches left over are the added words. withinLimits turns these counts into shares of the
 * original's word count.
 */
#include "LorvaneCore/Polishing/WordTally.h"

#include "LorvaneCore/Text/ComparisonForm.h"

#include <unordered_map>

namespace lorvane {

std::vector<std::string> WordTally::normalizedWords(std::string_view text) { return comparisonWords(text); }

WordTally WordTally::of(std::string_view original, std::string_view candidate) {
    const auto sent = normalizedWords(original);
    // An original with no words yields an all-zero tally even when the candidate has words.
    // withinLimits then passes it because total is 0.
    if (sent.empty()) return {};
    std::unordered_map<std::string, size_t> returned;
    size_t remaining = 0;
    for (auto& word : normalizedWords(candidate)) {
        ++returned[std::move(word)];
        ++remaining;
    }
    WordTally tally;
    tally.total = sent.size();
    for (const auto& word : sent) {
        auto found = returned.find(word);
        // A count that reached zero means every copy of that word was already matched. Example:
        // original "a a b" against "a b c" gives lost 1, added 1, total 3.
        if (found == returned.end() || found->second == 0) {
            ++tally.lost;
        } else {
            --found->second;
            --remaining;
        }
    }
    tally.added = remaining;
    return tally;
}

bool WordTally::withinLimits(double maxLostFraction, double maxAddedFraction, size_t alwaysAllowed) const {
    if (total == 0) return true;
    const double count = static_cast<double>(total);
    // With the polisher's limits (alwaysAllowed 1, 0.05 lost) and total 20: lost 1 passes by the
    // allowance, and lost 2 fails (0.1).
    const bool fewLost = lost <= alwaysAllowed || static_cast<double>(lost) / count <= maxLostFraction;
    const bool fewAdded = added <= alwaysAllowed || static_cast<double>(added) / count <= maxAddedFraction;
    return fewLost && fewAdded;
}

}  // namespace lorvane
