/*
 * Finds vocabulary terms whose spelling is close to a transcript word, and sets the similarity a
 * span must reach before it is compared by sound. findCandidateTermsForWord picks one of two
 * searches and sorts what it finds. The BK-tree search runs when the tree flag is set and a tree
 * exists; otherwise a linear scan walks the terms with the normalised texts that the constructor
 * stored in the same order. Either search tries the word alone, glued to up to two following
 * words, and joined by spaces with up to three of them. acceptanceThreshold then applies the
 * length-ratio rule and the stopword rule. The two stopword sets are function-local statics, each
 * built once on first use.
 */
#include "Platform/FixedText.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vokaline {

namespace {

using Constants = ContextBiasingConstants;
// A glued three-word compound under six characters is never scored: "a" + "b" + "cd" (four
// characters) gives no span-3 candidate in either search.
constexpr size_t shortestThreeWordCompound = 6;

// Two-decimal text for debug lines only; the value is printed as a fraction, so 0.8 shows as
// "0.80" and is not scaled to 100.
std::string percent(float value) { return platform::fixedText(static_cast<double>(value), 2); }

// √(shorter ÷ longer): a glued compound far longer or shorter than the term
// scores less than its edit distance alone says.
float lengthFactor(size_t first, size_t second) {
    // Example: a glued compound of 8 characters against a 2-character term gives √(2 ÷ 8) = 0.5,
    // which halves its similarity. Two empty lengths give 0 rather than dividing 0 by 0.
    const auto shorter = static_cast<float>(std::min(first, second));
    const auto longer = static_cast<float>(std::max(first, second));
    return longer == 0 ? 0.0f : std::sqrt(shorter / longer);
}

// min(cap, (1 − floor) × length truncated toward zero), in 32-bit floats; a
// non-finite product gives 0 and one beyond the integer range saturates.
int64_t queryRadius(float floor, size_t length, int64_t cap) {
    // Example: floor 0.75 and length 8 give 0.25 × 8 = 2, so the query allows 2 edits when the cap
    // is 3. A floor above 1 gives a negative radius, which min passes on unchanged.
    const float radius = (1.0f - floor) * static_cast<float>(length);
    // A non-finite product, such as one from a NaN floor, gives radius 0 unless the cap itself is
    // negative.
    if (!std::isfinite(radius)) return std::min<int64_t>(cap, 0);
    constexpr auto limit = static_cast<float>(std::numeric_limits<int64_t>::max());
    const int64_t truncated = radius >= limit    ? std::numeric_limits<int64_t>::max()
                              : radius <= -limit ? std::numeric_limits<int64_t>::min()
                                                 : static_cast<int64_t>(radius);
    return std::min(cap, truncated);
}

// The word and the first `count` following words, joined by spaces.
std::string phraseOf(const std::string& word, const std::vector<std::string>& adjacent, size_t count) {
    // `count` must not exceed adjacent.size(). Example: "new" with {"york", "city"} and count 2
    // gives "new york city".
    std::string phrase = word;
    for (size_t i = 0; i < count; ++i) phrase += " " + adjacent[i];
    return phrase;
}

}  // namespace

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
    std::optional<float> searchFloor) const {
    std::vector<CandidateMatch> candidates;
    if (normalizedWord.empty()) return candidates;
    // The floor is searchFloor capped at minSimilarity: 0.9 with a minimum of 0.7 gives 0.7, and
    // no searchFloor gives minSimilarity. Only the tree search reads it; the linear scan ignores
    // it.
    const float floor = std::min(searchFloor.value_or(minSimilarity), minSimilarity);
    // The tree search needs both the flag and an actual tree; a flag without a tree falls back to
    // the linear scan.
    if (useBKTree_ && bkTree_)
        addTreeCandidates(normalizedWord, adjacentNormalized, minSimilarity, floor, candidates);
    else
        addLinearCandidates(normalizedWord, adjacentNormalized, minSimilarity, candidates);
    // Stable, so equal similarity and span keep insertion order: term order then span order in the
    // linear scan, query order in the tree search.
    std::stable_sort(candidates.begin(), candidates.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return candidates;
}

void VocabularyRescorer::addLinearCandidates(const std::string& word, const std::vector<std::string>& adjacent,
                                             float minSimilarity, std::vector<CandidateMatch>& candidates) const {
    // Gluing needs a non-empty first following word; a three-word compound also needs a non-empty
    // second one.
    const bool glueTwo = !adjacent.empty() && !adjacent[0].empty();
    const bool glueThree = adjacent.size() >= 2 && glueTwo && !adjacent[1].empty();
    const std::string twoWords = glueTwo ? word + adjacent[0] : std::string();
    const std::string threeWords = glueThree ? twoWords + adjacent[1] : std::string();
    // Lengths are counted in Unicode characters, not bytes, so lengthFactor compares them on the
    // same scale as the stored term lengths.
    const size_t twoLength = glueTwo ? platform::characterCount(twoWords) : 0;
    const size_t threeLength = glueThree ? platform::characterCount(threeWords) : 0;
    std::vector<std::string> phrases;
    // Spaced phrases cover spans 2 to min(adjacent, 3) + 1, so at most 4 words: five following
    // words give spans 2, 3 and 4, one gives span 2 only.
    for (size_t span = 2; !adjacent.empty() && span <= std::min<size_t>(adjacent.size(), 3) + 1; ++span)
        phrases.push_back(phraseOf(word, adjacent, span - 1));

    for (size_t index = 0; index < vocabulary_.terms.size(); ++index) {
        const CustomVocabularyTerm& term = vocabulary_.terms[index];
        // normalizedTerms_ is index-aligned with vocabulary_.terms, which is why it is read by the
        // same index.
        const NormalizedTerm& normalized = (*normalizedTerms_)[index];
        // A term that normalises to nothing is never matched.
        if (normalized.text.empty()) continue;
        // A term's own minSimilarity overrides the caller's for that term alone.
        const float threshold = term.minSimilarity().value_or(minSimilarity);
        const auto keep = [&](float similarity, int64_t span) {
            if (similarity >= threshold) candidates.push_back({term, similarity, span});
        };
        // One-word terms are tried against the word and its glued compounds, whose scores are
        // scaled by lengthFactor. Example: "new" + "york" against the term "newyork" scores 1 ×
        // √(7 ÷ 7) = 1 with span 2. Multi-word terms are tried only against spaced phrases, with
        // span equal to the phrase index + 2.
        if (normalized.wordCount == 1) {
            keep(stringSimilarity(word, normalized.text), 1);
            if (glueTwo)
                keep(stringSimilarity(twoWords, normalized.text) * lengthFactor(twoLength, normalized.length), 2);
            if (glueThree && threeLength >= shortestThreeWordCompound)
                keep(stringSimilarity(threeWords, normalized.text) * lengthFactor(threeLength, normalized.length), 3);
        } else {
            for (size_t i = 0; i < phrases.size(); ++i)
                keep(stringSimilarity(phrases[i], normalized.text), static_cast<int64_t>(i) + 2);
        }
    }
}

void VocabularyRescorer::addTreeCandidates(const std::string& word, const std::vector<std::string>& adjacent,
                                           float minSimilarity, float floor,
                                           std::vector<CandidateMatch>& candidates) const {
    // Each query takes the tree's hits within `radius` and recomputes their similarity exactly.
    // Glued queries scale it by lengthFactor, and a hit is kept only when it reaches its term's
    // threshold. Unlike the linear scan, hits are not split by the term's word count.
    const auto query = [&](const std::string& text, int64_t radius, bool factored, int64_t span) {
        const size_t length = platform::characterCount(text);
        for (const BKTree::SearchResult& result : bkTree_->search(text, radius)) {
            float similarity = stringSimilarity(text, result.normalizedText);
            if (factored) similarity *= lengthFactor(length, platform::characterCount(result.normalizedText));
            if (similarity >= result.term.minSimilarity().value_or(minSimilarity))
                candidates.push_back({result.term, similarity, span});
        }
    };
    const auto radiusOf = [&](const std::string& text, int64_t cap) {
        // Lengths below 3 count as 3, so a short word can still reach a term: "to" with floor 0.5
        // gets radius 0.5 × 3 = 1.5, truncated to 1.
        return queryRadius(floor, std::max<size_t>(platform::characterCount(text), 3), cap);
    };
    const int64_t cap = bkTreeMaxDistance_;
    query(word, radiusOf(word, cap), false, 1);
    if (adjacent.empty()) return;
    if (!adjacent[0].empty()) {
        const std::string twoWords = word + adjacent[0];
        query(twoWords, radiusOf(twoWords, cap), true, 2);
        if (adjacent.size() >= 2 && !adjacent[1].empty()) {
            const std::string threeWords = twoWords + adjacent[1];
            const size_t length = platform::characterCount(threeWords);
            // The three-word compound uses its real length, which is at least six here, so the
            // minimum of 3 in radiusOf would never apply.
            if (length >= shortestThreeWordCompound) query(threeWords, queryRadius(floor, length, cap), true, 3);
        }
    }
    for (size_t span = 2; span <= std::min<size_t>(adjacent.size(), 3) + 1; ++span) {
        const std::string phrase = phraseOf(word, adjacent, span - 1);
        // Spaced phrases are searched with the cap raised by one, so they may differ by one edit
        // more than the glued queries.
        query(phrase, radiusOf(phrase, cap + 1), false, static_cast<int64_t>(span));
    }
}

float VocabularyRescorer::checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
    const size_t wordLength = platform::characterCount(normalizedWord);
    const size_t termLength = platform::characterCount(vocabTerm);
    // An empty term gives an infinite ratio, which keeps the base threshold.
    const float ratio = termLength == 0 ? std::numeric_limits<float>::infinity()
                                        : static_cast<float>(wordLength) / static_cast<float>(termLength);
    // The base threshold stands when the word is long enough relative to the term or longer than
    // the short-word limit; the threshold is raised only for a short word against a longer term.
    if (ratio >= Constants::lengthRatioThreshold || static_cast<int64_t>(wordLength) > Constants::shortWordMaxLength)
        return minSimilarity;
    // The raise never lowers a stricter base; currentSimilarity only appears in the debug line.
    const float raised = std::max(minSimilarity, Constants::shortWordSimilarity);
    debug("Short word '" + normalizedWord + "' for '" + vocabTerm + "': length ratio " + percent(ratio) +
          ", similarity " + percent(currentSimilarity) + " needs " + percent(raised));
    return raised;
}

VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(const std::string& normalizedWord,
                                                                            int64_t spanLength,
                                                                            const std::vector<std::string>& spanWords,
                                                                            const std::string& vocabTerm,
                                                                            float currentSimilarity) const {
    // A one-word span checks the larger stopwords() set and is refused outright, with its
    // threshold passed through unchanged.
    if (spanLength <= 1) {
        if (!stopwords().contains(normalizedWord)) return {false, currentSimilarity};
        debug("Stopword '" + normalizedWord + "' is never replaced by '" + vocabTerm + "'");
        return {true, currentSimilarity};
    }
    const auto isStopword = [](const std::string& word) { return multiWordStopwords().contains(word); };
    // A longer span is never refused; if any of its words is in the smaller set, its threshold is
    // raised to at least stopwordSpanSimilarity.
    if (std::none_of(spanWords.begin(), spanWords.end(), isStopword)) return {false, currentSimilarity};
    const float raised = std::max(Constants::stopwordSpanSimilarity, currentSimilarity);
    debug("Span with a stopword for '" + vocabTerm + "' needs " + percent(raised));
    return {false, raised};
}

std::optional<float> VocabularyRescorer::acceptanceThreshold(const std::vector<std::string>& spanWords,
                                                             const std::string& vocabTerm, float similarity,
                                                             float baseThreshold) const {
    // The one-word rules read only the first word. An empty span has length 0 and takes the
    // one-word path.
    const std::string word = spanWords.empty() ? std::string() : spanWords.front();
    const auto spanLength = static_cast<int64_t>(spanWords.size());
    // Two or more words get at least multiWordMinSimilarity and skip the length-ratio rule;
    // `similarity` reaches only the debug text.
    const float threshold = spanLength >= 2 ? std::max(VocabularyRescorer::multiWordMinSimilarity, baseThreshold)
                                            : checkLengthRatioRules(word, vocabTerm, similarity, baseThreshold);
    const StopwordDecision decision = checkStopwordRules(word, spanLength, spanWords, vocabTerm, threshold);
    // nullopt means refuse the span; otherwise the value is the similarity the candidate must
    // reach.
    if (decision.shouldSkip) return std::nullopt;
    return decision.adjustedMinSimilarity;
}

