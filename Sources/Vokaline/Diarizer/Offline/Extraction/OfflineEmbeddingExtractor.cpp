/*
 * Turns segmentation windows into timed speaker embeddings with PLDA projections.
 * `extractEmbeddings` pulls chunks from a sequence, cuts each window's samples out of the source
 * and collects them into batches. `Run::runFbankStep` runs a batch through FBank, then
 * `processMasks` builds a mask for each speaker slot, may reuse the embedding of a similar earlier
 * mask, runs the embedding model and queues the result. `runPldaStep` projects each full queue
 * through `PLDATransform` into the results. `make` checks both models' descriptions and derives
 * their input shapes. `makeExported` uses `ExportedSpeakerEmbedding` instead: the FBank step then
 * passes raw audio through, and the filterbank is computed from those samples. All per-call state
 * and timing counters live in `Run`.
 */
#include "Vokaline/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/CoreML/MLBatchProvider.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/ShapeText.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Diarizer/Offline/Extraction/WeightInterpolation.h"
#include "Vokaline/Diarizer/Offline/Utils/ProfilingLog.h"
#include "Vokaline/Shared/ArrayAudioSampleSource.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"
#include "Vokaline/Shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace vokaline {

namespace {

using Clock = std::chrono::steady_clock;
using coreml::MLMultiArray;
using coreml::MLMultiArrayConstraint;
using coreml::MLMultiArrayDataType;

// Feature names the models must expose. The FBank output and the embedding input share the name
// `fbank_features`, so FBank's output array is fed straight into the embedding model.
constexpr char kFbankInput[] = "audio";
constexpr char kFbankOutput[] = "fbank_features";
constexpr char kFbankFeature[] = "fbank_features";
constexpr char kWeightInput[] = "weights";
constexpr char kEmbeddingOutput[] = "embedding";
// Weight frame count used when the weights input's shape gives no usable count; the exported path
// always uses it.
constexpr int64_t kDefaultWeightFrames = 589;

// A function-local static logger for profiling lines, built on first use.
const AppLogger& offlineEmbeddingLogger() {
    static const AppLogger instance("OfflineEmbedding");
    return instance;
}

// Copies up to `count` floats into the array's first logical elements, whatever its strides.
void copyInto(MLMultiArray& array, const float* values, int64_t count) {
    // A contiguous array takes one bulk copy; any other layout is written element by element by
    // logical index. Callers clamp `count` to the array's element count.
    if (array.isContiguous()) {
        std::memcpy(array.dataPointer(), values, static_cast<size_t>(count) * sizeof(float));
        return;
    }
    for (int64_t i = 0; i < count; ++i) array.setValue(i, values[i]);
}

// Reads a Float32 array's logical elements.
std::vector<float> logicalValues(const MLMultiArray& array) {
    // Sized to the array's logical element count and filled in logical order.
    std::vector<float> values(static_cast<size_t>(array.count()));
    coreml::copyLogicalElements(array, values.data());
    return values;
}

// A finished segmentation handed out chunk by chunk.
class ListedChunks : public SegmentationChunkSequence {
public:
    // Lets an already complete segmentation feed the streaming path.
    explicit ListedChunks(std::vector<SegmentationChunk> chunks) : chunks_(std::move(chunks)) {}
    // Each chunk is moved out exactly once, and the stop token is ignored. After the last chunk,
    // every call returns `nullopt`.
    std::optional<SegmentationChunk> next(std::stop_token) override {
        if (position_ >= chunks_.size()) return std::nullopt;
        return std::move(chunks_[position_++]);
    }

private:
    std::vector<SegmentationChunk> chunks_;
    size_t position_ = 0;
};

}  // namespace

// The state of one extraction run.
struct OfflineEmbeddingExtractor::Run {
    // A window waiting for its FBank batch; its speaker weights are moved in from the chunk.
    struct ChunkInfo {
        int64_t chunkIndex;
        double chunkOffsetSeconds;
        double frameDuration;
        std::vector<std::vector<float>> speakerWeights;
    };
    // An embedding waiting for its PLDA batch, with everything a `TimedEmbedding` needs except
    // `rho128`.
    struct Pending {
        int64_t chunkIndex, speakerIndex, startFrame, endFrame;
        std::vector<float> frameWeights;
        double startTime, endTime;
        std::vector<float> embedding256;
    };
    // The last mask and embedding of one speaker slot, compared against when skipping is enabled.
    struct Cached {
        std::vector<float> mask;
        std::vector<float> embedding;
    };

    explicit Run(OfflineEmbeddingExtractor& owner) : extractor(owner) {}

