#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/RescorerTextUtilities.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/RescoringSpotter.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorerConfig.h"
#include "Vokaline/ASR/Parakeet/TokenTiming.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vokaline {

class CtcTokenizer;

// Replaces recognised words by custom-vocabulary terms where the term's
// constrained CTC score, raised by a context-biasing weight, beats the words'
// own. An immutable value: every operation only reads it, copies share the
// spotter, tokenizer and tree, and a new vocabulary needs a new rescorer.
//
// Spelling comes first: normalised words and terms are compared by edit
// distance (findCandidateTermsForWord, the acceptance rules); only spans close
// enough are compared by sound. With `debugMode` the rules write their
// decisions to the logger ("VocabularyRescorer") at debug level.
class VocabularyRescorer {
public:
    using Config = VocabularyRescorerConfig;

    // The least similarity of a span of two or more words.
    static constexpr float multiWordMinSimilarity = 0.55f;
    using NormalizedForm = vokaline::NormalizedForm;

    // One decision of a pass.
    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = false;
        std::string reason;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;  // in the order applied
        bool wasModified = false;
    };

    // One transcript word with its time span in seconds.
    struct WordTiming {
        std::string word;
        double startTime = 0;
        double endTime = 0;

        friend bool operator==(const WordTiming&, const WordTiming&) = default;
    };

    // A term whose spelling resembles a transcript word, alone or with the
    // `spanLength` − 1 words after it.
    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        int64_t spanLength = 1;  // 1 to 4
    };

    // A proposal to replace a span of words by a term, before it is heard.
    struct CTCMatchCandidate {
        std::string originalPhrase;        // the span's words joined by single spaces
        std::string vocabTerm;             // the term's text
        std::vector<int64_t> vocabTokens;  // its `ctcTokenIds`, else its `tokenIds`
        float similarity = 0;
        int64_t spanLength = 1;
        std::vector<int64_t> spanIndices;  // consecutive and ascending
        double spanStartTime = 0;
        double spanEndTime = 0;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        float originalScore = 0;  // −∞ when not computed
        float boostedVocabScore = 0;
        std::string replacement;
        std::string reason;
    };

    struct PendingReplacement {
        CTCMatchCandidate candidate;
        CTCMatchResult result;  // always replacing
        float similarity = 0;
    };

    struct StopwordDecision {
        bool shouldSkip = false;
        float adjustedMinSimilarity = 0;
    };

    // Member-wise; `create` is the usual way.
    VocabularyRescorer(AppLogger logger, std::shared_ptr<const RescoringSpotter> spotter,
                       CustomVocabularyContext vocabulary, std::shared_ptr<const CtcTokenizer> ctcTokenizer,
                       bool debugMode, bool useBKTree, std::shared_ptr<const BKTree> bkTree, int64_t bkTreeMaxDistance,
                       Config config);

    // Loads the CTC tokenizer from "tokenizer.json" in `ctcModelDirectory`, or
    // in the 110M CTC model's default folder when none is given, and makes a
    // rescorer with no debug lines and the linear candidate search. Throws
    // CtcTokenizer::Error (tokenizerNotFound, initializationFailed). Blocks:
    // the caller runs it on its own task.
    static VocabularyRescorer create(std::shared_ptr<const RescoringSpotter> spotter,
                                     CustomVocabularyContext vocabulary, Config config,
                                     const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);

    // A copy whose candidate search queries a BK-tree of the vocabulary's
    // terms (in vocabulary order) and whose rescoring runs word by word.
    VocabularyRescorer withBKTree() const;
    // A copy that writes (or stops writing) its diagnostic lines.
    VocabularyRescorer withDebugMode(bool debugMode) const;

    // Words from token timings: a piece beginning with "▁" or a space starts a
    // word; "", "<blank>" and "<pad>" are skipped without ending the word;
    // words are trimmed of space separators and tabs, and empty ones dropped.
    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

    // The rescorer's names of the shared text helpers (RescorerTextUtilities.h).
    static std::string normalizeForSimilarity(std::string_view text);
    static float stringSimilarity(std::string_view first, std::string_view second);
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
    std::unordered_set<std::string> buildVocabularyNormalizedSet() const;
    std::string preserveCapitalization(std::string_view original, std::string_view replacement) const;

    // The terms whose spelling is close enough to `normalizedWord` or to it
    // glued or joined to the words after it (`adjacentNormalized`, nearest
    // first): a candidate of term t survives when its similarity reaches t's
    // own `minSimilarity`, else `minSimilarity`. `searchFloor` (capped at
    // `minSimilarity`) only sizes the BK-tree queries. Sorted by similarity,
    // then longer spans, then production order. An empty word gives none.
    std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity,
                                                          std::optional<float> searchFloor = std::nullopt) const;

    // The threshold of a one-word span: raised to at least 0.8 when the word
    // has fewer than 5 characters and under 0.75 of the term's (as written).
    float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                float currentSimilarity, float minSimilarity) const;
    // A one-word span that is a stopword is skipped; a longer span with a
    // word of `multiWordStopwords` needs at least 0.85. `currentSimilarity`
    // is the threshold so far.
    StopwordDecision checkStopwordRules(const std::string& normalizedWord, int64_t spanLength,
                                        const std::vector<std::string>& spanWords, const std::string& vocabTerm,
                                        float currentSimilarity) const;
    // Every acceptance rule for a span of the normalised words against a term
    // of the given text and base threshold: at least 0.55 for several words,
    // raised by the stopword rule; the length-ratio rule for one word, then a
    // stopword is refused (none).
    std::optional<float> acceptanceThreshold(const std::vector<std::string>& spanWords, const std::string& vocabTerm,
                                             float similarity, float baseThreshold) const;

    // Scores the term and the span's own tokens over the span's frames widened
    // by the margin, adds the adaptive weight to the term's score and replaces
    // when the span scores strictly less. A frame duration that is not
    // positive and finite, or a time that is not finite, gives an empty window
    // (both scores −∞, no replacement).
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const CtcLogProbs& logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;
    // Applies the proposals best first (similarity in steps of 0.05, then
    // shorter spans, then similarity), skipping any that overlaps a replaced
    // word, and joins the non-empty words with single spaces.
    RescoreOutput finalizeReplacements(std::vector<PendingReplacement> pendingReplacements,
                                       std::vector<WordTiming>& modifiedWords,
                                       std::unordered_set<int64_t>& replacedIndices,
                                       std::vector<RescoringResult>& replacements) const;

    // Walks the words, asks the candidate search for each and compares the
    // accepted spans by sound (the pass of a BK-tree rescorer).
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    // Looks for each term's forms in runs of words and in words glued to their
    // neighbours, and around the spotter's detections for vocabularies of at
    // most ten terms (the pass of a rescorer from `create`).
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    // Proposals anchored on where the spotter hears a term, appended to `pendingReplacements`.
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs,
                                          double frameDuration, float cbw, double marginSeconds,
                                          const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                          std::vector<PendingReplacement>& pendingReplacements) const;
    // The words overlapping [start, end] up to the first gap in their
    // indices; when none overlaps, the word whose midpoint is nearest. None
    // for no words or a range whose start is not before its end.
    static std::vector<int64_t> wordIndices(const std::vector<WordTiming>& words, double start, double end);

    static const std::unordered_set<std::string>& stopwords();
    static const std::unordered_set<std::string>& multiWordStopwords();

    // The entry point: words from the token timings, then the word-centric pass
    // with a BK-tree rescorer, the term-centric pass otherwise. Never fails.
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;

    const AppLogger& logger() const { return logger_; }
    const std::shared_ptr<const RescoringSpotter>& spotter() const { return spotter_; }
    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const std::shared_ptr<const CtcTokenizer>& ctcTokenizer() const { return ctcTokenizer_; }
    bool debugMode() const { return debugMode_; }
    bool useBKTree() const { return useBKTree_; }
    const std::shared_ptr<const BKTree>& bkTree() const { return bkTree_; }
    int64_t bkTreeMaxDistance() const { return bkTreeMaxDistance_; }
    const Config& config() const { return config_; }

