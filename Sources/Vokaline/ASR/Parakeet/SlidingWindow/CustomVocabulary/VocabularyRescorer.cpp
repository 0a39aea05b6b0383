/*
 * Builds and configures the rescorer, forwards the shared text helpers, and routes each rescoring
 * call to one of two passes. The constructor normalises every vocabulary term once and keeps the
 * results behind a shared pointer. Copies made by withBKTree and withDebugMode share those
 * results, the spotter and the tokenizer. ctcTokenRescore rebuilds word timings from the token
 * timings. It then runs the word-centric pass when the BK-tree flag is set, and the term-centric
 * pass otherwise.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.h"
#include "Vokaline/ASR/Parakeet/WordTiming.h"

namespace vokaline {

VocabularyRescorer::VocabularyRescorer(AppLogger logger, std::shared_ptr<const RescoringSpotter> spotter,
                                       CustomVocabularyContext vocabulary,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, bool debugMode, bool useBKTree,
                                       std::shared_ptr<const BKTree> bkTree, int64_t bkTreeMaxDistance, Config config)
    : logger_(std::move(logger)),
      spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)),
      debugMode_(debugMode),
      useBKTree_(useBKTree),
      bkTree_(std::move(bkTree)),
      bkTreeMaxDistance_(bkTreeMaxDistance),
      config_(config) {
    // The normalised terms stay index-aligned with vocabulary_.terms, which the linear candidate
    // search relies on.
    auto terms = std::make_shared<std::vector<NormalizedTerm>>();
    terms->reserve(vocabulary_.terms.size());
    for (const CustomVocabularyTerm& term : vocabulary_.terms) {
        std::string text = normalizeForSimilarity(term.text());
        const int64_t words = wordCountOf(text);
        const size_t length = platform::characterCount(text);
        // Length is counted in Unicode characters so that lengthFactor compares it on the same
        // scale as the transcript words.
        terms->push_back({std::move(text), words, length});
    }
    normalizedTerms_ = std::move(terms);
}

VocabularyRescorer VocabularyRescorer::create(std::shared_ptr<const RescoringSpotter> spotter,
                                              CustomVocabularyContext vocabulary, Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    // Loading errors from CtcTokenizer::load are not caught here and reach the caller.
    auto tokenizer = std::make_shared<const CtcTokenizer>(ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory)
                                                                            : CtcTokenizer::load());
    // Defaults: logger "VocabularyRescorer", debug off, no BK-tree (so ctcTokenRescore takes the
    // term-centric pass) and a maximum tree distance of 3.
    return VocabularyRescorer(AppLogger("VocabularyRescorer"), std::move(spotter), std::move(vocabulary),
                              std::move(tokenizer), false, false, nullptr, 3, config);
}

VocabularyRescorer VocabularyRescorer::withBKTree() const {
    VocabularyRescorer copy = *this;
    copy.useBKTree_ = true;
    // Each call builds a new tree from the terms; the maximum distance is kept, so a rescorer from
    // `create` queries with a cap of 3.
    copy.bkTree_ = std::make_shared<const BKTree>(vocabulary_.terms);
    return copy;
}

VocabularyRescorer VocabularyRescorer::withDebugMode(bool debugMode) const {
    VocabularyRescorer copy = *this;
    copy.debugMode_ = debugMode;
    return copy;
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    // Converts the shared word builder's output into the rescorer's WordTiming, moving each word's
    // text.
    for (auto& word : vokaline::buildWordTimings(tokenTimings))
        words.push_back({std::move(word.word), word.startTime, word.endTime});
    return words;
}

// This wrapper and the four after it only forward to the free functions of the same name, passing
// the vocabulary where the helper needs it.
std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text) {
    return vokaline::normalizeForSimilarity(text);
}

float VocabularyRescorer::stringSimilarity(std::string_view first, std::string_view second) {
    return vokaline::stringSimilarity(first, second);
}

std::vector<NormalizedForm> VocabularyRescorer::buildNormalizedForms(const CustomVocabularyTerm& term) const {
    return vokaline::buildNormalizedForms(vocabulary_, term);
}

std::unordered_set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    return vokaline::buildVocabularyNormalizedSet(vocabulary_);
}

std::string VocabularyRescorer::preserveCapitalization(std::string_view original, std::string_view replacement) const {
    return vokaline::preserveCapitalization(original, replacement);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const CtcLogProbs& logProbs, double frameDuration,
                                                                      float cbw, double marginSeconds,
                                                                      float minSimilarity) const {
    // The transcript is passed on untouched; the passes work from these rebuilt words.
    const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
    if (useBKTree_)
        return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                    minSimilarity);
    return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                minSimilarity);
}

void VocabularyRescorer::debug(const std::string& message) const {
    // Every debug line of the rescorer goes through this check, but its message text is built
    // before the check.
    if (debugMode_) logger_.debug(message);
}

}  // namespace vokaline