    OfflineEmbeddingExtractor& extractor;
    // Placeholders; `extractEmbeddings` sets both batch sizes before any chunk is read.
    size_t pldaBatch = 1;
    size_t fbankBatch = 1;
    std::vector<TimedEmbedding> results;
    std::vector<std::shared_ptr<MLMultiArray>> fbankInputs;
    std::vector<ChunkInfo> infos;
    std::vector<Pending> pending;
    // Keyed by local speaker slot. It is cleared after each FBank step, so reuse only compares
    // windows within the same FBank batch.
    std::map<int64_t, Cached> cache;
    int64_t windows = 0, fbankBatches = 0, evaluations = 0, emptyMasks = 0, fallbackMasks = 0, validMasks = 0,
            skipped = 0, pldaBatches = 0, pldaVectors = 0;
    double totalActiveFrames = 0;
    Clock::duration fbankTime{}, maskTime{}, resampleTime{}, embeddingTime{}, pldaTime{};

    const OfflineDiarizerConfig& config() const { return extractor.config_; }
    // No threshold disables mask comparison and caching altogether.
    std::optional<float> skipThreshold() const { return config().embedding.skipStrategy.maskSimilarityThreshold(); }

    // Windows are processed in input order, so `features[i]` belongs to `infos[i]`. The buffers
    // are cleared only after every window is processed, ready for the next batch.
    void runFbankStep() {
        const auto started = Clock::now();
        const auto features = extractor.runFbankBatch(fbankInputs);
        fbankTime += Clock::now() - started;
        ++fbankBatches;
        // A count mismatch would pair windows with the wrong features, so it stops the run.
        if (features.size() != infos.size())
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(infos.size()) + ")");
        for (size_t i = 0; i < infos.size(); ++i) processMasks(infos[i], features[i]);
        if (skipThreshold()) cache.clear();
        fbankInputs.clear();
        infos.clear();
    }

    // For each speaker slot of the window, builds a mask, decides whether it is usable, obtains an
    // embedding and queues it with its frame span and times. Pending embeddings are flushed to
    // PLDA whenever the queue reaches `pldaBatch`.
    void processMasks(const ChunkInfo& info, const std::shared_ptr<MLMultiArray>& features) {
        // F is the number of frames. S, the number of slots, comes from the first frame; shorter
        // frames are padded with zeros below.
        const auto F = static_cast<int64_t>(info.speakerWeights.size());
        const auto S = F > 0 ? static_cast<int64_t>(info.speakerWeights[0].size()) : 0;
        // A window with no frames or no slots yields nothing.
        if (F * S < 1) return;
        const double fd = info.frameDuration;
        // The minimum active weight is the minimum segment duration in frames, rounded up and at
        // least 1. For example, 0.5 s at 0.02 s per frame gives 25. A non-positive frame duration
        // gives 1.
        const float minimumActive =
            fd > 0 ? std::max(1.0f, static_cast<float>(std::ceil(config().embedding.minSegmentDurationSeconds / fd)))
                   : 1.0f;
        const bool excludeOverlap = config().embedding.excludeOverlap;

        // Buffers are pooled by shape, so windows with the same F×S reuse the same arrays.
        auto& pool = *extractor.memoryOptimizer_;
        const auto rowMajor =
            pool.getPooledBuffer("offline_embedding_row_major_" + std::to_string(F) + "_" + std::to_string(S), {F, S},
                                 MLMultiArrayDataType::Float32);
        const auto transposed =
            pool.getPooledBuffer("offline_embedding_transposed_" + std::to_string(S) + "_" + std::to_string(F), {S, F},
                                 MLMultiArrayDataType::Float32);
        // Every element of both buffers is written by the loop below, one frame at a time.
        reset(*rowMajor, 0);
        std::vector<bool> overlap(static_cast<size_t>(F), false);
        {
            auto* rows = static_cast<float*>(rowMajor->dataPointer());
            auto* columns = static_cast<float*>(transposed->dataPointer());
            const auto& rs = rowMajor->strides();
            const auto& cs = transposed->strides();
            for (int64_t f = 0; f < F; ++f) {
                const auto& frame = info.speakerWeights[static_cast<size_t>(f)];
                int64_t active = 0;
                for (int64_t s = 0; s < S; ++s) {
                    const float value = s < static_cast<int64_t>(frame.size()) ? frame[static_cast<size_t>(s)] : 0.0f;
                    rows[f * rs[0] + s * rs[1]] = value;
                    columns[s * cs[0] + f * cs[1]] = value;
                    // A slot counts as active in a frame when its weight is above 0.001. A frame
                    // with two or more active slots is marked as overlap only when overlap
                    // exclusion is on.
                    if (value > 0.001f) ++active;
                }
                overlap[static_cast<size_t>(f)] = excludeOverlap && active >= 2;
            }
        }

        const auto* columns = static_cast<const float*>(transposed->dataPointer());
        const auto& cs = transposed->strides();
        std::optional<SpeakerFilterbank> windowFilterbank;
        for (int64_t s = 0; s < S; ++s) {
            ++evaluations;
            const auto maskStarted = Clock::now();
            // The slot's column, read through the transposed buffer's strides.
            std::vector<float> mask(static_cast<size_t>(F));
            float total = 0;
            for (int64_t f = 0; f < F; ++f) {
                mask[static_cast<size_t>(f)] = columns[s * cs[0] + f * cs[1]];
                total += mask[static_cast<size_t>(f)];
            }
            const auto emptyMask = [&] {
                ++emptyMasks;
                maskTime += Clock::now() - maskStarted;
            };
            // `!(total > 0)` also rejects a NaN total.
            if (!(total > 0)) {
                emptyMask();
                continue;
            }
            // The exclusive mask zeroes the overlap frames. With exclusion off, no frame is marked
            // and it equals the full mask.
            std::vector<float> exclusive = mask;
            float exclusiveTotal = 0;
            for (int64_t f = 0; f < F; ++f) {
                if (overlap[static_cast<size_t>(f)]) exclusive[static_cast<size_t>(f)] = 0;
                exclusiveTotal += exclusive[static_cast<size_t>(f)];
            }
            // A slot whose exclusive weight is under a fifth of the frame count is dropped. For
            // example, with 589 frames the cut-off is 117.8, so any fallback below only happens
            // when `minimumActive` is above that.
            if (exclusiveTotal < 0.2f * static_cast<float>(F)) {
                emptyMask();
                continue;
            }
            std::vector<float> chosen;
            float active = 0;
            // The exclusive mask is preferred once it reaches the minimum active weight; otherwise
            // the full mask is used and counted as a fallback.
            if (exclusiveTotal >= minimumActive) {
                chosen = std::move(exclusive);
                active = exclusiveTotal;
            } else {
                chosen = mask;
                active = total;
                ++fallbackMasks;
            }
            if (!(active > 0)) {
                emptyMask();
                continue;
            }
            maskTime += Clock::now() - maskStarted;

            // Weights are resampled to the embedding model's frame count G unless F already equals
            // it.
            const int64_t G = extractor.weightFrameCount_;
            std::vector<float> weights;
            const auto resampling = Clock::now();
            if (G >= 1) {
                weights = F == G ? chosen : WeightInterpolation::InterpolationCoefficients(F, G).interpolate(chosen);
            }
            resampleTime += Clock::now() - resampling;
            float weightSum = 0;
            for (float value : weights) weightSum += value;
            // An empty or non-positive resampled mask counts as empty, but unlike the earlier
            // cases its mask time is not added.
            if (weights.empty() || !(weightSum > 0)) {
                ++emptyMasks;
                continue;
            }

            std::vector<float> embedding;
            bool reused = false;
            // Cosine similarity between this mask and the same slot's cached mask, both at F
            // frames. Identical masks give 1. A similarity at or above the threshold reuses the
            // cached embedding. When the similarity is undefined (different lengths or a zero
            // norm), reuse happens only for a threshold of 0 or below.
            if (const auto threshold = skipThreshold()) {
                if (const auto cached = cache.find(s); cached != cache.end()) {
                    const auto& other = cached->second.mask;
                    std::optional<double> cosine;
                    if (other.size() == chosen.size() && !chosen.empty()) {
                        double dot = 0, a = 0, b = 0;
                        for (size_t i = 0; i < chosen.size(); ++i) {
                            dot += static_cast<double>(chosen[i]) * other[i];
                            a += static_cast<double>(chosen[i]) * chosen[i];
                            b += static_cast<double>(other[i]) * other[i];
                        }
                        const double denominator = std::sqrt(a) * std::sqrt(b);
                        if (denominator > 0) cosine = dot / denominator;
                    }
                    if ((cosine && *cosine >= *threshold) || (!cosine && *threshold <= 0)) {
                        reused = true;
                        ++skipped;
                        embedding = cached->second.embedding;
                    }
                }
            }
            if (!reused) {
                const auto embedding0 = Clock::now();
                // The window filterbank is shared across the window's slots, so the exported path
                // computes it once per window.
                embedding =
                    extractor.runEmbeddingModel(features, extractor.prepareWeightsInput(weights), &windowFilterbank);
                embeddingTime += Clock::now() - embedding0;
                // The cache keeps the mask before resampling, so later comparisons are made at F
                // frames.
                if (skipThreshold()) cache[s] = {chosen, embedding};
            }

            // The span runs from the first to the last frame whose weight in the chosen mask is
            // above 0.001, falling back to frame 0. Times are the offset plus frame × duration,
            // with the end exclusive. For example, an offset of 10 s, a duration of 0.02 s and
            // frames 5..9 give 10.1 s to 10.2 s.
            int64_t startFrame = -1, endFrame = -1;
            for (int64_t f = 0; f < F; ++f)
                if (chosen[static_cast<size_t>(f)] > 0.001f) {
                    if (startFrame < 0) startFrame = f;
                    endFrame = f;
                }
            if (startFrame < 0) startFrame = 0;
            if (endFrame < 0) endFrame = startFrame;
            ++validMasks;
            totalActiveFrames += active;
            pending.push_back({info.chunkIndex, s, startFrame, endFrame, std::move(chosen),
                               info.chunkOffsetSeconds + fd * static_cast<double>(startFrame),
                               info.chunkOffsetSeconds + fd * static_cast<double>(endFrame + 1), std::move(embedding)});
            // Flushes as soon as the queue is full, so PLDA batches never exceed `pldaBatch`.
            if (pending.size() >= pldaBatch) runPldaStep();
        }
    }

    // Hands the pending embeddings on with their PLDA projections; without a
    // PLDA model they pass on with none.
    void runPldaStep() {
        if (pending.empty()) return;
        std::vector<std::vector<double>> rho(pending.size());
        // Without a transform that has a projection, every `rho128` stays empty.
        if (extractor.pldaTransform_ && extractor.pldaTransform_->hasProjection()) {
            std::vector<std::vector<float>> embeddings;
            embeddings.reserve(pending.size());
            for (const auto& record : pending) embeddings.push_back(record.embedding256);
            const auto started = Clock::now();
            rho = extractor.pldaTransform_->transform(embeddings);
            pldaTime += Clock::now() - started;
            ++pldaBatches;
            pldaVectors += static_cast<int64_t>(rho.size());
            // The size is checked after the call, before any record is moved, so a short result
            // cannot mispair projections.
            if (rho.size() != pending.size())
                throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                                std::to_string(pending.size()) + ", got " +
                                                                std::to_string(rho.size()) + ")");
        }
        for (size_t i = 0; i < pending.size(); ++i) {
            auto& record = pending[i];
            // Results keep queue order: windows in input order, then slots in ascending order.
            results.push_back({record.chunkIndex, record.speakerIndex, record.startFrame, record.endFrame,
                               std::move(record.frameWeights), record.startTime, record.endTime,
                               std::move(record.embedding256), std::move(rho[i])});
        }
        pending.clear();
    }
};

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<coreml::MLModel> fbankModel,
                                                     std::shared_ptr<coreml::MLModel> embeddingModel,
                                                     std::shared_ptr<PLDATransform> pldaTransform,
                                                     OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_unique<ANEMemoryOptimizer>()) {}

