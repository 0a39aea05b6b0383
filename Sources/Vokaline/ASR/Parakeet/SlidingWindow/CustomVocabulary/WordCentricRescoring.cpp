/*
 * Runs the word-centric pass of the vocabulary rescorer. For each transcript word, it looks for
 * vocabulary terms that resemble that word alone or together with up to three following words. It
 * then filters those candidates by length, tokens, exact match, collision with other terms and a
 * per-term acceptance threshold. Each survivor is tested against the CTC log-probabilities with
 * evaluateCTCMatch. Matches that the evaluation says to replace are queued, and
 * finalizeReplacements turns the queue, the word copy and the two collections into the output.
 */
#include "Platform/FixedText.h"
#include "Platform/TextJoining.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"

#include <algorithm>

namespace vokaline {

namespace {

// Together with the word itself, this allows spans of at most four words.
constexpr size_t maximumFollowingWords = 3;
// Limits only the debug listing of candidates per word; all candidates are still evaluated.
constexpr size_t candidatesShown = 5;

bool isFormOf(const std::vector<NormalizedForm>& forms, const std::string& normalized) {
    // Compares normalized strings only, so forms with different original spelling but the same
    // normalization count as equal.
    return std::any_of(forms.begin(), forms.end(), [&](const auto& form) { return form.normalized == normalized; });
}

}  // namespace

VocabularyRescorer::RescoreOutput VocabularyRescorer::unchanged(const std::string& transcript) {
    return {transcript, {}, false};
}

std::string VocabularyRescorer::joinedWords(const std::vector<WordTiming>& words, size_t first, size_t count) {
    std::vector<std::string> texts;
    // A count running past the end of the words stops at the last word; the texts are joined by
    // single spaces.
    for (size_t i = first; i < first + count && i < words.size(); ++i) texts.push_back(words[i].word);
    return platform::joinedText(texts, " ");
}

void VocabularyRescorer::debugPassHeader(const std::string& kind, const std::vector<WordTiming>& wordTimings,
                                         const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                         double marginSeconds, float minSimilarity) const {
    if (!debugMode_) return;
    debug("=== VocabularyRescorer (Constrained CTC - " + kind + ") ===");
    debug("Words: " + std::to_string(wordTimings.size()) + ", frames: " + std::to_string(logProbs.size()) +
          ", terms: " + std::to_string(vocabulary_.terms.size()) +
          ", frame duration: " + platform::fixedText(frameDuration, 4) + " s");
    debug("Weight: " + platform::fixedText(cbw, 2) + ", margin: " + platform::fixedText(marginSeconds, 2) +
          " s, minimum similarity: " + platform::fixedText(minSimilarity, 2));
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    // With no word timings or no frames there is nothing to align, so the transcript is returned
    // without replacements.
    if (wordTimings.empty() || logProbs.empty()) return unchanged(transcript);
    debugPassHeader("Word-Centric", wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity);
    debug(std::string("Search: ") + (useBKTree_ ? "BK-tree O(W × log V)" : "Linear scan O(W × V)"));
    // These four collections start empty or copied and are filled only by finalizeReplacements at
    // the end.
    std::vector<WordTiming> modifiedWords = wordTimings;
    std::unordered_set<int64_t> replacedIndices;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    const std::unordered_set<std::string> vocabularySet = buildVocabularyNormalizedSet();
    // The search uses the lowest floor of any term. Example: global 0.7 and one term overriding to
    // 0.5 give a floor of 0.5, so that term's looser candidates are not dropped early; each term's
    // own threshold is applied later.
    float searchFloor = minSimilarity;
    for (const CustomVocabularyTerm& term : vocabulary_.terms)
        searchFloor = std::min(searchFloor, term.minSimilarity().value_or(minSimilarity));
    std::vector<std::string> normalizedWords;
    // Normalized once up front; indices stay parallel to wordTimings and are reused for span texts
    // below.
    for (const WordTiming& word : wordTimings) normalizedWords.push_back(normalizeForSimilarity(word.word));

    for (size_t i = 0; i < wordTimings.size(); ++i) {
        // A word that normalizes to nothing can't start a span.
        if (normalizedWords[i].empty()) continue;
        std::vector<std::string> following;
        for (size_t k = i + 1; k < normalizedWords.size() && k <= i + maximumFollowingWords; ++k) {
            // The following words stop at the first one that normalizes to nothing, so a span
            // never crosses such a word.
            if (normalizedWords[k].empty()) break;
            following.push_back(normalizedWords[k]);
        }
        const auto candidates = findCandidateTermsForWord(normalizedWords[i], following, minSimilarity, searchFloor);
        if (debugMode_ && !candidates.empty()) {
            std::string shown;
            for (size_t c = 0; c < std::min(candidates.size(), candidatesShown); ++c)
                shown += (c ? ", " : "") + candidates[c].term.text() + " (" +
                         platform::fixedText(candidates[c].similarity, 2) + ", " +
                         std::to_string(candidates[c].spanLength) + " words)";
            debug("'" + wordTimings[i].word + "': " + shown);
        }
        for (const CandidateMatch& candidate : candidates) {
            const CustomVocabularyTerm& term = candidate.term;
            const auto span = static_cast<size_t>(candidate.spanLength);
            // Terms shorter than the vocabulary's minimum character length are never applied.
            if (static_cast<int64_t>(platform::characterCount(term.text())) < vocabulary_.minTermLength) continue;
            const std::vector<int64_t>* tokens = tokensOf(term);
            // Skipped when the term has no tokens, or when the span is empty or would run past the
            // last word.
            if (!tokens || span == 0 || i + span > wordTimings.size()) continue;
            const std::vector<std::string> spanWords(normalizedWords.begin() + static_cast<ptrdiff_t>(i),
                                                     normalizedWords.begin() + static_cast<ptrdiff_t>(i + span));
            const std::string normalizedSpan = platform::joinedText(spanWords, " ");
            // The span already reads as the term, so there is nothing to replace.
            if (normalizedSpan == normalizeForSimilarity(term.text())) continue;
            // A span that is exactly another vocabulary term is left alone, unless it is one of
            // this term's own normalized forms, so one term never overwrites another.
            if (vocabularySet.contains(normalizedSpan) && !isFormOf(buildNormalizedForms(term), normalizedSpan)) {
                debug("'" + normalizedSpan + "' is another term of the vocabulary; not '" + term.text() + "'");
                continue;
            }
            // No threshold means the candidate is refused outright; otherwise its similarity must
            // reach the threshold.
            const auto threshold = acceptanceThreshold(spanWords, term.text(), candidate.similarity,
                                                       term.minSimilarity().value_or(minSimilarity));
            if (!threshold || candidate.similarity < *threshold) continue;
            // Covers the original words' text and the time from the first span word's start to the
            // last span word's end.
            CTCMatchCandidate match{joinedWords(wordTimings, i, span),
                                    term.text(),
                                    *tokens,
                                    candidate.similarity,
                                    candidate.spanLength,
                                    {},
                                    wordTimings[i].startTime,
                                    wordTimings[i + span - 1].endTime};
            // Example: i = 4 and span 2 record indices 4 and 5.
            for (size_t k = i; k < i + span; ++k) match.spanIndices.push_back(static_cast<int64_t>(k));
            CTCMatchResult result = evaluateCTCMatch(match, logProbs, frameDuration, cbw, marginSeconds);
            // Pending matches from different start words may cover the same words; all of them are
            // handed to finalizeReplacements together.
            if (result.shouldReplace) pending.push_back({std::move(match), std::move(result), candidate.similarity});
        }
    }
    return finalizeReplacements(std::move(pending), modifiedWords, replacedIndices, replacements);
}

}  // namespace vokaline
