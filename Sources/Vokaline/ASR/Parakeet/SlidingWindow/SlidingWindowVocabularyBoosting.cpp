// Vocabulary boosting of the sliding-window recognizer: a keyword spotter over
// a CTC model and the vocabulary rescorer replace words of confirmed windows
// with vocabulary terms.
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcRescoringSpotter.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"

#include <algorithm>

namespace vokaline {

namespace {

// Passed to ctcTokenRescore in seconds.
constexpr double marginSeconds = 0.5;
// Used when configuration has not set a vocabulary size config.
constexpr float defaultBoostWeight = 4.5f;
// Used the same way, and only as one side of the max taken below.
constexpr float defaultSimilarityFloor = 0.5f;

}  // namespace

// Builds the spotter without the lock, then publishes the vocabulary, the spotter and the size
// config together. It builds the rescorer without the lock and installs it in a second locked
// step, so between the two steps readers see the new vocabulary alongside the earlier rescorer, if
// any. A rescorer build failure propagates after the first step has already been applied.
void SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                          const CtcModels& ctcModels,
                                                          const std::optional<VocabularyRescorer::Config>& config) {
    auto spotter =
        std::make_shared<const CtcKeywordSpotter>(ctcModels, static_cast<int64_t>(ctcModels.vocabulary.size()));
    const auto terms = static_cast<int64_t>(vocabulary.terms.size());
    {
        std::lock_guard lock(mutex_);
        customVocabulary_ = vocabulary;
        ctcSpotter_ = spotter;
        vocabSizeConfig_ = ContextBiasingConstants::rescorerConfig(terms);
    }
    // The tokenizer loads without the lock; a failure leaves the earlier rescorer.
    auto rescorer = std::make_shared<const VocabularyRescorer>(
        VocabularyRescorer::create(std::make_shared<const CtcRescoringSpotter>(spotter), vocabulary,
                                   config.value_or(VocabularyRescorer::Config::defaultConfig()),
                                   CtcModels::defaultCacheDirectory(ctcModels.variant)));
    {
        std::lock_guard lock(mutex_);
        vocabularyRescorer_ = std::move(rescorer);
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) +
                 " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
}

// Boosting runs only when the vocabulary, the spotter and the rescorer are all present.
bool SlidingWindowAsrManager::vocabularyBoostingActive() const {
    std::lock_guard lock(mutex_);
    return customVocabulary_ && ctcSpotter_ && vocabularyRescorer_;
}

// Copies the shared pointers and the vocabulary under the lock, then spots and rescores without
// it. Returns nullopt when a piece is missing, when there are no timings, when spotting throws,
// when CTC gives no log probs, or when nothing was changed.
std::optional<VocabularyRescorer::RescoreOutput> SlidingWindowAsrManager::applyVocabularyRescoring(
    const std::string& text, const std::vector<TokenTiming>& windowRelativeTimings,
    std::span<const float> windowSamples) {
    std::shared_ptr<const CtcKeywordSpotter> spotter;
    std::shared_ptr<const VocabularyRescorer> rescorer;
    std::optional<CustomVocabularyContext> vocabulary;
    std::optional<ContextBiasingConstants::VocabSizeConfig> sizeConfig;
    {
        std::lock_guard lock(mutex_);
        spotter = ctcSpotter_;
        rescorer = vocabularyRescorer_;
        vocabulary = customVocabulary_;
        sizeConfig = vocabSizeConfig_;
    }
    if (!spotter || !rescorer || !vocabulary || windowRelativeTimings.empty()) return std::nullopt;

    CtcKeywordSpotter::SpotKeywordsResult spotted;
    try {
        spotted = spotter->spotKeywordsWithLogProbs(windowSamples, *vocabulary, std::nullopt);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    // The stricter floor wins: a vocabulary minimum of 0.6 against a size-config minimum of 0.5
    // gives 0.6.
    const float similarityFloor =
        std::max(vocabulary->minSimilarity, sizeConfig ? sizeConfig->minSimilarity : defaultSimilarityFloor);
    const float boostWeight = sizeConfig ? sizeConfig->cbw : defaultBoostWeight;
    VocabularyRescorer::RescoreOutput output =
        rescorer->ctcTokenRescore(text, windowRelativeTimings, spotted.logProbs, spotted.frameDuration, boostWeight,
                                  marginSeconds, similarityFloor);
    // Callers then keep the decoded text as it was.
    if (!output.wasModified) return std::nullopt;
    logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) +
                 " replacement(s) in streaming chunk");
    for (const auto& replacement : output.replacements)
        if (replacement.shouldReplace)
            logger_.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") +
                          "'");
    return output;
}

}  // namespace vokaline