// Builds an extractor for the FBank and embedding models. Each required feature is checked, and a
// missing one is logged and thrown as `modelNotLoaded`. The FBank sample count, the weight frame
// count, both input shapes and the batch limit are derived from the model descriptions.
std::unique_ptr<OfflineEmbeddingExtractor> OfflineEmbeddingExtractor::make(
    std::shared_ptr<coreml::MLModel> fbankModel, std::shared_ptr<coreml::MLModel> embeddingModel,
    std::shared_ptr<PLDATransform> pldaTransform, OfflineDiarizerConfig config) {
    std::unique_ptr<OfflineEmbeddingExtractor> extractor(new OfflineEmbeddingExtractor(
        std::move(fbankModel), std::move(embeddingModel), std::move(pldaTransform), std::move(config)));
    auto& e = *extractor;
    // Logs the message and returns the error for the caller to throw.
    const auto refuse = [&](const std::string& message) {
        e.logger_.error(message);
        return OfflineDiarizationError::modelNotLoaded(message);
    };
    const auto& fbank = e.fbankModel_->modelDescription();
    const auto& embedding = e.embeddingModel_->modelDescription();
    // Null unless the feature exists and is a multi-array.
    const auto multiArrayFeature = [](const std::map<std::string, coreml::MLFeatureDescription>& features,
                                      const char* name) -> const coreml::MLFeatureDescription* {
        const auto found = features.find(name);
        if (found == features.end() || found->second.type != coreml::MLFeatureType::MultiArray) return nullptr;
        return &found->second;
    };

    const auto* audio = multiArrayFeature(fbank.inputDescriptionsByName, kFbankInput);
    if (!audio || !audio->multiArrayConstraint)
        throw refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    // The sample count comes from the model's shape, clamped to [1, window]. For example, a fixed
    // input of 160000 with a window of 160000 gives 160000; a fully flexible shape falls back to
    // the window.
    const int64_t window = std::max<int64_t>(e.config_.samplesPerWindow(), 1);
    e.audioSampleCount_ =
        std::max<int64_t>(1, std::min(resolveElementCount(audio->multiArrayConstraint, window), window));
    // The fallback shape has rank max(3, hint), filled with ones and ending in the sample count,
    // for example [1, 1, 160000].
    std::vector<int64_t> audioFallback(
        static_cast<size_t>(std::max<int64_t>(3, dimensionHint(audio->multiArrayConstraint))), 1);
    audioFallback.back() = e.audioSampleCount_;
    e.fbankInputShape_ = sanitizedShape(audio->multiArrayConstraint, audioFallback);

    if (!multiArrayFeature(fbank.outputDescriptionsByName, kFbankOutput))
        throw refuse("FBANK model missing `fbank_features` multiarray output");
    if (!multiArrayFeature(embedding.inputDescriptionsByName, kFbankFeature))
        throw refuse("Embedding model missing `fbank_features` multiarray input");
    const auto* weights = multiArrayFeature(embedding.inputDescriptionsByName, kWeightInput);
    if (!weights || !weights->multiArrayConstraint) throw refuse("Embedding model missing `weights` multiarray input");
    // The weight frame count comes from the last usable dimension of the weights shape, or 589
    // when there is none.
    e.weightFrameCount_ =
        std::max<int64_t>(1, resolveElementCount(weights->multiArrayConstraint, kDefaultWeightFrames));
    std::vector<int64_t> weightFallback(
        static_cast<size_t>(std::max<int64_t>(2, dimensionHint(weights->multiArrayConstraint))), 1);
    weightFallback.back() = e.weightFrameCount_;
    e.weightInputShape_ = sanitizedShape(weights->multiArrayConstraint, weightFallback);
    // The batch limit is the configured batch size clamped to [1, 32].
    e.modelBatchLimit_ = std::max<int64_t>(1, std::min<int64_t>(e.config_.embedding.batchSize, 32));
    // Only the output's presence is checked here; its type is checked on each prediction.
    if (!embedding.outputDescriptionsByName.contains(kEmbeddingOutput))
        throw refuse("Embedding model missing `embedding` multiarray output");

    e.logger_.debug("Offline embedding configured with FBANK input audio[" + joinedShape(e.fbankInputShape_, "\u00d7") +
                    "] \u2192 fbank_features; embedding consumes fbank_features + weights[" +
                    joinedShape(e.weightInputShape_, "\u00d7") + "] (frames=" + std::to_string(e.weightFrameCount_) +
                    "), maxBatch=" + std::to_string(e.modelBatchLimit_) + ", output=embedding");
    return extractor;
}

