/*
 * Drives LS-EEND diarization: the feature provider queues audio and builds chunk inputs, the model
 * turns each input into rows of per-slot values, and flush hands every row of one call to the
 * timeline at once. A model must be set before processing, or the session and model checks throw
 * notInitialized. framesFedToModel_ counts recorded frames so that the start of each stream is
 * marked as warm-up. Offline runs reset, queue, drain and flush; enrolment snapshots the provider
 * and timeline, runs a sample alone, and rolls both back when no slot can take the name.
 */
#include "Vokaline/Diarizer/LS-EEND/LSEENDDiarizer.h"

#include "Vokaline/Diarizer/LS-EEND/LSEENDError.h"

#include <algorithm>
#include <map>
#include <set>

namespace vokaline {

// The timeline exists even before a model is set, so timeline() has an object to return from the
// start.
LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : DiarizerTimelineConfig::defaultPreset(1, 0.1f)) {
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(std::move(timelineConfig)) {
    setModel(std::move(model));
}

std::shared_ptr<LSEENDDiarizer> LSEENDDiarizer::load(ModelNames::LSEEND::Variant variant,
                                                     ModelNames::LSEEND::StepSize stepSize,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig,
                                                     std::stop_token stop) {
    auto model = LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt, coreml::MLComputeUnits::cpuOnly, {},
                                                  std::move(stop));
    return std::make_shared<LSEENDDiarizer>(std::move(model), std::move(timelineConfig));
}

// Everything is built into locals before any member changes, so a throw from the provider or
// timeline constructor leaves the diarizer as it was.
void LSEENDDiarizer::setModel(std::shared_ptr<LSEENDModel> model) {
    if (!model) throw LSEENDError::notInitialized();
    const LSEENDMetadata& metadata = model->metadata();
    auto provider = std::make_shared<LSEENDFeatureProvider>(metadata);
    DiarizerTimelineConfig config = timelineConfig_;
    // Slot count and frame duration come from the model and override the configuration; e.g. a
    // model with 4 speakers gives a 4-slot timeline even under the default 1-slot preset.
    config.numSpeakers = metadata.maxSpeakers;
    config.frameDurationSeconds = metadata.frameDurationSeconds;
    auto timeline = std::make_shared<DiarizerTimeline>(config);

    session_ = std::move(provider);
    model_ = std::move(model);
    timelineConfig_ = config;
    timeline_ = std::move(timeline);
    targetSampleRate_ = static_cast<int>(metadata.sampleRate);
    // E.g. frames of 0.1 s give 10 Hz.
    modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    numSpeakers_ = static_cast<int>(metadata.maxSpeakers);
    isAvailable_ = true;
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    setModel(std::move(model));
    // Unlike setModel alone, this also zeroes the model state and the warm-up count, so a new
    // stream starts.
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                coreml::MLComputeUnits computeUnits, const DownloadProgressHandler& progressHandler,
                                std::stop_token stop) {
    initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler,
                                                std::move(stop)));
}

// Counts frames finalized in the timeline, not framesFedToModel_.
int64_t LSEENDDiarizer::numFramesProcessed() const { return timeline_->numFinalizedFrames(); }

