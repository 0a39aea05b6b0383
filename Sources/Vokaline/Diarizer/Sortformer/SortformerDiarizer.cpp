/*
 * Runs the Sortformer model over audio, either streamed in pieces or given whole, and feeds its
 * speaker predictions to a shared timeline. Streamed audio is resampled to the model rate and
 * turned into mel features in featureBuffer_. Those features are cut into chunks with left and
 * right context, and each chunk runs through the main model together with the speaker cache and
 * FIFO held in state_. stateUpdater_ then splits the output into confirmed and tentative
 * predictions. Processing throws notInitialized until models are installed. One mutex guards all
 * mutable state, and each *Locked method is called here only with it held.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerDiarizer.h"

#include "Platform/FixedText.h"
#include "Vokaline/Diarizer/Sortformer/SortformerError.h"
#include "Vokaline/Diarizer/Sortformer/SortformerFeatureLoader.h"
#include "Vokaline/Shared/AudioConverter.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace vokaline {

namespace {

// Validation runs before the timeline is built, so an unusable configuration throws from the
// constructor. The timeline's speaker count is always taken from the model configuration.
std::shared_ptr<DiarizerTimeline> makeTimeline(const SortformerConfig& config, DiarizerTimelineConfig timelineConfig) {
    config.validate();
    timelineConfig.numSpeakers = config.numSpeakers;
    return std::make_shared<DiarizerTimeline>(timelineConfig);
}

std::string speakerLabel(const std::optional<std::string>& name) {
    return name ? "named '" + *name + "'" : "(no name)";
}

}  // namespace

SortformerDiarizer::SortformerDiarizer(const SortformerConfig& config, const DiarizerTimelineConfig& timelineConfig)
    : timeline_(makeTimeline(config, timelineConfig)),
      state_(config),
      config_(config),
      stateUpdater_(config),
      melStream_(config) {
    // Room for one full chunk plus one more core of mel features: (112 + 48) × 128 = 20480 floats
    // with the defaults.
    featureBuffer_.reserve(
        static_cast<size_t>((config_.chunkMelFrames() + config_.coreFrames()) * config_.melFeatures));
}

// Installation

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    // Loading runs before the lock is taken, so other calls are not blocked while the models load.
    SortformerModels models = SortformerModels::load(config_, mainModelPath);
    const double duration = models.compilationDuration;
    {
        std::lock_guard lock(mutex_);
        installLocked(std::move(models));
    }
    logger_.info("Sortformer initialized in " + platform::fixedText(duration, 2) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    std::lock_guard lock(mutex_);
    installLocked(std::move(models));
    logger_.info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::installLocked(SortformerModels models) {
    models_.emplace(std::move(models));
    // Installing models starts a fresh streaming state and a timeline without speakers; audio
    // buffered before is dropped.
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
}

// Properties

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

int64_t SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard lock(mutex_);
    return numFramesProcessed_;
}

std::optional<int> SortformerDiarizer::targetSampleRate() const { return config_.sampleRate; }

std::optional<double> SortformerDiarizer::modelFrameHz() const {
    return 1.0 / static_cast<double>(config_.frameDurationSeconds());
}

std::optional<int> SortformerDiarizer::numSpeakers() const { return config_.numSpeakers; }

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    std::lock_guard lock(mutex_);
    return timeline_;
}

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

SortformerDiarizer::Buffers SortformerDiarizer::buffers() const {
    std::lock_guard lock(mutex_);
    // The history's leading zeros stand before the stream's first sample and are no audio.
    const auto audioSamples = static_cast<size_t>(
        std::min<int64_t>(melStream_.samplesReceived(), static_cast<int64_t>(melStream_.historySize())));
    return {featureBuffer_, startFeat_, audioSamples, diarizerChunkIndex_, realSamplesReceived_};
}

// Streaming

std::span<const float> SortformerDiarizer::atModelRate(std::span<const float> samples,
                                                       std::optional<double> sourceSampleRate,
                                                       std::vector<float>& storage) const {
    // Returns the input span when no source rate is given or it already matches. Otherwise the
    // returned span views storage, which must outlive it.
    if (!sourceSampleRate || *sourceSampleRate == static_cast<double>(config_.sampleRate)) return samples;
    storage = AudioConverter(static_cast<double>(config_.sampleRate), false).resample(samples, *sourceSampleRate);
    return storage;
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    // Resampling runs before the lock here, while the process overload below resamples with the
    // lock held.
    std::vector<float> resampled;
    const auto normalized = atModelRate(samples, sourceSampleRate, resampled);
    std::lock_guard lock(mutex_);
    appendLocked(normalized);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    std::lock_guard lock(mutex_);
    return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    std::lock_guard lock(mutex_);
    std::vector<float> resampled;
    appendLocked(atModelRate(samples, sourceSampleRate, resampled));
    return processLocked();
}

void SortformerDiarizer::appendLocked(std::span<const float> samples) {
    // Counts samples after resampling, so the count is at the model rate.
    realSamplesReceived_ += static_cast<int64_t>(samples.size());
    melStream_.append(samples, featureBuffer_);
}

const SortformerModels& SortformerDiarizer::modelsLocked() const {
    if (!models_) throw SortformerError::notInitialized();
    return *models_;
}

std::optional<SortformerDiarizer::MelChunk> SortformerDiarizer::nextChunkFeaturesLocked() {
    const int64_t width = config_.melFeatures;
    // Counts whole mel frames; every position below is in mel frames, not output frames.
    const int64_t frames = static_cast<int64_t>(featureBuffer_.size()) / width;
    const int64_t core = config_.coreFrames();
    const int64_t lc = int64_t{config_.chunkLeftContext} * config_.subsamplingFactor;
    const int64_t rc = int64_t{config_.chunkRightContext} * config_.subsamplingFactor;
    const int64_t end = std::min(frames, startFeat_ + core);
    // end falls short of startFeat_ + core only when the buffer ran out. With any right context
    // the next check then rejects the chunk, so a partial core is cut only when rc is 0.
    if (startFeat_ >= end) return std::nullopt;
    if (end + rc > frames) return std::nullopt;  // a chunk is cut only with its whole right context
    // The first chunk of a stream has no frames before it, so its left context is empty.
    const int64_t leftOffset = std::min(startFeat_, lc);
    const int64_t first = startFeat_ - leftOffset;
    MelChunk chunk;
    chunk.mel.assign(featureBuffer_.begin() + first * width, featureBuffer_.begin() + (end + rc) * width);
    chunk.melLength = end + rc - first;
    startFeat_ = end;
    // Keep lc frames of left context in front of the next chunk.
    const int64_t surplus = end - lc;
    // Defaults (core 48, lc 8, rc 56): the first chunk needs 104 frames and is cut from [0, 104).
    // startFeat_ becomes 48, 40 frames are erased, and it drops to 8. Each later chunk is cut from
    // [0, 112) once 112 frames are buffered; then 48 frames are erased and startFeat_ returns to
    // 8.
    if (surplus > 0) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + surplus * width);
        startFeat_ -= surplus;
    }
    return chunk;
}

std::optional<DiarizerChunkResult> SortformerDiarizer::makeStreamingChunkLocked() {
    const SortformerModels& models = modelsLocked();
    const int64_t S = config_.numSpeakers;
    const size_t D = static_cast<size_t>(config_.preEncoderDims);
    std::vector<float> finalized;
    int64_t finalizedFrames = 0;
    std::vector<float> tentative;
    // Consumes every chunk the buffer holds, so one call can cover several chunks.
    while (auto chunk = nextChunkFeaturesLocked()) {
        MainModelOutput output = models.runMainModel(chunk->mel, chunk->melLength, state_.spkcache,
                                                     state_.spkcacheLength, state_.fifo, state_.fifoLength, config_);
        // Passes on only chunkLength rows of D embedding values, never more than the model
        // returned; a negative length passes none.
        const size_t embeddingCount =
            std::min(output.chunkEmbeddings.size(), D * static_cast<size_t>(std::max<int64_t>(0, output.chunkLength)));
        // diarizerChunkIndex_ is 0 exactly when startFeat_ started at 0, so the updater is told
        // there was no left context for the first chunk.
        const int64_t leftContext = diarizerChunkIndex_ == 0 ? 0 : config_.chunkLeftContext;
        StreamingUpdateResult result =
            stateUpdater_.streamingUpdate(state_, std::span(output.chunkEmbeddings).first(embeddingCount),
                                          output.predictions, leftContext, config_.chunkRightContext);
        // Confirmed predictions accumulate over all chunks, but only the last chunk's tentative
        // ones are kept, since each result replaces them.
        finalized.insert(finalized.end(), result.confirmed.begin(), result.confirmed.end());
        finalizedFrames += static_cast<int64_t>(result.confirmed.size()) / S;
        tentative = std::move(result.tentative);
        ++diarizerChunkIndex_;
    }
    if (finalized.empty()) return std::nullopt;
    const int64_t tentativeFrames = static_cast<int64_t>(tentative.size()) / S;
    // The chunk starts at numFramesProcessed_, which the caller advances only after this returns.
    return DiarizerChunkResult(numFramesProcessed_, std::move(finalized), finalizedFrames, std::move(tentative),
                               tentativeFrames);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked() {
    auto chunk = makeStreamingChunkLocked();
    if (!chunk) return std::nullopt;
    // Only confirmed frames advance the count; tentative frames are not counted here.
    numFramesProcessed_ += chunk->finalizedFrameCount;
    return timeline_->addChunk(std::move(*chunk));
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    std::lock_guard lock(mutex_);
    // The model check runs before the finalized_ test, so calling this after cleanup throws
    // instead of returning nothing.
    modelsLocked();
    if (finalized_) return std::nullopt;
    // The stream's last frames, with the end padded as a whole recording's is.
    melStream_.finish(featureBuffer_);
    std::vector<float> collected;
    std::optional<std::vector<float>> tentative;
    while (auto chunk = makeStreamingChunkLocked()) {
        collected.insert(collected.end(), chunk->finalizedPredictions.begin(), chunk->finalizedPredictions.end());
        numFramesProcessed_ += chunk->finalizedFrameCount;
        tentative = std::move(chunk->tentativePredictions);
    }
    // When the padded tail yields no new chunk, the timeline's current tentative predictions close
    // the stream instead.
    if (!tentative) tentative = timeline_->tentativePredictions();
    collected.insert(collected.end(), tentative->begin(), tentative->end());
    // Tentative frames are counted here, because after finalizing nothing will confirm them later.
    numFramesProcessed_ += static_cast<int64_t>(tentative->size()) / config_.numSpeakers;
    std::optional<DiarizerTimelineUpdate> update;
    // The confirmed and the tentative tail go to the timeline together, in one update.
    if (!collected.empty()) update = timeline_->addPredictions(std::move(collected), {});
    timeline_->finalize();
    // Further calls return nothing until a reset, install or cleanup clears the flag.
    finalized_ = true;
    return update;
}

// Offline runs

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
    std::vector<float> resampled;
    const auto audio = atModelRate(samples, sourceSampleRate, resampled);
    std::lock_guard lock(mutex_);
    const SortformerModels& models = modelsLocked();
    // Nothing streamed since the last reset or enrolment: an enrolment's speakers and memory carry over.
    const bool keep = keepingEnrolledSpeakers.value_or(featureBuffer_.empty() && melStream_.samplesReceived() == 0 &&
                                                       diarizerChunkIndex_ == 0);
    // Without keep, the cache and FIFO start empty. With keep, state_ from an enrolment is reused
    // unchanged.
    if (!keep) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);

    SortformerFeatureLoader loader(config_, audio);
    const int64_t S = config_.numSpeakers;
    const size_t D = static_cast<size_t>(config_.preEncoderDims);
    const int64_t subsampling = config_.subsamplingFactor;
    const int64_t total = static_cast<int64_t>(audio.size());
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int64_t chunksThisRun = 0;
    while (auto chunk = loader.next()) {
        MainModelOutput output = models.runMainModel(chunk->chunkFeatures, chunk->chunkLength, state_.spkcache,
                                                     state_.spkcacheLength, state_.fifo, state_.fifoLength, config_);
        const size_t embeddingCount =
            std::min(output.chunkEmbeddings.size(), D * static_cast<size_t>(std::max<int64_t>(0, output.chunkLength)));
        StreamingUpdateResult result = stateUpdater_.streamingUpdate(
            state_, std::span(output.chunkEmbeddings).first(embeddingCount), output.predictions,
            (chunk->leftOffset + subsampling / 2) / subsampling, (chunk->rightOffset + subsampling - 1) / subsampling);
        confirmed.insert(confirmed.end(), result.confirmed.begin(), result.confirmed.end());
        tentative = std::move(result.tentative);
        ++diarizerChunkIndex_;
        ++chunksThisRun;
        if (progressCallback) {
            // Progress in samples: resetBuffersLocked zeroed diarizerChunkIndex_, so it counts
            // this run's chunks. Each chunk advances one core of 48 × 160 = 7680 samples with the
            // defaults, capped at the total.
            const int64_t processed = std::min(total, diarizerChunkIndex_ * config_.coreFrames() * config_.melStride);
            progressCallback(processed, total, chunksThisRun);
        }
    }
    // Assigned rather than added: the count covers this run's confirmed and tentative frames
    // together.
    numFramesProcessed_ = static_cast<int64_t>(confirmed.size() + tentative.size()) / S;
    if (config_.debugMode) {
        const std::string line = "[DEBUG] Phase 2 complete: diarizerChunks=" + std::to_string(diarizerChunkIndex_) +
                                 ", totalProbs=" + std::to_string(confirmed.size() + tentative.size()) +
                                 ", totalFrames=" + std::to_string(numFramesProcessed_) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    timeline_->rebuild(std::move(confirmed), std::move(tentative), keep, finalizeOnCompletion);
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
    const std::vector<float> samples =
        AudioConverter(static_cast<double>(config_.sampleRate), false).resampleAudioFile(audioFile);
    return processComplete(samples, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

// Resets

void SortformerDiarizer::clearStreamLocked() {
    // Clears only stream bookkeeping; models, state_, the timeline and finalized_ are left as they
    // are.
    featureBuffer_.clear();  // the reserved room stays
    melStream_.reset();
    startFeat_ = 0;
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    realSamplesReceived_ = 0;
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    clearStreamLocked();
    // Clearing the flag lets finalizeSession run again on the next stream.
    finalized_ = false;
    timeline_->reset(keepingSpeakers);
    featureBuffer_.reserve(
        static_cast<size_t>((config_.chunkMelFrames() + config_.coreFrames()) * config_.melFeatures));
}

void SortformerDiarizer::reset() {
    std::lock_guard lock(mutex_);
    // Unlike processComplete's keep path, this always empties the speaker cache and FIFO and drops
    // the timeline's speakers.
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    std::lock_guard lock(mutex_);
    // Later processing calls throw notInitialized until initialize runs again.
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

// Enrolment

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName) {
    const std::string label = speakerLabel(name);
    // Empty input is rejected before resampling, before the lock and before the model check.
    if (samples.empty()) {
        logger_.warning("Failed to enroll speaker " + label + " because no speech detected");
        return nullptr;
    }
    std::vector<float> resampled;
    const auto audio = atModelRate(samples, sourceSampleRate, resampled);

    std::lock_guard lock(mutex_);
    modelsLocked();
    if (timeline_->hasSegments()) {
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    }
    // Drops any segments the warning above mentions, while keeping the known speakers.
    timeline_->reset(true);
    // The slots known before enrolment. keepOnlyKeptSlots later removes every other speaker that
    // the enrolment audio creates.
    std::set<int64_t> keptSlots;
    for (const auto& [slot, speaker] : timeline_->speakers()) keptSlots.insert(slot);
    const auto keepOnlyKeptSlots = [&] {
        // state_ is not reset, so whatever streamingUpdate stored from the enrolment audio carries
        // into later processing. clearStreamLocked also zeroes numFramesProcessed_.
        timeline_->resetKeepingSpeakersWhere(
            [&](const DiarizerSpeaker& speaker) { return keptSlots.contains(speaker.index()); });
        clearStreamLocked();
    };

    // The sample runs through the model as streamed audio, without an end of stream.
    const int64_t framesBefore = numFramesProcessed_;
    clearStreamLocked();
    // clearStreamLocked zeroed the frame count; restoring it makes the enrolment's chunks start
    // after the frames already processed.
    numFramesProcessed_ = framesBefore;
    // finish is never called, so audio past the last chunk with its full right context is not run.
    appendLocked(audio);
    auto chunk = makeStreamingChunkLocked();
    if (!chunk) {
        // With the defaults: 8 × 160 / 16000 × (6 + 7) = 1.04 s, the output frames of one chunk's
        // core plus its right context.
        const float minimum = static_cast<float>(config_.subsamplingFactor) * static_cast<float>(config_.melStride) /
                              static_cast<float>(config_.sampleRate) *
                              static_cast<float>(config_.chunkLen + config_.chunkRightContext);
        logger_.warning("Failed to enroll speaker " + label +
                        ": not enough audio was provided. Please provide at least " + platform::fixedText(minimum, 2) +
                        " seconds of speech.");
        keepOnlyKeptSlots();
        return nullptr;
    }
    while (chunk) {
        numFramesProcessed_ += chunk->finalizedFrameCount;
        timeline_->addChunk(std::move(*chunk));
        chunk = makeStreamingChunkLocked();
    }

    // The slot that answered most; the lowest slot on a tie.
    std::shared_ptr<DiarizerSpeaker> picked;
    int64_t mostFrames = 0;
    for (const auto& [slot, speaker] : timeline_->speakers()) {
        const int64_t frames = speaker->numSpeechFrames();
        // !picked takes the first speaker even with zero frames, and the strict > keeps the
        // earlier of two tied speakers.
        if (!picked || frames > mostFrames) {
            picked = speaker;
            mostFrames = frames;
        }
    }
    std::shared_ptr<DiarizerSpeaker> result;
    // Enrolment also fails when the speaker with the most frames has no segments.
    if (!picked || !picked->hasSegments()) {
        logger_.warning("Failed to enroll speaker " + label + " because no speech detected");
    } else {
        const int64_t slot = picked->index();
        if (const auto existing = picked->name()) {
            // Refusing leaves the old name in place and still drops the enrolment's segments and
            // any new speakers.
            if (!overwritingAssignedSpeakerName) {
                logger_.warning("Failed to enroll speaker " + label + ": diarizer matched existing speaker '" +
                                *existing + "' at index " + std::to_string(slot) +
                                " and overwritingAssignedSpeakerName=false");
                keepOnlyKeptSlots();
                return nullptr;
            }
            logger_.warning("Newly-enrolled speaker " + label + " will overwrite the old one named " + *existing +
                            " at index " + std::to_string(slot));
        }
        picked->setName(name);
        // Adding the slot lets the picked speaker survive keepOnlyKeptSlots even when the
        // enrolment created it.
        keptSlots.insert(slot);
        result = picked;
    }
    // Runs on success as well, so the timeline keeps only the kept speakers and the stream buffers
    // are emptied.
    keepOnlyKeptSlots();
    if (result) {
        logger_.info("Enrolled speaker " + label + " with " + std::to_string(audio.size()) + " samples (" +
                     platform::fixedText(static_cast<double>(audio.size()) / config_.sampleRate, 1) + "s), spkcache=" +
                     std::to_string(state_.spkcacheLength) + ", fifo=" + std::to_string(state_.fifoLength));
    }
    return result;
}

}  // namespace vokaline