// Builds an extractor without FBank or embedding models. The input shapes are fixed from the
// configuration, and the weight count is always the default. `runFbankBatch` then returns the
// audio arrays unchanged, and `runEmbeddingModel` hands them to the exported graph.
std::unique_ptr<OfflineEmbeddingExtractor> OfflineEmbeddingExtractor::makeExported(
    std::shared_ptr<ExportedSpeakerEmbedding> embedding, std::shared_ptr<PLDATransform> pldaTransform,
    OfflineDiarizerConfig config) {
    std::unique_ptr<OfflineEmbeddingExtractor> extractor(
        new OfflineEmbeddingExtractor(nullptr, nullptr, std::move(pldaTransform), std::move(config)));
    auto& e = *extractor;
    e.exportedEmbedding_ = std::move(embedding);
    e.audioSampleCount_ = std::max<int64_t>(e.config_.samplesPerWindow(), 1);
    e.fbankInputShape_ = {1, 1, e.audioSampleCount_};
    e.weightFrameCount_ = kDefaultWeightFrames;
    e.weightInputShape_ = {1, kDefaultWeightFrames};
    e.modelBatchLimit_ = std::max<int64_t>(1, std::min<int64_t>(e.config_.embedding.batchSize, 32));
    e.logger_.debug("Offline embedding configured with the exported graph over audio[" +
                    joinedShape(e.fbankInputShape_, "\u00d7") + "] + weights[" +
                    joinedShape(e.weightInputShape_, "\u00d7") + "], maxBatch=" + std::to_string(e.modelBatchLimit_));
    return extractor;
}

