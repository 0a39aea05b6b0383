#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

// An index of vocabulary terms by the edit distance of their lower-cased text
// (StringUtils::levenshteinDistance): finds the terms within a few edits of a
// word without measuring every term. Only the main text is indexed (no
// aliases, no folding of accents, no trimming). An immutable value; a built
// tree may be searched from several threads at once.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;  // the matching node's key
        int64_t distance;            // between the lower-cased query and the key
    };

    // The tree that inserting the terms one by one in this order gives: the
    // first term is the root, duplicates stay as separate nodes.
    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // The terms whose key lies within `maxDistance` of the lower-cased query,
    // in the order their nodes were visited (not sorted). A negative distance
    // finds nothing. `visit`, when given, is called with each visited node's key.
    std::vector<SearchResult> search(const std::string& query, int64_t maxDistance,
                                     const std::function<void(const std::string& key)>& visit = {}) const;

    bool isEmpty() const { return nodes_.empty(); }
    size_t count() const { return termCount_; }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::map<int64_t, size_t> children;  // distance to this node's key → node index
    };

    // Node 0 is the root. Children are held by index, so neither building nor
    // destroying a deep tree (many duplicates) recurses.
    std::vector<Node> nodes_;
    size_t termCount_ = 0;
};

}  // namespace vokaline
