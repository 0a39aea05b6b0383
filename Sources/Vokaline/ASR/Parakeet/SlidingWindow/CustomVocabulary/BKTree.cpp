/*
 * Builds the edit-distance tree and searches it. The constructor walks each new key down from the
 * root, following the child stored under its distance to each node's key, until no child has that
 * distance; the new node is hung there. Search walks the tree with an explicit stack. It measures
 * the lower-cased query against each visited key and descends only into children whose edge
 * distance can still hold a match.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/SaturatingArithmetic.h"
#include "Vokaline/Shared/StringUtils.h"

#include <algorithm>

namespace vokaline {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(terms.size()) {
    nodes_.reserve(terms.size());
    for (const CustomVocabularyTerm& term : terms) {
        const std::string& key = term.textLowercased();
        if (nodes_.empty()) {
            nodes_.push_back({term, key, {}});
            continue;
        }
        size_t at = 0;
        while (true) {
            // Keys are compared already lower-cased, so a duplicate key has distance 0 and sinks
            // down a chain of 0-edges.
            const int64_t distance = StringUtils::levenshteinDistance(key, nodes_[at].normalizedText);
            const auto child = nodes_[at].children.find(distance);
            if (child == nodes_[at].children.end()) {
                nodes_[at].children.emplace(distance, nodes_.size());
                nodes_.push_back({term, key, {}});
                break;
            }
            at = child->second;
        }
    }
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string& query, int64_t maxDistance,
                                                 const std::function<void(const std::string& key)>& visit) const {
    std::vector<SearchResult> results;
    if (nodes_.empty()) return results;
    const std::string lowered = platform::lowercasedLocaleIndependent(query);
    std::vector<size_t> stack = {0};
    while (!stack.empty()) {
        const Node& node = nodes_[stack.back()];
        stack.pop_back();
        if (visit) visit(node.normalizedText);
        const int64_t distance = StringUtils::levenshteinDistance(lowered, node.normalizedText);
        if (distance <= maxDistance) results.push_back({node.term, node.normalizedText, distance});
        // Only children within maxDistance of the query's distance can hold a match (triangle inequality).
        const int64_t low = std::max<int64_t>(0, saturatingSubtract(distance, maxDistance));
        const int64_t high = saturatingAdd(distance, maxDistance);
        // A negative maxDistance can make the range empty: distance 2 and maxDistance -1 give low
        // 3 and high 1.
        if (low > high) continue;
        for (auto child = node.children.lower_bound(low); child != node.children.end() && child->first <= high; ++child)
            stack.push_back(child->second);
    }
    return results;
}

}  // namespace vokaline