// Uses the last dimension if it is positive, then the one before it. For example, [1, 589] gives
// 589, and [-1, -1] gives the fallback.
int64_t OfflineEmbeddingExtractor::resolveElementCount(const std::optional<MLMultiArrayConstraint>& constraint,
                                                       int64_t fallback) {
    if (!constraint || constraint->shape.empty()) return fallback;
    const auto& shape = constraint->shape;
    if (shape.back() >= 1) return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] >= 1) return shape[shape.size() - 2];
    return fallback;
}

// The rank, taken from the first enumerated shape, then the fixed shape, then the number of size
// ranges; 0 without a constraint.
int64_t OfflineEmbeddingExtractor::dimensionHint(const std::optional<MLMultiArrayConstraint>& constraint) {
    if (!constraint) return 0;
    const auto& enumerated = constraint->shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty()) return static_cast<int64_t>(enumerated.front().size());
    if (!constraint->shape.empty()) return static_cast<int64_t>(constraint->shape.size());
    return static_cast<int64_t>(constraint->shapeConstraint.sizeRangeForDimension.size());
}

// Picks the first enumerated shape, then the fixed shape, then the lower bound of each size range,
// then the fallback, and passes the pick through the vector overload to clean it.
std::vector<int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::optional<MLMultiArrayConstraint>& constraint,
                                                               const std::vector<int64_t>& fallback) {
    if (constraint) {
        const auto& enumerated = constraint->shapeConstraint.enumeratedShapes;
        if (!enumerated.empty() && !enumerated.front().empty()) return sanitizedShape(enumerated.front(), fallback);
        if (!constraint->shape.empty()) return sanitizedShape(constraint->shape, fallback);
        const auto& ranges = constraint->shapeConstraint.sizeRangeForDimension;
        if (!ranges.empty()) {
            std::vector<int64_t> lowerBounds;
            for (const auto& range : ranges) lowerBounds.push_back(range.first);
            return sanitizedShape(lowerBounds, fallback);
        }
    }
    return sanitizedShape(std::vector<int64_t>{}, fallback);
}