const std::unordered_set<std::string>& VocabularyRescorer::multiWordStopwords() {
    // Built once on first call; C++ makes this static initialisation thread-safe.
    static const std::unordered_set<std::string> words = {
        "a",    "an",   "the",   "some",  "any", "no",    "every", "each",  "all",   "and",    "or",      "but",
        "so",   "if",   "then",  "than",  "as",  "in",    "on",    "at",    "to",    "for",    "of",      "with",
        "by",   "from", "up",    "down",  "out", "about", "into",  "over",  "after", "before", "between", "under",
        "is",   "are",  "was",   "were",  "be",  "been",  "being", "am",    "have",  "has",    "had",     "do",
        "does", "did",  "will",  "would", "can", "could", "i",     "you",   "he",    "she",    "it",      "we",
        "they", "me",   "him",   "her",   "us",  "them",  "my",    "your",  "his",   "its",    "our",     "their",
        "this", "that", "these", "those", "who", "what",  "which", "where", "when",  "how",    "why"};
    return words;
}

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    static const std::unordered_set<std::string> words = [] {
        // stopwords() is a superset: a copy of multiWordStopwords plus common verbs, adverbs and
        // adjectives. The extra words block only one-word spans.
        std::unordered_set<std::string> all = multiWordStopwords();
        for (const char* word : {"go",   "goes", "went", "come", "comes", "came", "get",   "got",   "take",  "took",
                                 "make", "made", "say",  "said", "see",   "saw",  "know",  "knew",  "think", "thought",
                                 "just", "also", "only", "even", "still", "now",  "here",  "there", "very",  "well",
                                 "back", "way",  "own",  "new",  "old",   "good", "great", "first", "last"})
            all.insert(word);
        return all;
    }();
    return words;
}

}  // namespace vokaline