void LSEENDDiarizer::requireModel() const {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    // Empty input returns before the session check, so it never throws, even without a model.
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() { return flush(true); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    addAudio(samples, sourceSampleRate);
    return flush(true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames, const ProgressCallback& progress) {
    requireModel();
    const LSEENDMetadata& metadata = model_->metadata();
    // Progress is reported in samples; e.g. hopLength 160, subsampling 10 and chunkSize 100 give
    // 160000 samples per chunk.
    const int64_t samplesPerChunk = metadata.hopLength * metadata.subsampling * metadata.chunkSize;
    const int64_t ready = session_->readyChunks();
    const int64_t total = ready * samplesPerChunk;
    std::vector<float> collected;
    // Reserved for chunkSize rows of maxSpeakers values per ready chunk.
    collected.reserve(static_cast<size_t>(ready * metadata.maxSpeakers * metadata.chunkSize));
    int64_t done = 0;
    // The provider hands out the same input object each time, so each predict finishes here before
    // the next emit.
    while (const auto input = session_->emitNextChunk()) {
        if (recordFrames) {
            // Warm-up is what remains of convDelay, clamped to [0, chunkSize]; e.g. convDelay 250
            // and chunkSize 100 give 100, 100, 50, then 0.
            input->warmupFrames =
                std::max<int64_t>(0, std::min(metadata.chunkSize, metadata.convDelay - framesFedToModel_));
            framesFedToModel_ += metadata.chunkSize;
        }
        // A model error passes on, and rows collected earlier in this call never reach the
        // timeline.
        const std::vector<float> rows = model_->predict(*input);
        collected.insert(collected.end(), rows.begin(), rows.end());
        ++done;
        if (progress) progress(done * samplesPerChunk, total, done);
    }
    // No chunk ready leaves the timeline untouched.
    if (collected.empty()) return std::nullopt;
    return timeline_->addPredictions(std::move(collected), {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    // A second finalize returns nothing and changes nothing.
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    // Silence padding lets every chunk holding stream audio reach the model before the timeline is
    // closed.
    session_->drainRightContextWithSilence(true);
    auto update = flush(true);
    timeline_->finalize();
    finalized_ = true;
    return update;
}

void LSEENDDiarizer::startOfflineRun(std::optional<bool> keepingEnrolledSpeakers) {
    requireModel();
    // Without an explicit choice, speakers are kept only when the timeline has no segments yet.
    const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers : !timeline_->hasSegments();
    // Kept speakers keep the model state that holds their voices.
    session_->reset(keep);
    // The warm-up count restarts even when the model state is kept.
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(keep);
}

void LSEENDDiarizer::finishOfflineRun(bool finalizeOnCompletion, const ProgressCallback& progress) {
    // Without finalizing, chunks still waiting for right context stay queued, and finalized_ stays
    // as it was.
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    // The update is dropped; callers read the result from the timeline.
    flush(true, progress);
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
    startOfflineRun(keepingEnrolledSpeakers);
    addAudio(samples, sourceSampleRate);
    finishOfflineRun(finalizeOnCompletion, progressCallback);
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
    startOfflineRun(keepingEnrolledSpeakers);
    session_->enqueueAudioFile(audioFile);
    finishOfflineRun(finalizeOnCompletion, progressCallback);
    return timeline_;
}

void LSEENDDiarizer::reset() {
    // The model and provider stay, but the timeline drops its speakers and the model state is
    // zeroed.
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(false);
}

// Dropping the model and provider makes later processing throw notInitialized; the timeline object
// stays.
void LSEENDDiarizer::cleanup() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    model_.reset();
    session_.reset();
    targetSampleRate_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    isAvailable_ = false;
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::undoEnrollment(LSEENDFeatureProvider::Snapshot providerSnapshot,
                                                                const DiarizerTimeline::Snapshot& timelineSnapshot,
                                                                int64_t framesFedToModel) {
    // Passing false restores the snapshot's copy of the model state as well as the queues.
    session_->rollback(std::move(providerSnapshot), false);
    timeline_->rollback(timelineSnapshot, false);
    // The committed chunks go back to the queues, so their count goes back too.
    framesFedToModel_ = framesFedToModel;
    // Null lets every failing path of enrollSpeaker return this call directly.
    return nullptr;
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName) {
    if (!session_) throw LSEENDError::notInitialized();
    // Taken before anything runs, so every failure below can return to this point.
    auto providerSnapshot = session_->takeSnapshot();
    const DiarizerTimeline::Snapshot timelineSnapshot = timeline_->takeSnapshot();
    const int64_t framesFedBefore = framesFedToModel_;
    if (timeline_->hasSegments())
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

    // Commit what the stream holds, then run the sample alone.
    session_->drainRightContextWithSilence(true);
    // Pending stream audio is processed and counted before the sample, so the sample's frames stay
    // apart from it.
    flush(true);
    // With a name, a slot counts as taken only when its speaker already has a name; without one,
    // every slot is taken, so the choice rests on scores alone.
    std::set<int64_t> taken;
    for (const auto& [slot, speaker] : timeline_->speakers())
        if (!name || speaker->name()) taken.insert(slot);
    // Not preprocessed here; the drain below computes its features.
    session_->enqueueAudio(samples, sourceSampleRate, false);
    session_->drainRightContextWithSilence(true);
    // Not recorded, so the sample's chunks do not add to framesFedToModel_.
    const auto update = flush(false);
    if (!update || update->finalizedSegments.empty())
        return undoEnrollment(std::move(providerSnapshot), timelineSnapshot, framesFedBefore);

    std::map<int64_t, float> scores;
    for (const DiarizerSegment& segment : update->finalizedSegments)
        scores[segment.speakerIndex] += segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
    auto best = scores.begin();
    // An untaken slot beats a taken one; between slots of equal standing the higher score wins,
    // and a tie keeps the lower slot index because the map is ordered. E.g. {0: 50 taken, 2: 20
    // untaken} picks slot 2.
    for (auto candidate = std::next(scores.begin()); candidate != scores.end(); ++candidate) {
        const bool bestTaken = taken.contains(best->first);
        const bool candidateTaken = taken.contains(candidate->first);
        if ((bestTaken && !candidateTaken) || (bestTaken == candidateTaken && candidate->second > best->second))
            best = candidate;
    }

    const auto speakers = timeline_->speakers();
    const auto chosen = speakers.find(best->first);
    // A slot the sample answered but the timeline lists no speaker for cannot take the name.
    if (chosen == speakers.end()) return undoEnrollment(std::move(providerSnapshot), timelineSnapshot, framesFedBefore);
    const std::shared_ptr<DiarizerSpeaker> speaker = chosen->second;
    // A name given to a slot is never replaced or cleared unless asked.
    if (!overwritingAssignedSpeakerName && speaker->name())
        return undoEnrollment(std::move(providerSnapshot), timelineSnapshot, framesFedBefore);

    // An absent name clears the slot's name.
    speaker->setName(std::move(name));
    // Segments go but speakers stay, and the model state keeps the voice of the sample.
    timeline_->reset(true);
    return speaker;
}

}  // namespace vokaline