// Each non-positive dimension takes the fallback's value at the same index, or the fallback's last
// value, or 1, and is raised to at least 1. For example, [1, -1, 0] with fallback [1, 1, 160000]
// gives [1, 1, 160000].
std::vector<int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::vector<int64_t>& shape,
                                                               const std::vector<int64_t>& fallback) {
    if (shape.empty()) {
        std::vector<int64_t> raised = fallback;
        for (int64_t& value : raised) value = std::max<int64_t>(value, 1);
        return raised;
    }
    std::vector<int64_t> cleaned = shape;
    for (size_t i = 0; i < cleaned.size(); ++i) {
        if (cleaned[i] >= 1) continue;
        const int64_t replacement = i < fallback.size() ? fallback[i] : (fallback.empty() ? 1 : fallback.back());
        cleaned[i] = std::max<int64_t>(replacement, 1);
    }
    return cleaned;
}

std::vector<std::shared_ptr<MLMultiArray>> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<std::shared_ptr<MLMultiArray>>& audioArrays) const {
    // In the exported path the audio arrays themselves act as the features.
    if (audioArrays.empty() || exportedEmbedding_) return audioArrays;
    std::vector<std::shared_ptr<coreml::MLFeatureProvider>> providers;
    for (const auto& array : audioArrays) {
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            std::map<std::string, coreml::MLFeatureValue>{{kFbankInput, coreml::MLFeatureValue(array)}}));
        // Each input is prefetched as it is wrapped, before the batch runs.
        prefetchToNeuralEngine(*array);
    }
    const auto results = fbankModel_->predictions(coreml::MLArrayBatchProvider(std::move(providers)));
    // Features are matched to inputs by index, so the counts must agree.
    if (results.size() != audioArrays.size())
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                                        " outputs for " + std::to_string(audioArrays.size()) +
                                                        " inputs");
    std::vector<std::shared_ptr<MLMultiArray>> features;
    for (size_t i = 0; i < results.size(); ++i) {
        const auto value = results[i]->featureValue(kFbankOutput);
        if (!value || !value->multiArrayValue())
            throw OfflineDiarizationError::processingFailed(std::string("FBANK model missing ") + kFbankOutput +
                                                            " output at batch index " + std::to_string(i));
        features.push_back(value->multiArrayValue());
    }
    return features;
}

// A single-window batch, used by the warmup.
std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::runFbankModel(
    const std::shared_ptr<MLMultiArray>& audioArray) const {
    const auto features = runFbankBatch({audioArray});
    if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return features.front();
}

// Copies at most the model's sample count, and no more than the array holds. Elements past
// `length` are not written here.
std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareFbankInput(const float* chunk, int64_t length) const {
    auto array = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::Float32);
    const int64_t count = std::min({length, audioSampleCount_, array->count()});
    if (count > 0) copyInto(*array, chunk, count);
    return array;
}

// At most `weightFrameCount_` weights are copied, and no more than the array holds.
std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
    auto array = memoryOptimizer_->createAlignedArray(weightInputShape_, MLMultiArrayDataType::Float32);
    const int64_t count = std::min({static_cast<int64_t>(weights.size()), weightFrameCount_, array->count()});
    if (count > 0) copyInto(*array, weights.data(), count);
    return array;
}

