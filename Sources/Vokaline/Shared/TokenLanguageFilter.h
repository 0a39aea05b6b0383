#pragma once

#include "Vokaline/Shared/Language.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <optional>
#include <span>
#include <string_view>

namespace vokaline {

// Whether every Unicode scalar of `text` lies in the script's ranges (ASCII
// space, digits and punctuation belong to every script; Latin letters only to
// latin). The empty text matches every script; invalid UTF-8 matches none.
bool matchesScript(std::string_view text, Script script);

// Whether a vocabulary piece, with every "▁" removed, matches the script.
bool pieceMatchesScript(std::string_view piece, Script script);

namespace TokenLanguageFilter {

struct Candidate {
    int tokenId = 0;
    float probability = 0;
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The top-K entry with the greatest logit (earliest on ties) whose piece matches
// the script, with its softmax probability over the first min(ids, logits)
// entries (0 when that maximum is not finite). None without such an entry.
std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                    const Vocabulary& vocabulary, Script preferredScript);

}  // namespace TokenLanguageFilter

}  // namespace vokaline
