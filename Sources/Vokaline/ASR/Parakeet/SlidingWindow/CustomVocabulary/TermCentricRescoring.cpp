/*
 * Finds runs of transcript words spelled close to a vocabulary term and asks evaluateCTCMatch
 * whether the CTC log-probabilities support replacing them with that term. Multi-word forms are
 * compared with joined runs of two to four words. Single-word forms are compared with each word,
 * and with that word glued to the next one or two when those neighbours are not themselves near
 * the term. When spotter rescue is enabled and the vocabulary is no larger than the
 * large-vocabulary threshold, keyword-spotter detections add candidates anchored to the words
 * under their time spans. Every accepted candidate becomes a pending replacement, and
 * finalizeReplacements turns the whole list into the result.
 */
#include "Platform/FixedText.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"

#include <algorithm>
#include <cmath>

namespace vokaline {

namespace {

// A neighbouring word at least this similar to a single-word form is treated as a match of its
// own, so it is never glued onto the previous word.
constexpr float nextWordMatch = 0.9f;
// Minimum character length of the term text before two-word gluing is tried.
constexpr size_t twoWordCompoundLength = 4;
// Minimum character length of the term text before three-word gluing is tried.
constexpr size_t threeWordCompoundLength = 8;
// The longest word run compared with multi-word forms.
constexpr int64_t longestRun = 4;
// Spotter detections covering more words than this are skipped.
constexpr size_t mostRescuedWords = 4;
// The minScore handed to the spotter.
constexpr float spotterMinScore = -10.0f;

// The best similarity of the text to any of the forms (0 for none).
float bestSimilarity(const std::string& text, const std::vector<NormalizedForm>& forms) {
    // Starting at 0 means an empty form list gives 0.
    float best = 0;
    for (const NormalizedForm& form : forms)
        best = std::max(best, VocabularyRescorer::stringSimilarity(text, form.normalized));
    return best;
}

bool anyFormNear(const std::string& word, const std::vector<NormalizedForm>& forms) {
    return std::any_of(forms.begin(), forms.end(), [&](const NormalizedForm& form) {
        return VocabularyRescorer::stringSimilarity(word, form.normalized) >= nextWordMatch;
    });
}

std::unordered_set<std::string> textsOf(const std::vector<NormalizedForm>& forms) {
    std::unordered_set<std::string> texts;
    for (const NormalizedForm& form : forms) texts.insert(form.normalized);
    return texts;
}

// Consecutive indices starting at first: (3, 2) gives {3, 4}.
std::vector<int64_t> indicesFrom(size_t first, size_t count) {
    std::vector<int64_t> indices;
    for (size_t i = first; i < first + count; ++i) indices.push_back(static_cast<int64_t>(i));
    return indices;
}

}  // namespace

std::vector<int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& words, double start, double end) {
    // The negated comparison also rejects a NaN bound, not only start >= end.
    if (words.empty() || !(start < end)) return {};
    std::vector<int64_t> taken;
    for (size_t i = 0; i < words.size(); ++i) {
        // Words that merely touch the span count, because the bounds are inclusive. The loop stops
        // at the first word starting after the end, so it relies on words being in time order.
        if (words[i].endTime < start) continue;
        if (words[i].startTime > end) break;
        taken.push_back(static_cast<int64_t>(i));
    }
    // When no word meets the span, the word whose midpoint is nearest the span's midpoint is used.
    // Ties keep the earlier word. For a span 1.0–1.2 (midpoint 1.1) with word midpoints 0.9 and
    // 1.4, index 0 is chosen.
    if (taken.empty()) {
        const double middle = (start + end) / 2;
        size_t nearest = 0;
        double nearestDistance = std::abs((words[0].startTime + words[0].endTime) / 2 - middle);
        for (size_t i = 1; i < words.size(); ++i) {
            const double distance = std::abs((words[i].startTime + words[i].endTime) / 2 - middle);
            if (distance < nearestDistance) {
                nearest = i;
                nearestDistance = distance;
            }
        }
        return {static_cast<int64_t>(nearest)};
    }
    // Only the leading run of consecutive indices is kept: {2, 3, 5} becomes {2, 3}.
    size_t run = 1;
    while (run < taken.size() && taken[run] == taken[run - 1] + 1) ++run;
    taken.resize(run);
    return taken;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    // Without words or frames there is nothing to align, so the transcript is returned untouched.
    if (wordTimings.empty() || logProbs.empty()) return unchanged(transcript);
    debugPassHeader("Term-Centric", wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity);
    // These three start as a copy and two empty collections, and only finalizeReplacements fills
    // them.
    std::vector<WordTiming> modifiedWords = wordTimings;
    std::unordered_set<int64_t> replacedIndices;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    const std::unordered_set<std::string> vocabularySet = buildVocabularyNormalizedSet();
    const size_t wordCount = wordTimings.size();
    std::vector<std::string> normalizedWords;
    // Each word is normalised once here and reused for every term in the single-word pass.
    for (const WordTiming& word : wordTimings) normalizedWords.push_back(normalizeForSimilarity(word.word));

    // The candidate spans from the first word's start to the last covered word's end. It is queued
    // only when evaluateCTCMatch says it should replace.
    const auto propose = [&](const CustomVocabularyTerm& term, const std::vector<int64_t>& tokens, size_t first,
                             size_t count, float similarity) {
        CTCMatchCandidate candidate{joinedWords(wordTimings, first, count),
                                    term.text(),
                                    tokens,
                                    similarity,
                                    static_cast<int64_t>(count),
                                    indicesFrom(first, count),
                                    wordTimings[first].startTime,
                                    wordTimings[first + count - 1].endTime};
        CTCMatchResult result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
        if (result.shouldReplace) pending.push_back({std::move(candidate), std::move(result), similarity});
    };

    for (size_t index = 0; index < vocabulary_.terms.size(); ++index) {
        const CustomVocabularyTerm& term = vocabulary_.terms[index];
        const size_t termLength = platform::characterCount(term.text());
        if (static_cast<int64_t>(termLength) < vocabulary_.minTermLength) {
            debug("'" + term.text() + "' is shorter (" + std::to_string(termLength) + ") than the minimum of " +
                  std::to_string(vocabulary_.minTermLength));
            continue;
        }
        // A term with no token list cannot be scored against the log-probabilities, so it is
        // skipped.
        const std::vector<int64_t>* tokens = tokensOf(term);
        if (!tokens) continue;
        const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
        if (forms.empty()) continue;
        // normalizedTerms_ is read at the same index as vocabulary_.terms, so the two must stay
        // parallel.
        const std::string& normalizedTerm = (*normalizedTerms_)[index].text;
        const std::unordered_set<std::string> formSet = textsOf(forms);
        // A span that exactly spells a different term, one in the vocabulary set but not among
        // this term's forms, is left alone so one term never overwrites another.
        const auto spellsAnotherTerm = [&](const std::string& normalized) {
            const bool another = vocabularySet.contains(normalized) && !formSet.contains(normalized);
            if (another) debug("'" + normalized + "' is another term of the vocabulary; not '" + term.text() + "'");
            return another;
        };
        std::vector<NormalizedForm> multiWordForms, singleWordForms;
        for (const NormalizedForm& form : forms)
            (form.wordCount >= 2 ? multiWordForms : singleWordForms).push_back(form);
        // The term's own threshold overrides the argument.
        const float baseThreshold = term.minSimilarity().value_or(minSimilarity);

        if (!multiWordForms.empty()) {
            int64_t fewest = multiWordForms.front().wordCount, most = fewest;
            for (const NormalizedForm& form : multiWordForms) {
                fewest = std::min(fewest, form.wordCount);
                most = std::max(most, form.wordCount);
            }
            // Run lengths go from max(2, fewest words) to min(4, most words + 1) and never beyond
            // the transcript. Forms of 2 and 3 words try runs 2–4, while a lone 2-word form tries
            // runs 2–3.
            for (int64_t run = std::max<int64_t>(2, fewest);
                 run <= std::min(longestRun, most + 1) && run <= static_cast<int64_t>(wordCount); ++run) {
                const auto length = static_cast<size_t>(run);
                for (size_t start = 0; start + length <= wordCount; ++start) {
                    const std::string normalized = normalizeForSimilarity(joinedWords(wordTimings, start, length));
                    // A run already equal to the term needs no replacement.
                    if (normalized.empty() || normalized == normalizedTerm || spellsAnotherTerm(normalized)) continue;
                    const float similarity = bestSimilarity(normalized, multiWordForms);
                    // Multi-word matches must also reach multiWordMinSimilarity, whichever of the
                    // two thresholds is higher.
                    if (similarity >= std::max(multiWordMinSimilarity, baseThreshold))
                        propose(term, *tokens, start, length, similarity);
                }
            }
        }

        if (singleWordForms.empty()) continue;
        for (size_t w = 0; w < wordCount; ++w) {
            const std::string& word = normalizedWords[w];
            if (word.empty() || word == normalizedTerm || spellsAnotherTerm(word)) continue;
            float best = bestSimilarity(word, singleWordForms);
            size_t span = 1;
            const std::string* next1 = w + 1 < wordCount ? &normalizedWords[w + 1] : nullptr;
            const std::string* next2 = w + 2 < wordCount ? &normalizedWords[w + 2] : nullptr;
            // Gluing joins a term split across words. For example, "kuber" and "netes" give
            // "kubernetes" for a term of at least 4 characters.
            if (next1 && !next1->empty() && termLength >= twoWordCompoundLength &&
                !anyFormNear(*next1, singleWordForms)) {
                const float glued = bestSimilarity(word + *next1, singleWordForms);
                // Only a strictly better glued score widens the span, so a tie keeps the shorter
                // span.
                if (glued > best) best = glued, span = 2;
            }
            if (next1 && next2 && !next1->empty() && !next2->empty() && termLength >= threeWordCompoundLength &&
                !anyFormNear(*next1, singleWordForms) && !anyFormNear(*next2, singleWordForms)) {
                const float glued = bestSimilarity(word + *next1 + *next2, singleWordForms);
                if (glued > best) best = glued, span = 3;
            }
            const std::vector<std::string> spanWords(normalizedWords.begin() + static_cast<ptrdiff_t>(w),
                                                     normalizedWords.begin() + static_cast<ptrdiff_t>(w + span));
            // An empty result from acceptanceThreshold rejects the span whatever its similarity.
            const auto threshold = acceptanceThreshold(spanWords, term.text(), best, baseThreshold);
            if (threshold && best >= *threshold) propose(term, *tokens, w, span, best);
        }
    }
    if (config_.spotterRescueEnabled &&
        static_cast<int64_t>(vocabulary_.terms.size()) <= ContextBiasingConstants::largeVocabThreshold)
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds, vocabularySet,
                                         pending);
    return finalizeReplacements(std::move(pending), modifiedWords, replacedIndices, replacements);
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(
    const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs, double frameDuration, float cbw,
    double marginSeconds, const std::unordered_set<std::string>& vocabularyNormalizedSet,
    std::vector<PendingReplacement>& pendingReplacements) const {
    // Without a spotter, rescue adds nothing.
    if (!spotter_) return;
    std::vector<RescoringSpotter::Detection> detections =
        spotter_->spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary_, spotterMinScore);
    if (detections.empty()) return;
    // The stable sort puts higher scores first, so stronger detections are handled first. Equal
    // scores keep the spotter's order.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    std::unordered_set<std::string> seen;
    for (const RescoringSpotter::Detection& detection : detections) {
        const CustomVocabularyTerm& term = detection.term;
        if (static_cast<int64_t>(platform::characterCount(term.text())) < vocabulary_.minTermLength) continue;
        const std::vector<int64_t> indices = wordIndices(wordTimings, detection.startTime, detection.endTime);
        if (indices.empty() || indices.size() > mostRescuedWords) continue;
        // The key joins the lower-cased term, the first word index and the word count. The same
        // term over the same words is evaluated once, however often it is spotted.
        const std::string key =
            term.textLowercased() + ":" + std::to_string(indices.front()) + ":" + std::to_string(indices.size());
        if (!seen.insert(key).second) continue;
        const auto first = static_cast<size_t>(indices.front());
        const std::string spanText = joinedWords(wordTimings, first, indices.size());
        const std::string normalizedSpan = normalizeForSimilarity(spanText);
        const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
        const std::unordered_set<std::string> formSet = textsOf(forms);
        // The span exactly spells another vocabulary term, so it is not taken over.
        if (vocabularyNormalizedSet.contains(normalizedSpan) && !formSet.contains(normalizedSpan)) continue;
        // The span already spells this term or one of its forms, so there is nothing to replace.
        if (normalizedSpan == normalizeForSimilarity(term.text()) || formSet.contains(normalizedSpan)) continue;
        const std::vector<int64_t>* tokens = tokensOf(term);
        if (!tokens) continue;
        std::vector<std::string> spanWords;
        for (const int64_t index : indices)
            spanWords.push_back(normalizeForSimilarity(wordTimings[static_cast<size_t>(index)].word));
        const auto isStopword = [](const std::string& word) { return stopwords().contains(word); };
        // A span made only of stopwords is not rescued.
        if (std::all_of(spanWords.begin(), spanWords.end(), isStopword)) continue;
        const float similarity = bestSimilarity(normalizedSpan, forms);
        // The floor is the larger of the term's own threshold and the configured minimum. That
        // minimum is the single-word one for a one-word span and the multi-word one otherwise.
        const float floor = std::max(
            term.minSimilarity().value_or(0.0f),
            indices.size() == 1 ? config_.spotterRescueMinSimilarity : config_.spotterRescueMultiWordMinSimilarity);
        if (similarity < floor) {
            debug("Spotted '" + term.text() + "' over '" + spanText + "' below its floor: similarity " +
                  platform::fixedText(similarity, 2) + " < " + platform::fixedText(floor, 2));
            continue;
        }
        CTCMatchCandidate candidate{spanText,
                                    term.text(),
                                    *tokens,
                                    similarity,
                                    static_cast<int64_t>(indices.size()),
                                    indices,
                                    wordTimings[first].startTime,
                                    wordTimings[static_cast<size_t>(indices.back())].endTime};
        // A rescued candidate still has to pass the same CTC evaluation as the similarity-based
        // ones.
        CTCMatchResult result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
        if (!result.shouldReplace) continue;
        debug("Spotted '" + term.text() + "' over '" + spanText + "' (score " +
              platform::fixedText(detection.score, 2) + ", similarity " + platform::fixedText(similarity, 2) + ")");
        pendingReplacements.push_back({std::move(candidate), std::move(result), similarity});
    }
}

}  // namespace vokaline