// The exported path reads the weights back from the array and treats `fbankFeatures` as raw window
// samples. It computes the filterbank from the first `audioSampleCount_` samples only if the
// caller's cache is empty. Without a cache pointer, a local one is used for this call alone.
std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(
    const std::shared_ptr<MLMultiArray>& fbankFeatures, const std::shared_ptr<MLMultiArray>& weightsArray,
    std::optional<SpeakerFilterbank>* windowFilterbank) const {
    if (exportedEmbedding_) {
        const auto weights = logicalValues(*weightsArray);
        // An empty filterbank is passed only so that `embed` raises its missing-weights error.
        if (weights.empty()) return exportedEmbedding_->embed(SpeakerFilterbank{}, weights);  // its error
        std::optional<SpeakerFilterbank> own;
        std::optional<SpeakerFilterbank>& filterbank = windowFilterbank ? *windowFilterbank : own;
        if (!filterbank) {
            const auto samples = logicalValues(*fbankFeatures);
            filterbank = ExportedSpeakerEmbedding::filterbank(
                std::span(samples).first(std::min<size_t>(samples.size(), size_t(audioSampleCount_))));
        }
        return exportedEmbedding_->embed(*filterbank, weights);
    }
    // The standard path feeds the FBank features and the resampled weights to the embedding model
    // together.
    const ZeroCopyDiarizerFeatureProvider input(
        {{kFbankFeature, coreml::MLFeatureValue(fbankFeatures)}, {kWeightInput, coreml::MLFeatureValue(weightsArray)}});
    const auto output = embeddingModel_->prediction(input, coreml::MLPredictionOptions{});
    const auto value = output->featureValue(kEmbeddingOutput);
    if (!value || !value->multiArrayValue())
        throw OfflineDiarizationError::processingFailed(std::string("Embedding model missing ") + kEmbeddingOutput +
                                                        " output");
    const MLMultiArray& embedding = *value->multiArrayValue();
    // Only Float32 output is read; any other type is reported by its numeric code.
    if (embedding.dataType() != MLMultiArrayDataType::Float32)
        throw OfflineDiarizationError::processingFailed("Embedding model embedding output has unsupported data type " +
                                                        std::to_string(static_cast<int32_t>(embedding.dataType())));
    return logicalValues(embedding);
}

// Runs zeros through both models with all-zero weights. `extractEmbeddings` logs any failure and
// carries on.
void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    const auto zeros = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::Float32);
    const auto features = runFbankModel(zeros);
    (void)runEmbeddingModel(features,
                            prepareWeightsInput(std::vector<float>(static_cast<size_t>(weightFrameCount_), 0.0f)));
}

