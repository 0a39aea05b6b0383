/*
 * Runs chunked diarization over a sample buffer. The audio is cut into fixed-size chunks; each is
 * zero-padded, segmented by the segmentation model, embedded per local speaker, matched against
 * speakerManager and turned into timed segments. initialize must come first, or the processing
 * calls throw notInitialized. speakerManager keeps its speakers across chunks and calls, so ids
 * stay consistent over a run. Timings are summed over chunks and reported only in debug mode.
 */
#include "Vokaline/Diarizer/Core/DiarizerManager.h"

#include "Vokaline/Shared/DiarizerError.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <stdexcept>

namespace vokaline {

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// Seconds rounded to whole seconds (halves away from zero) times the sample
// rate; none when not finite or outside 64 bits.
std::optional<int64_t> wholeSecondsInSamples(float seconds, int64_t sampleRate) {
    if (!std::isfinite(seconds)) return std::nullopt;
    const double rounded = std::round(static_cast<double>(seconds));
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // The range is checked before the cast, because converting an out-of-range double to int64_t
    // is undefined; 2^63 itself is excluded.
    if (!(rounded >= -limit && rounded < limit)) return std::nullopt;
    int64_t samples = 0;
    // 10.4 s at 16000 Hz rounds to 10 and gives 160000 samples, while an overlap of 0.5 s rounds
    // up to a whole second.
    if (__builtin_mul_overflow(static_cast<int64_t>(rounded), sampleRate, &samples)) return std::nullopt;
    return samples;
}

// Chunk length and the distance between chunk starts, both in samples.
struct Chunking {
    int64_t chunkSize;
    int64_t step;
};

// Throws on non-finite values, overflow, a zero step, or a positive step with chunks under one
// sample. A negative step, meaning an overlap longer than the chunk, is returned, and no chunk is
// then processed. 10 s chunks with no overlap at 16 kHz give 160000 and 160000.
Chunking chunking(const DiarizerConfig& config, int64_t sampleRate) {
    const auto chunkSize = wholeSecondsInSamples(config.chunkDuration, sampleRate);
    const auto overlapSize = wholeSecondsInSamples(config.chunkOverlap, sampleRate);
    int64_t step = 0;
    if (!chunkSize || !overlapSize || __builtin_sub_overflow(*chunkSize, *overlapSize, &step))
        throw DiarizerError::processingFailed("Invalid chunking: chunkDuration and chunkOverlap must be finite");
    if (step == 0) throw DiarizerError::processingFailed("Invalid chunking: the chunk step is 0 samples");
    if (step > 0 && *chunkSize < 1)
        throw DiarizerError::processingFailed("Invalid chunking: the chunk length is " + std::to_string(*chunkSize) +
                                              " samples");
    return {*chunkSize, step};
}

// `count` zeros; an allocation the system refuses is the diarizer's typed error.
template <class Value>
std::vector<Value> zeros(int64_t count, Value zero = {}) {
    // Both kinds of allocation failure become the same typed error.
    try {
        return std::vector<Value>(static_cast<size_t>(count), zero);
    } catch (const std::bad_alloc&) {
        throw DiarizerError::memoryAllocationFailed();
    } catch (const std::length_error&) {
        throw DiarizerError::memoryAllocationFailed();
    }
}

}  // namespace

// The first two SpeakerManager arguments are derived from clusteringThreshold: 0.7 gives 0.84 and
// 0.56.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : logger_("Diarizer"),
      config_(config),
      memoryOptimizer_(std::make_unique<ANEMemoryOptimizer>()),
      speakerManager(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                     config.minEmbeddingUpdateDuration) {}

// The extractor is built from the embedding model before models_ is stored; the processing entry
// points check both.
void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    embeddingExtractor = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

// Only models_ is released, so extractSpeakerEmbedding and performCompleteDiarization throw
// notInitialized until initialize runs again.
void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

// Null before initialize and after cleanup.
std::shared_ptr<coreml::MLModel> DiarizerManager::segmentationModel() const {
    return models_ ? models_->segmentationModel : nullptr;
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
    return audioValidation_.validateAudio(samples);
}

