#pragma once

#include "Vokaline/Hub/Catalogue/SortformerVariant.h"

#include <cstdint>
#include <optional>

namespace vokaline {

// Configuration of the Sortformer streaming diarizer. Lengths count output
// frames (subsamplingFactor mel frames each).
struct SortformerConfig {
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    int numSpeakers = 4;
    int preEncoderDims = 512;
    int subsamplingFactor = 8;
    int chunkLen = 6;
    int chunkLeftContext = 1;
    int chunkRightContext = 7;
    int fifoLen = 40;
    int spkcacheLen = 188;
    int spkcacheUpdatePeriod = 31;
    int spkcacheSilFramesPerSpk = 3;
    bool debugMode = false;
    int sampleRate = 16000;
    int melWindow = 400;
    int melStride = 160;
    int melFeatures = 128;
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int maxIndex = 99999;

    // A configuration of the given variant and settable fields, the fixed
    // fields at their values. Clamps, in order: chunkLen to at least 1,
    // spkcacheLen to at least numSpeakers × (silence frames + 1), and the
    // update period into [chunkLen, fifoLen + chunkLen]. Sums saturate to int;
    // it never fails (validate() tells whether the result is usable).
    static SortformerConfig make(std::optional<ModelNames::Sortformer::Variant> modelVariant, int chunkLen = 6,
                                 int chunkLeftContext = 1, int chunkRightContext = 7, int fifoLen = 40,
                                 int spkcacheLen = 188, int spkcacheUpdatePeriod = 31, float silenceThreshold = 0.2f,
                                 int spkcacheSilFramesPerSpk = 3, float predScoreThreshold = 0.25f,
                                 float scoresBoostLatest = 0.05f, float strongBoostRate = 0.75f,
                                 float weakBoostRate = 1.5f, float minPosScoresRate = 0.5f, bool debugMode = false);

    // Seconds per output frame, in single precision (0.08).
    float frameDurationSeconds() const;
    // Mel frames of one full model input chunk: context and core.
    int64_t chunkMelFrames() const;
    // Mel frames of one chunk's core.
    int64_t coreFrames() const;

    // True when both feed the same model input shapes: mel frames per chunk,
    // FIFO length and speaker-cache length.
    bool isCompatible(const SortformerConfig& other) const;

    // Throws SortformerError::configurationError naming the first field that
    // cannot be used: a fixed field off its value, a negative or empty length,
    // a score threshold above 1 or NaN, or a cache so large that candidate
    // numbers reach maxIndex.
    void validate() const;

    friend bool operator==(const SortformerConfig&, const SortformerConfig&) = default;

    // The presets, each made once.
    static const SortformerConfig& defaultPreset();
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
};

}  // namespace vokaline
