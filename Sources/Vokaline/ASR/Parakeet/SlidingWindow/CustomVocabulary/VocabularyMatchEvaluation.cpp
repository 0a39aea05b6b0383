/*
 * Decides by sound whether a candidate span should become its vocabulary term, then applies the
 * accepted proposals to the word list. evaluateCTCMatch turns the span's times into a frame window
 * widened by the margin. It scores the term's tokens, trying a second encoding, and the span's own
 * tokens with the spotter's constrained scorer. It proposes a replacement when the weighted term
 * score beats the span's. finalizeReplacements orders the proposals, writes each into the word
 * list unless it overlaps one already applied, and rebuilds the text from the remaining words.
 */
#include "Platform/FixedText.h"
#include "Platform/TextJoining.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.h"
#include "Vokaline/Shared/SaturatingArithmetic.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vokaline {

namespace {

// Stands for a score that was not computed; it is below any finite score, so it never wins a
// comparison.
constexpr float noScore = -std::numeric_limits<float>::infinity();
// Width of the similarity buckets that order proposals in finalizeReplacements.
constexpr float similarityStep = 0.05f;

std::string twoDecimals(double value) { return platform::fixedText(value, 2); }

// Seconds as a frame index, truncated toward zero and saturated.
int64_t frameIndexOf(double seconds, double frameDuration) {
    // Example: 1.23 s at 0.08 s per frame is 15.375, giving frame 15. The limits sit just inside
    // the int64 range so the cast cannot overflow.
    const double frames = seconds / frameDuration;
    constexpr double limit = 9.2e18;
    if (frames >= limit) return std::numeric_limits<int64_t>::max();
    if (frames <= -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(frames);
}

struct FrameWindow {
    int64_t start = 0;
    int64_t end = 0;  // exclusive
};

// The span's frames widened by the margin on both sides, within the matrix.
FrameWindow frameWindow(double start, double end, double margin, double frameDuration, size_t frameCount) {
    // Any bad input gives the empty window {0, 0}, for which constrainedScore returns noScore.
    if (!(frameDuration > 0) || !std::isfinite(frameDuration) || !std::isfinite(start) || !std::isfinite(end) ||
        !std::isfinite(margin))
        return {};
    const int64_t marginFrames = frameIndexOf(margin, frameDuration);
    const int64_t first = frameIndexOf(start, frameDuration);
    const int64_t last = frameIndexOf(end, frameDuration);
    // Example: frame 0.0625 s, margin 0.125 s (2 frames), span 1.0–1.5 s (frames 16 and 24) give
    // [14, 26), cut to [14, 20) when the matrix has 20 frames.
    return {std::max<int64_t>(0, saturatingSubtract(first, marginFrames)),
            std::min(saturatingAdd(last, marginFrames), static_cast<int64_t>(frameCount))};
}

// The first non-empty piece between spaces; the whole phrase when there is none.
std::string firstWordOf(const std::string& phrase) {
    // Leading and repeated spaces are skipped: "  new york" gives "new". An empty or all-space
    // phrase leaves the loop and is returned as is.
    size_t start = 0;
    while (start <= phrase.size()) {
        size_t end = phrase.find(' ', start);
        if (end == std::string::npos) end = phrase.size();
        if (end > start) return phrase.substr(start, end - start);
        start = end + 1;
    }
    return phrase;
}

}  // namespace

const std::vector<int64_t>* VocabularyRescorer::tokensOf(const CustomVocabularyTerm& term) {
    // An engaged but empty ctcTokenIds gives null without falling back to tokenIds.
    const auto& tokens = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
    return tokens && !tokens->empty() ? &*tokens : nullptr;
}

float VocabularyRescorer::constrainedScore(const CtcLogProbs& logProbs, const std::vector<int64_t>& tokens,
                                           int64_t start, int64_t end) const {
    // No spotter, or a window whose start is not before its end, gives noScore.
    if (!spotter_ || start >= end) return noScore;
    return spotter_->ctcWordSpotConstrained(logProbs, tokens, start, end);
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const CtcLogProbs& logProbs,
                                                                        double frameDuration, float cbw,
                                                                        double marginSeconds) const {
    const FrameWindow window =
        frameWindow(candidate.spanStartTime, candidate.spanEndTime, marginSeconds, frameDuration, logProbs.size());
    // First score: the candidate's own tokens over the window.
    float vocabScore = constrainedScore(logProbs, candidate.vocabTokens, window.start, window.end);
    // Without a tokenizer nothing is replaced; the result carries the unweighted term score and
    // originalScore −∞.
    if (!ctcTokenizer_) {
        debug("No tokenizer available to compare '" + candidate.originalPhrase + "' with '" + candidate.vocabTerm +
              "'");
        return {false, noScore, vocabScore, candidate.vocabTerm, "No tokenizer available"};
    }
    const BpeTokenizer& tokenizer = ctcTokenizer_->bpeTokenizer();
    const std::vector<int64_t>* termTokens = &candidate.vocabTokens;
    std::string tokenisation = "boundary";
    const std::vector<int64_t> withoutBoundary = tokenizer.encode(candidate.vocabTerm, false, false);
    // The alternative encoding is scored only when it is non-empty and differs, and it is used
    // only if it scores strictly higher. termTokens then points at the local vector, which lives
    // until the function returns.
    if (!withoutBoundary.empty() && withoutBoundary != candidate.vocabTokens) {
        const float score = constrainedScore(logProbs, withoutBoundary, window.start, window.end);
        if (score > vocabScore) {
            vocabScore = score;
            termTokens = &withoutBoundary;
            tokenisation = "no-boundary";
        }
    }
    // The span's own pronunciation; with no tokens there is nothing to compare, so the term is not
    // used.
    const std::vector<int64_t> spanTokens = tokenizer.encode(candidate.originalPhrase, false, true);
    if (spanTokens.empty()) {
        debug("No tokens for the span '" + candidate.originalPhrase + "'");
        return {false, noScore, vocabScore, candidate.vocabTerm, "Empty tokens for original phrase"};
    }
    const float originalScore = constrainedScore(logProbs, spanTokens, window.start, window.end);
    // The weight depends on the token count of whichever encoding won, so the two encodings can
    // receive different boosts.
    const float weight = config_.adaptiveCbw(cbw, static_cast<int64_t>(termTokens->size()));
    const float boosted = vocabScore + weight;
    // Example: span −12.0, term −14.5, weight 3.0 give −11.5, above −12.0, so the span is
    // replaced. A tie keeps the span.
    const bool replace = originalScore < boosted;
    const std::string label = candidate.spanLength > 1 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC";
    // The reason is built whether or not the span is replaced.
    std::string reason = label + ": '" + candidate.vocabTerm + "'=" + twoDecimals(boosted) + " > '" +
                         candidate.originalPhrase + "'=" + twoDecimals(originalScore);
    if (debugMode_) {
        debug("'" + candidate.originalPhrase + "' vs '" + candidate.vocabTerm + "' (similarity " +
              twoDecimals(candidate.similarity) + ", " + std::to_string(candidate.spanLength) + " words, " +
              twoDecimals(candidate.spanStartTime) + "-" + twoDecimals(candidate.spanEndTime) + " s)");
        std::string weightText = "+" + twoDecimals(weight);
        if (config_.useAdaptiveThresholds)
            weightText += " (base " + twoDecimals(cbw) + ", " + std::to_string(termTokens->size()) + " tokens)";
        debug("  span score " + twoDecimals(originalScore) + ", term score " + twoDecimals(vocabScore) + " (" +
              tokenisation + ") " + weightText + " -> " + (replace ? "replace" : "keep"));
    }
    return {replace, originalScore, boosted,
            preserveCapitalization(firstWordOf(candidate.originalPhrase), candidate.vocabTerm), std::move(reason)};
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    std::vector<PendingReplacement> pendingReplacements, std::vector<WordTiming>& modifiedWords,
    std::unordered_set<int64_t>& replacedIndices, std::vector<RescoringResult>& replacements) const {
    const auto step = [](float similarity) {
        // Example: 0.86 and 0.87 both round to step 17 and fall through to span length, while 0.88
        // rounds to 18 and ranks above them. A NaN similarity gets the lowest step and sorts last.
        const float steps = std::round(similarity / similarityStep);
        return std::isfinite(steps) ? static_cast<int64_t>(steps) : std::numeric_limits<int64_t>::min();
    };
    std::stable_sort(pendingReplacements.begin(), pendingReplacements.end(),
                     [&](const PendingReplacement& a, const PendingReplacement& b) {
                         const int64_t stepA = step(a.similarity), stepB = step(b.similarity);
                         if (stepA != stepB) return stepA > stepB;
                         // Within a step, shorter spans go first, then higher raw similarity; the
                         // stable sort keeps input order for full ties.
                         if (a.candidate.spanLength != b.candidate.spanLength)
                             return a.candidate.spanLength < b.candidate.spanLength;
                         return a.similarity > b.similarity;
                     });
    const auto words = static_cast<int64_t>(modifiedWords.size());
    for (const PendingReplacement& pending : pendingReplacements) {
        const auto& indices = pending.candidate.spanIndices;
        // An index outside the word list, or one already replaced by this or an earlier pass
        // through replacedIndices, drops the whole proposal. The first proposal to reach a word
        // keeps it.
        const auto unusable = [&](int64_t index) {
            return index < 0 || index >= words || replacedIndices.contains(index);
        };
        if (indices.empty() || std::any_of(indices.begin(), indices.end(), unusable)) continue;
        // The term goes into the span's first word and the other words are emptied, so the join
        // below drops them. Word timings are left unchanged.
        modifiedWords[static_cast<size_t>(indices.front())].word = pending.result.replacement;
        for (size_t i = 1; i < indices.size(); ++i) modifiedWords[static_cast<size_t>(indices[i])].word.clear();
        // Every index of the span is recorded so that later overlapping proposals are skipped.
        replacedIndices.insert(indices.begin(), indices.end());
        replacements.push_back({pending.candidate.originalPhrase, pending.result.originalScore,
                                pending.result.replacement, pending.result.boostedVocabScore, true,
                                pending.result.reason});
    }
    std::vector<std::string> kept;
    // The text is rebuilt from the words, not from `transcript`, so spacing becomes single spaces
    // even where nothing was replaced.
    for (const WordTiming& word : modifiedWords)
        if (!word.word.empty()) kept.push_back(word.word);
    // wasModified reflects the whole `replacements` vector, including entries the caller put there
    // before this call.
    RescoreOutput output{platform::joinedText(kept, " "), replacements, !replacements.empty()};
    debug("Final text: '" + output.text + "' (" + std::to_string(replacements.size()) + " replacements)");
    return output;
}

}  // namespace vokaline
