#pragma once

#include "Vokaline/ASR/Parakeet/ASRResult.h"
#include "Vokaline/ASR/Parakeet/AsrModelVersion.h"
#include "Vokaline/ASR/Parakeet/DecodedToken.h"
#include "Vokaline/ASR/Parakeet/SeamMerger.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioSampleSource.h"
#include "Vokaline/Shared/Language.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vokaline {

class AsrManager;

struct ChunkStartDecision {
    int64_t start = 0;             // sample where the chunk's own audio begins
    bool useWarmupPrefix = false;  // decode the audio just before `start` first

    friend bool operator==(const ChunkStartDecision&, const ChunkStartDecision&) = default;
};

struct ChunkLayout {
    int64_t chunkSamples = 0;
    int64_t strideSamples = 0;
    int64_t melContextSamples = 0;
    int64_t warmupPrefixSamples = 0;

    friend bool operator==(const ChunkLayout&, const ChunkLayout&) = default;
};

// What the probe of the dual decode measured: token counts, mean confidences
// (−∞ without tokens) and, against plan A, the ratios and C's agreement.
struct DualDecodeProbe {
    int64_t countA = 0, countB = 0, countC = 0;
    float meanA = 0, meanB = 0, meanC = 0;
    float ratioBA = 1, ratioCA = 1, agreement = 1;
};

// 'A', 'B' or 'C': the plan the probe favours (all comparisons in float).
char arbitrateDualDecode(const DualDecodeProbe& probe);
// "[dual-decode probe] A=(n=…, conf=…) … -> X"
std::string dualDecodeProbeLine(const DualDecodeProbe& probe, char choice);

// Transcribes audio longer than one model window: overlapping chunks (on a
// grid or moved into nearby silence) decoded concurrently on a pool of
// recognizers, each with a fresh decoder state, joined at the seams. The
// source is only read, never held whole; only the chunks in flight hold
// buffers. Log category "ChunkProcessor".
class ChunkProcessor {
public:
    using ProgressHandler = std::function<void(double)>;

    ChunkProcessor(const AudioSampleSource& sampleSource, int64_t totalSamples,
                   AppLogger logger = AppLogger("ChunkProcessor"), double overlapSeconds = 2.0,
                   int64_t melContextSamples = 1280, int noMelWarmupPrefixFrames = 0);

    // The whole job on `recognizer` and clones of it. Errors: a chunk's or a
    // read's error after the other chunks were cancelled and awaited, or
    // platform::CancellationError when `stop` is requested.
    ASRResult process(const std::shared_ptr<AsrManager>& recognizer, std::chrono::steady_clock::time_point startTime,
                      const ProgressHandler& progressHandler, std::optional<Language> language,
                      std::stop_token stop = {}) const;

    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    int64_t overlapSamples(int64_t chunkSamples) const;
    std::vector<ChunkStartDecision> regularChunkStarts(int64_t strideSamples) const;
    // Starts moved into nearby silence where there is some (throws what a read throws).
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(int64_t chunkSamples, int64_t strideSamples,
                                                              bool canUseWarmupPrefix) const;
    // Whether sound begins within 0.2 s of `start` (or the audio ends there).
    bool shouldUseWarmupPrefix(int64_t start) const;
    float boundaryEnergyScore(int64_t centre, int64_t halfWindowSamples) const;

    // The recognizer and count − 1 clones of it; none for a count below 1, or
    // when a clone is needed and the recognizer has no model set.
    std::optional<std::vector<std::shared_ptr<AsrManager>>> makeWorkerPool(
        const std::shared_ptr<AsrManager>& recognizer, int count) const;

    // Long audio decoded under three chunk-start plans for the first chunks,
    // then under the best one alone, one chunk at a time.
    ASRResult processWithDualDecodeArbitration(const std::shared_ptr<AsrManager>& recognizer,
                                               const std::vector<std::shared_ptr<AsrManager>>& workers,
                                               int decoderLayers, int64_t maxModelSamples,
                                               std::chrono::steady_clock::time_point startTime,
                                               const ProgressHandler& progressHandler, std::optional<Language> language,
                                               std::stop_token stop = {}) const;

    // One chunk's hypothesis as decoded tokens (misaligned lists fail).
    struct ChunkRequest {
        std::vector<float> buffer;
        int64_t contextSamples = 0;  // mel context read before the chunk's start
        int64_t start = 0;           // the chunk's own start
        int64_t bufferStart = 0;     // where the buffer begins
        bool warmup = false;
        bool isLastChunk = false;
    };
    static std::vector<DecodedToken> decodeChunk(AsrManager& worker, ChunkRequest request, int decoderLayers,
                                                 int64_t maxModelSamples, std::optional<Language> language,
                                                 std::stop_token stop);

    const SeamMerger& merger() const { return merger_; }

private:
    float energy(int64_t from, int64_t to) const;
    std::vector<float> read(int64_t from, int64_t to) const;
    ASRResult assemble(AsrManager& recognizer, const std::vector<std::optional<std::vector<DecodedToken>>>& chunks,
                       std::chrono::steady_clock::time_point startTime) const;

    const AudioSampleSource& sampleSource_;
    int64_t totalSamples_;
    AppLogger logger_;
    double overlapSeconds_;
    int64_t melContextSamples_;
    int noMelWarmupPrefixFrames_;
    SeamMerger merger_;
};

}  // namespace vokaline
