#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace coreml {
class MLFeatureProvider;
class MLMultiArray;
}  // namespace coreml

namespace vokaline {

// Finds the terms of a custom vocabulary in 16 kHz mono audio with the CTC
// model pair: the mel-spectrogram front end and the encoder turn the audio
// into a matrix of per-frame log-probabilities over the CTC token classes
// (fixed 15 s inputs; longer audio in chunks with 2 s overlap), and every term
// is aligned with that matrix (CtcDPAlgorithm). It also scores one term
// inside a window of frames, for the vocabulary rescorer.
//
// An immutable value without locks: copies share only the loaded models. The
// operations that run the models block the calling thread (callers run them
// on their own task), two predictions per 15 s of audio, one after another.
// Their failures are ASRError::processingFailed with the texts below, or the
// model runtime's own prediction and array errors, passed on unchanged.
class CtcKeywordSpotter {
public:
    // One occurrence of a term.
    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score;          // alignment score per non-wildcard token (per token of 1 when all are wildcards)
        int64_t totalFrames;  // frames of the matrix searched
        int64_t startFrame;   // inclusive
        int64_t endFrame;     // exclusive
        double startTime;     // seconds: frame duration × startFrame
        double endTime;       // seconds: frame duration × endFrame
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        std::vector<std::vector<float>> logProbs;  // frames × token classes
        double frameDuration = 0;                  // seconds of audio per frame
        int64_t totalFrames = 0;
    };

    struct CtcLogProbResult {
        std::vector<std::vector<float>> logProbs;
        double frameDuration = 0;
        int64_t totalFrames = 0;       // rows of logProbs
        int64_t audioSamplesUsed = 0;  // samples the matrix covers
    };

    struct ConstrainedScore {
        float score;
        int64_t startFrame;
        int64_t endFrame;
    };

    // `models` must hold both models (std::invalid_argument otherwise);
    // `blankId` is the blank's class in the encoder's output.
    CtcKeywordSpotter(CtcModels models, int64_t blankId);

    const AppLogger& logger() const { return logger_; }
    const CtcModels& models() const { return models_; }
    int64_t blankId() const { return blankId_; }
    int64_t sampleRate() const { return sampleRate_; }
    int64_t maxModelSamples() const { return maxModelSamples_; }
    int64_t chunkOverlapSamples() const { return chunkOverlapSamples_; }
    bool debugMode() const { return debugMode_; }
    float temperature() const { return temperature_; }
    float blankBias() const { return blankBias_; }

    // Runs the models over the audio and spots every term in the matrix
    // (as spotKeywordsFromLogProbs). Empty audio gives an empty result
    // without running the models; so does a model pair that gives no frames.
    // Errors, from the models' outputs:
    //   "Missing melspectrogram_features from CTC MelSpectrogram model"
    //   "Invalid mel_length for CTC encoder input" (a frame count below 1)
    //   "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)"
    //   "Unexpected CTC output rank: [d0, d1, ...]"
    SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;

    // Spots the terms in a matrix, term by term in vocabulary order and by
    // start frame within a term. A term is skipped when its text has fewer
    // characters than the vocabulary's minTermLength, or when it has no
    // token ids (ctcTokenIds when present, even empty, else tokenIds). Floor:
    // -15 without `minScore`, else minScore - 1 per token beyond three
    // (wildcards count). The result carries the matrix and the frame duration
    // given; an empty matrix gives an empty result with frame duration 0.
    SpotKeywordsResult spotKeywordsFromLogProbs(std::vector<std::vector<float>> logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;

    // The best alignment of the tokens inside frames [searchStartFrame,
    // searchEndFrame), clipped to the matrix: the best row from N tokens on
    // (the earliest of equal ones), its score divided by the non-wildcard
    // token count (not divided when every token is a wildcard), and its
    // frames. No minimum score and no peak rule apply. Never fails.
    //
    // Two different "impossible" results, kept apart on purpose:
    //   - minus infinity, with both frames at the clipped start: no tokens,
    //     an empty window, or fewer window frames than tokens;
    //   - -FLT_MAX / non-wildcard count (a finite value), with both frames at
    //     the clipped start: a window long enough in which the term cannot be
    //     aligned (say, a token id outside the rows).
    // A caller that tests for minus infinity alone misses the second.
    ConstrainedScore ctcWordSpotConstrained(const std::vector<std::vector<float>>& logProbs,
                                            const std::vector<int64_t>& keywordTokens, int64_t searchStartFrame,
                                            int64_t searchEndFrame) const;

    // The log-softmax (logits divided by `temperature` first) of every row,
    // then the blank lowered by `blankBias` in rows that hold the blank id.
    // Empty rows stay empty.
    static std::vector<std::vector<float>> applyLogSoftmax(const std::vector<std::vector<float>>& rawLogits,
                                                           int64_t blankId, float temperature, float blankBias);

private:
    CtcLogProbResult computeLogProbsChunked(std::span<const float> audioSamples) const;
    CtcLogProbResult computeWithStagedModels(std::span<const float> audioSamples) const;
    std::pair<std::shared_ptr<coreml::MLMultiArray>, int64_t> prepareAudioArray(
        std::span<const float> audioSamples) const;
    std::shared_ptr<coreml::MLFeatureProvider> makeAudioFeatureProvider(std::shared_ptr<coreml::MLMultiArray> array,
                                                                        int64_t length) const;
    std::shared_ptr<coreml::MLFeatureProvider> makeEncoderInput(std::shared_ptr<coreml::MLMultiArray> melFeatures,
                                                                std::optional<int64_t> melLength) const;
    std::vector<std::vector<float>> makeLogProbs(const coreml::MLMultiArray& output) const;
    std::vector<KeywordDetection> spotTerms(const std::vector<std::vector<float>>& logProbs, double frameDuration,
                                            const CustomVocabularyContext& customVocabulary,
                                            std::optional<float> minScore) const;

    AppLogger logger_{"CtcKeywordSpotter"};
    CtcModels models_;
    int64_t blankId_;
    int64_t sampleRate_ = 16000;
    int64_t maxModelSamples_ = 240000;
    int64_t chunkOverlapSamples_ = 32000;
    bool debugMode_ = false;
    float temperature_ = 1.0f;
    float blankBias_ = 0.0f;
};

}  // namespace vokaline