bool DiarizerManager::validateEmbedding(std::span<const float> embedding) const {
    return audioValidation_.validateEmbedding(embedding);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

// The frame count comes from dimension 1 of the segmentation model's "segments" output shape. An
// all-ones mask of that length is passed as the single speaker mask, and the first embedding
// returned is the result.
std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    if (!embeddingExtractor || !models_) throw DiarizerError::notInitialized();
    const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
    const auto segments = outputs.find("segments");
    int64_t frames = 0;
    if (segments != outputs.end() && segments->second.multiArrayConstraint &&
        segments->second.multiArrayConstraint->shape.size() >= 2)
        frames = segments->second.multiArrayConstraint->shape[1];
    if (frames < 1)
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    const auto embeddings = embeddingExtractor->getEmbeddings(samples, {zeros(frames, 1.0f)}, 10.0f);
    if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
    return embeddings.front();
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int64_t sampleRate,
                                                              double atTime) {
    if (!models_) throw DiarizerError::notInitialized();
    // Copied once, so every chunk of this run uses the same models.
    const DiarizerModels models = *models_;
    const auto [chunkSize, step] = chunking(config_, sampleRate);

    std::vector<TimedSpeakerSegment> segments;
    ChunkTimings totals;
    const auto count = static_cast<int64_t>(samples.size());
    // Nothing is processed for empty input or a non-positive step.
    if (step > 0 && count > 0) {
        // A single buffer is reused across chunks instead of being allocated for each one.
        std::vector<float> chunkBuffer = zeros<float>(std::max<int64_t>(chunkSize, 1));
        // 25 s at 16 kHz with a 160000-sample chunk and step processes starts 0, 160000 and
        // 320000; the last chunk holds 80000 samples and is zero-padded. The loop stops once the
        // remaining samples fit within one step.
        for (int64_t start = 0;; start += step) {
            const int64_t length = std::min(chunkSize, count - start);
            // Start in seconds plus atTime, so segment times are absolute.
            const double chunkOffset = static_cast<double>(start) / static_cast<double>(sampleRate) + atTime;
            auto chunk = processChunkWithSpeakerTracking(
                samples.subspan(static_cast<size_t>(start), static_cast<size_t>(length)), chunkOffset, models,
                chunkSize, chunkBuffer);
            segments.insert(segments.end(), std::make_move_iterator(chunk.segments.begin()),
                            std::make_move_iterator(chunk.segments.end()));
            totals.segmentation += chunk.timings.segmentation;
            totals.embeddingExtraction += chunk.timings.embeddingExtraction;
            totals.speakerClustering += chunk.timings.speakerClustering;
            if (count - start <= step) break;
        }
    }

    const auto postProcessingStarted = Clock::now();
    const double postProcessing = secondsBetween(postProcessingStarted, Clock::now());

    DiarizationResult result;
    result.segments = std::move(segments);
    // Outside debug mode only segments are returned, and speakerDatabase and timings stay absent.
    if (!config_.debugMode) return result;
    std::map<std::string, std::vector<float>> database;
    // Keyed by speaker id, so a later speaker with the same id overwrites an earlier one.
    for (const auto& speaker : speakerManager.getSpeakerList()) database[speaker.id()] = speaker.currentEmbedding;
    result.speakerDatabase = std::move(database);
    result.timings = PipelineTimings(models.compilationDuration, 0, totals.segmentation, totals.embeddingExtraction,
                                     totals.speakerClustering, postProcessing);
    return result;
}

DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk,
                                                                              double chunkOffset,
                                                                              const DiarizerModels& models,
                                                                              int64_t chunkSize,
                                                                              std::vector<float>& chunkBuffer) {
    const auto started = Clock::now();
    // Resizes only when the caller's buffer does not match chunkSize.
    if (static_cast<int64_t>(chunkBuffer.size()) != chunkSize) chunkBuffer = zeros<float>(chunkSize);
    const size_t copied = std::min(chunk.size(), chunkBuffer.size());
    std::copy_n(chunk.begin(), copied, chunkBuffer.begin());
    // Zero-pads the tail, so a short last chunk still gives the models a full window and no
    // samples from the previous chunk are left in it.
    std::fill(chunkBuffer.begin() + static_cast<std::ptrdiff_t>(copied), chunkBuffer.end(), 0.0f);
    const std::span<const float> window(chunkBuffer);

    const auto segmentation =
        segmentationProcessor_.getSegments(window, *models.segmentationModel, EmbeddingExtractor::windowSamples);
    const auto segmented = Clock::now();

    if (!embeddingExtractor) throw DiarizerError::notInitialized();
    const auto embeddings =
        embeddingExtractor->getEmbeddings(window, speakerMasks(segmentation.segments), config_.minActiveFramesCount);
    const auto extracted = Clock::now();

    const std::vector<float> activities = calculateSpeakerActivities(segmentation.segments);
    std::vector<std::string> speakerIds(activities.size());
    for (size_t s = 0; s < activities.size() && s < embeddings.size(); ++s) {
        // A speaker needs activity strictly above minActiveFramesCount and a valid embedding;
        // otherwise its id stays empty and createTimedSegments makes no segments for it. The
        // duration passed on is active frames times the frame step, so 100 frames give 1.6875 s.
        if (!(activities[s] > config_.minActiveFramesCount) || !validateEmbedding(embeddings[s])) continue;
        const auto speaker =
            speakerManager.assignSpeaker(embeddings[s], activities[s] * static_cast<float>(segmentationFrameStep), 1.0f,
                                         speakerManager.speakerThreshold);
        if (speaker) speakerIds[s] = speaker->id();
    }
    const auto assigned = Clock::now();

    ChunkResult result;
    // Only the start is set from chunkOffset, so frame f maps to chunkOffset + f × 0.016875 s.
    result.segments = createTimedSegments(segmentation.segments, SlidingWindow{chunkOffset}, embeddings, speakerIds,
                                          activities, config_.minActiveFramesCount, config_.minSpeechDuration);
    // Segmentation, embedding extraction and speaker assignment, measured between consecutive
    // clock readings.
    result.timings = {secondsBetween(started, segmented), secondsBetween(segmented, extracted),
                      secondsBetween(extracted, assigned)};
    return result;
}

}  // namespace vokaline