// Pulls windows until the sequence ends, checking for cancellation after each one. Window samples
// are batched through FBank and then through mask processing; the last partial FBank batch and the
// remaining PLDA queue are flushed at the end. Per-stage counts and timings are logged only after
// some work was done.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audio,
                                                                         SegmentationChunkSequence& chunks,
                                                                         std::stop_token stop) {
    Run run(*this);
    // The PLDA batch is the configured batch size clamped to [1, model limit]. The FBank batch is
    // the model limit, which is already between 1 and 32.
    run.pldaBatch = static_cast<size_t>(std::max<int64_t>(1, std::min(modelBatchLimit_, config_.embedding.batchSize)));
    run.fbankBatch = static_cast<size_t>(std::min<int64_t>(modelBatchLimit_, 32));
    const int64_t L = std::max<int64_t>(config_.samplesPerWindow(), 1);
    const int64_t N = audio.sampleCount();
    const double window = config_.segmentation.windowDurationSeconds;
    const double rate = static_cast<double>(config_.segmentation.sampleRate);
    try {
        performEmbeddingWarmup();
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
    }

    std::vector<float> buffer(static_cast<size_t>(L));
    // Cancellation is checked after each chunk is fetched and throws `CancellationError`.
    while (auto chunk = chunks.next(stop)) {
        if (stop.stop_requested()) throw platform::CancellationError();
        // Chunks without weights are skipped and are not counted as windows.
        if (chunk->speakerWeights.empty()) continue;
        const auto frames = static_cast<double>(chunk->speakerWeights.size());
        // Without a frame duration, the window is split evenly. For example, 10 s over 589 frames
        // gives about 0.017 s.
        const double fd = chunk->frameDuration > 0 ? chunk->frameDuration : window / frames;
        // A non-finite offset falls back to the window length × chunk index.
        const double t0 = std::isfinite(chunk->chunkOffsetSeconds) ? chunk->chunkOffsetSeconds
                                                                   : window * static_cast<double>(chunk->chunkIndex);
        // Rounded half away from zero and clamped in Double before it becomes an index.
        double position = std::round(t0 * rate);
        // A NaN or negative position becomes 0, and one past the end becomes N, which then gives a
        // length of 0 and is skipped.
        if (!(position >= 0)) position = 0;
        if (position > static_cast<double>(N)) position = static_cast<double>(N);
        const auto start = static_cast<int64_t>(position);
        // The last window may be short. For example, with N = 100000, a start of 96000 and L =
        // 160000, the length is 4000.
        const int64_t end = std::min(N, start + L);
        const int64_t length = end - start;
        if (length <= 0) continue;
        // The buffer is zeroed before every copy, so anything `copySamples` leaves unwritten reads
        // as silence.
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        audio.copySamples(buffer.data(), start, L);
        run.fbankInputs.push_back(prepareFbankInput(buffer.data(), length));
        ++run.windows;
        // The stored offset is `t0`, the fallback included, so the embedding times use the same
        // position the samples were cut from.
        run.infos.push_back({chunk->chunkIndex, t0, fd, std::move(chunk->speakerWeights)});
        if (run.fbankInputs.size() >= run.fbankBatch) run.runFbankStep();
    }
    // The last partial FBank batch has to run before the final PLDA flush, because it can still
    // queue embeddings.
    if (!run.fbankInputs.empty()) run.runFbankStep();
    run.runPldaStep();

    if (run.validMasks < 1) {
        logger_.debug("Embedding extractor produced no valid speaker masks");
    } else {
        logger_.debug("Embedding masks generated: " + std::to_string(run.results.size()) + " (meanActiveFrames=" +
                      printfNumber("%.2f", run.totalActiveFrames / static_cast<double>(run.validMasks)) +
                      ", fallbackMasks=" + std::to_string(run.fallbackMasks) +
                      ", emptyMasks=" + std::to_string(run.emptyMasks) + ")");
    }
    // The per-unit averages return 0 for a zero count instead of dividing by it.
    if (run.windows > 0 || run.evaluations > 0 || run.pldaVectors > 0) {
        const auto per = [](double total, int64_t count) {
            return count < 1 ? 0.0 : total / static_cast<double>(count);
        };
        const double fbank = milliseconds(run.fbankTime), mask = milliseconds(run.maskTime),
                     resample = milliseconds(run.resampleTime), embed = milliseconds(run.embeddingTime),
                     plda = milliseconds(run.pldaTime);
        std::string line = "Embedding timings: fbankTotal=" + printfNumber("%.2f", fbank) +
                           "ms (perWindow=" + printfNumber("%.3f", per(fbank, run.windows)) +
                           "ms), maskPrepTotal=" + printfNumber("%.2f", mask) +
                           "ms (perEval=" + printfNumber("%.3f", per(mask, run.evaluations)) +
                           "ms), resampleTotal=" + printfNumber("%.2f", resample) +
                           "ms (perValid=" + printfNumber("%.3f", per(resample, run.validMasks)) +
                           "ms), embeddingTotal=" + printfNumber("%.2f", embed) +
                           "ms (perValid=" + printfNumber("%.3f", per(embed, run.validMasks)) +
                           "ms), pldaTotal=" + printfNumber("%.2f", plda) +
                           "ms (perValid=" + printfNumber("%.3f", per(plda, run.validMasks)) +
                           "ms), batches(fbank=" + std::to_string(run.fbankBatches) +
                           ", plda=" + std::to_string(run.pldaBatches) + ")";
        // The skip count is shown only when at least one embedding was reused.
        if (run.skipped >= 1) line += ", skipped=" + std::to_string(run.skipped) + "/" + std::to_string(run.validMasks);
        logger_.debug(line);
        writeProfilingLine(line, offlineEmbeddingLogger());
    }
    return std::move(run.results);
}

// Turns a complete segmentation into chunks and runs the streaming path over it. Windows with no
// or empty weights are left out. A missing offset falls back to the window length × index, and
// logProbs are copied only when present.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) {
    const ArrayAudioSampleSource source(audio);
    std::vector<SegmentationChunk> chunks;
    for (int64_t i = 0; i < segmentation.numChunks; ++i) {
        const auto index = static_cast<size_t>(i);
        if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty()) continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = i;
        chunk.chunkOffsetSeconds = index < segmentation.chunkOffsets.size()
                                       ? segmentation.chunkOffsets[index]
                                       : config_.segmentation.windowDurationSeconds * static_cast<double>(i);
        chunk.frameDuration = segmentation.frameDuration;
        if (index < segmentation.logProbs.size()) chunk.logProbs = segmentation.logProbs[index];
        chunk.speakerWeights = segmentation.speakerWeights[index];
        chunks.push_back(std::move(chunk));
    }
    ListedChunks sequence(std::move(chunks));
    return extractEmbeddings(source, sequence, std::move(stop));
}

}  // namespace vokaline
