#pragma once

#include "Vokaline/Diarizer/Diarizer.h"
#include "Vokaline/Diarizer/DiarizerChunkResult.h"
#include "Vokaline/Diarizer/DiarizerTimelineConfig.h"
#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"
#include "Vokaline/Diarizer/Sortformer/SortformerMelStream.h"
#include "Vokaline/Diarizer/Sortformer/SortformerModels.h"
#include "Vokaline/Diarizer/Sortformer/SortformerStateUpdater.h"
#include "Vokaline/Diarizer/Sortformer/SortformerStreamingState.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vokaline {

// The streaming Sortformer diarizer: mono 16 kHz audio in, four speaker
// slots' probabilities every 0.08 s out, into one timeline for the diarizer's
// whole life. Audio arrives in pieces (addAudio, process, finalizeSession),
// as a whole recording (processComplete), or as a voice sample that names a
// slot before a stream (enrollSpeaker).
//
// The live mel frames lie on the grid of the whole stream (SortformerMelStream),
// so any piece sizes give the frames, and thus the predictions, of the
// offline run over the same samples.
//
// Every operation holds the diarizer's mutex for its whole body, model
// inference included; timeline calls take the timeline's own mutex inside it.
// targetSampleRate, modelFrameHz, numSpeakers and config read only the fixed
// configuration. Failures throw SortformerError; resampler, file and timeline
// errors pass through unchanged.
class SortformerDiarizer : public Diarizer {
public:
    // The stream's buffers, for inspection.
    struct Buffers {
        std::vector<float> features;  // mel frames not yet consumed, frame-major
        int64_t startFeat = 0;        // first core frame of the next chunk in `features`
        size_t audioSamples = 0;      // samples held for frames not yet complete
        int64_t chunkIndex = 0;       // chunks run in this stream
        int64_t realSamplesReceived = 0;
    };

    // Throws SortformerError::configurationError for an invalid configuration.
    // The timeline takes every setting of `timelineConfig` but its slot count,
    // which is config.numSpeakers.
    explicit SortformerDiarizer(
        const SortformerConfig& config = SortformerConfig::defaultPreset(),
        const DiarizerTimelineConfig& timelineConfig = DiarizerTimelineConfig::sortformerDefault());

    // Compiles and loads an uncompiled model package (outside the lock), then
    // installs it and starts a new stream. A loading error changes nothing.
    void initialize(const std::filesystem::path& mainModelPath);
    // Installs loaded models and starts a new stream.
    void initialize(SortformerModels models);

    bool isAvailable() const override;
    int64_t numFramesProcessed() const override;
    std::optional<int> targetSampleRate() const override;
    std::optional<double> modelFrameHz() const override;
    std::optional<int> numSpeakers() const override;
    std::shared_ptr<DiarizerTimeline> timeline() const override;

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) override;
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

    // A copy of the streaming state.
    SortformerStreamingState state() const;
    const SortformerConfig& config() const { return config_; }
    Buffers buffers() const;

private:
    struct MelChunk {
        std::vector<float> mel;
        int64_t melLength = 0;
    };

    // The samples at the model's rate: the input itself, or a resampled copy kept in `storage`.
    std::span<const float> atModelRate(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                       std::vector<float>& storage) const;
    void installLocked(SortformerModels models);
    void appendLocked(std::span<const float> samples);
    void resetBuffersLocked(bool keepingSpeakers);
    // Empties the buffers and zeroes the stream's counters, keeping the timeline.
    void clearStreamLocked();
    std::optional<MelChunk> nextChunkFeaturesLocked();
    std::optional<DiarizerChunkResult> makeStreamingChunkLocked();
    std::optional<DiarizerTimelineUpdate> processLocked();
    const SortformerModels& modelsLocked() const;

    mutable std::mutex mutex_;
    const std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    int64_t numFramesProcessed_ = 0;
    int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    const SortformerConfig config_;
    AppLogger logger_{"SortformerDiarizerPipeline"};
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    SortformerMelStream melStream_;  // the audio not yet in frames, with its carry sample
    std::vector<float> featureBuffer_;
    int64_t startFeat_ = 0;
    int64_t diarizerChunkIndex_ = 0;
};

}  // namespace vokaline