private:
    // Each term's normalised text, its word count and its length in characters,
    // in vocabulary order: computed once per rescorer.
    struct NormalizedTerm {
        std::string text;
        int64_t wordCount = 0;
        size_t length = 0;
    };

    void addLinearCandidates(const std::string& word, const std::vector<std::string>& adjacent, float minSimilarity,
                             std::vector<CandidateMatch>& candidates) const;
    void addTreeCandidates(const std::string& word, const std::vector<std::string>& adjacent, float minSimilarity,
                           float floor, std::vector<CandidateMatch>& candidates) const;
    void debug(const std::string& message) const;
    // The term's CTC tokens: `ctcTokenIds`, else `tokenIds`; none when empty.
    static const std::vector<int64_t>* tokensOf(const CustomVocabularyTerm& term);
    float constrainedScore(const CtcLogProbs& logProbs, const std::vector<int64_t>& tokens, int64_t start,
                           int64_t end) const;
    // The words' texts joined by single spaces, from `first` for `count` words.
    static std::string joinedWords(const std::vector<WordTiming>& words, size_t first, size_t count);
    static RescoreOutput unchanged(const std::string& transcript);
    void debugPassHeader(const std::string& kind, const std::vector<WordTiming>& wordTimings,
                         const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                         float minSimilarity) const;

    AppLogger logger_;
    std::shared_ptr<const RescoringSpotter> spotter_;
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer_;
    bool debugMode_;
    bool useBKTree_;
    std::shared_ptr<const BKTree> bkTree_;
    int64_t bkTreeMaxDistance_;
    Config config_;
    std::shared_ptr<const std::vector<NormalizedTerm>> normalizedTerms_;
};

}  // namespace vokaline
