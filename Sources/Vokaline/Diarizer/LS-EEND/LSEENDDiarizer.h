#pragma once

#include "Vokaline/Diarizer/Diarizer.h"
#include "Vokaline/Diarizer/DiarizerTimelineConfig.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDFeatureProvider.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDModel.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace vokaline {

// The LS-EEND streaming diarizer. Audio is turned into features as it
// arrives; each processing call runs the model over every complete chunk and
// adds all its frames to the timeline as finalized predictions in one call
// (LS-EEND frames are never tentative). Enrolment feeds a voice sample through
// the model and names the slot that answers it, undoing everything when no
// slot can take the name.
//
// It holds no lock of its own: calls into one diarizer must not overlap (the
// provider, the model and the timeline lock themselves). Errors are
// LSEENDError (notInitialized before anything changes when the provider or
// model is missing); resampler, file, runtime and timeline errors pass on.
class LSEENDDiarizer : public Diarizer {
public:
    // Without a model; the timeline comes from the configuration, or one slot
    // of 0.1 s frames.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // With a model set as initialize(model) does.
    LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig);
    // Loads the variant from the hub into the default models folder, CPU only.
    static std::shared_ptr<LSEENDDiarizer> load(ModelNames::LSEEND::Variant variant,
                                                ModelNames::LSEEND::StepSize stepSize,
                                                std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt,
                                                std::stop_token stop = {});

    // Sets another model: a new provider, a new timeline object with the
    // model's slots and frame duration (the configuration's other fields
    // kept), a fresh stream. No model is notInitialized, with nothing changed.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory, coreml::MLComputeUnits computeUnits,
                    const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    bool isAvailable() const override { return isAvailable_; }
    int64_t numFramesProcessed() const override;
    std::optional<int> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<int> numSpeakers() const override { return numSpeakers_; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    // An absent keepingEnrolledSpeakers keeps them when the timeline has no
    // segments. The model state carries over when speakers are kept, so the
    // enrolled voices stay where their names are; otherwise it starts at zero.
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
    // A slot whose speaker already has a name is never renamed (nor cleared)
    // unless overwritingAssignedSpeakerName. A call that returns none leaves
    // the diarizer as it was, the count of frames fed included.
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

    const std::shared_ptr<LSEENDModel>& model() const { return model_; }
    const std::shared_ptr<LSEENDFeatureProvider>& session() const { return session_; }
    const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
    int64_t framesFedToModel() const { return framesFedToModel_; }
    bool finalized() const { return finalized_; }

private:
    void setModel(std::shared_ptr<LSEENDModel> model);
    void requireModel() const;
    // Runs every ready chunk; with recordFrames the warm-up follows the frames
    // already fed and they are counted.
    std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const ProgressCallback& progress = {});
    void startOfflineRun(std::optional<bool> keepingEnrolledSpeakers);
    void finishOfflineRun(bool finalizeOnCompletion, const ProgressCallback& progress);
    std::shared_ptr<DiarizerSpeaker> undoEnrollment(LSEENDFeatureProvider::Snapshot providerSnapshot,
                                                    const DiarizerTimeline::Snapshot& timelineSnapshot,
                                                    int64_t framesFedToModel);

    std::shared_ptr<LSEENDModel> model_;
    std::shared_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    bool isAvailable_ = false;
    std::optional<int> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<int> numSpeakers_;
    int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    AppLogger logger_{"LSEENDDiarizer"};
};

}  // namespace vokaline
