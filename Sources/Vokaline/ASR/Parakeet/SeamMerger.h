#pragma once

#include "Vokaline/ASR/Parakeet/DecodedToken.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vokaline {

// Joins the token lists of neighbouring chunks whose audio overlaps, so each
// spoken word occurs once, and drops words that survive a seam twice in two
// letter-case spellings. Timestamps are global encoder frames (× 0.08 s).
class SeamMerger {
public:
    using SpliceSafeIds = std::set<int64_t>;
    using CaseVariantIds = std::map<int64_t, int64_t>;

    explicit SeamMerger(double overlapSeconds = 2.0) : overlapSeconds_(overlapSeconds) {}

    // Ids where a seam may cut: word-initial pieces and pieces made only of
    // punctuation or symbols. None for an empty vocabulary.
    static std::optional<SpliceSafeIds> spliceSafeTokenIds(const Vocabulary& vocabulary);
    // Ids whose pieces differ only in letter case, mapped to the lower-case
    // spelling's id (else the smallest). None when there are no such ids.
    static std::optional<CaseVariantIds> caseVariantCanonicalIds(const Vocabulary& vocabulary);

    // Left then right, the tokens both chunks read in their overlap taken once:
    // along the longest matching run, else a longest common subsequence, else
    // cut at the midpoint of the overlap (moved to word starts when splice-safe
    // ids are given).
    std::vector<DecodedToken> mergeChunks(const std::vector<DecodedToken>& left, const std::vector<DecodedToken>& right,
                                          const std::optional<SpliceSafeIds>& spliceSafeTokenIds,
                                          const std::optional<CaseVariantIds>& caseVariantIds) const;

    // Drops one of two nearby words that differ only in letter case, keeping
    // the all-lower-case one (else the earlier).
    std::vector<DecodedToken> collapseSeamWordDuplicates(const std::vector<DecodedToken>& tokens,
                                                         const Vocabulary& vocabulary) const;

    double overlapSeconds() const { return overlapSeconds_; }

private:
    struct IndexedToken {
        size_t index;
        DecodedToken token;
        double start;
        double end;
    };

    bool matches(const IndexedToken& a, const IndexedToken& b, const std::optional<CaseVariantIds>& variants) const;
    std::vector<DecodedToken> mergeUsingMatches(const std::vector<std::pair<size_t, size_t>>& pairs,
                                                const std::vector<IndexedToken>& overlapLeft,
                                                const std::vector<IndexedToken>& overlapRight,
                                                const std::vector<DecodedToken>& left,
                                                const std::vector<DecodedToken>& right,
                                                const std::optional<SpliceSafeIds>& safe) const;

    double overlapSeconds_;
};

}  // namespace vokaline
