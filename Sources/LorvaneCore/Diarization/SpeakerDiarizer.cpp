#include "LorvaneCore/Diarization/SpeakerDiarizer.h"

#include "LorvaneCore/Diarization/DiarizationError.h"
#include "LorvaneCore/Diarization/PublishedDiarizerSource.h"
#include "LorvaneCore/Diarization/SpeakerModelRefusal.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Speech/ForeignModelFormat.h"
#include "Platform/CoreML/MLModelError.h"
#include "Vokaline/Diarizer/Offline/Core/DiarizerGraphMismatch.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerManager.h"

namespace lorvane {

namespace {

// The speech package's offline diarizer, its models prepared by `prepare`;
// the stop token is not looked at (the package's run has no cancellation of
// its own).
class OfflineDiarizer : public SpeakerDiarizer {
public:
    using Preparation = std::function<void(vokaline::OfflineDiarizerManager&, const ModelFetchHandler&)>;

    OfflineDiarizer(const vokaline::OfflineDiarizerConfig& config, Preparation prepare)
        : manager_(config), prepare_(std::move(prepare)) {}
    void prepareModels(const ModelFetchHandler& progress) override { prepare_(manager_, progress); }
    std::vector<vokaline::TimedSpeakerSegment> process(const std::filesystem::path& audio, const Progress& progress,
                                                       std::stop_token) override {
        try {
            return manager_.process(audio, progress).segments;
        } catch (const vokaline::DiarizerGraphMismatch&) {
            rethrowSpeakerModelLoadFailure(std::current_exception());
        } catch (const coreml::MLModelError&) {
            rethrowSpeakerModelLoadFailure(std::current_exception());  // a graph that fails as it runs
        }
    }

private:
    vokaline::OfflineDiarizerManager manager_;
    Preparation prepare_;
};

SpeakerDiarizerFactory offlineDiarizerFactory(OfflineDiarizer::Preparation prepare) {
    return [prepare =
                std::move(prepare)](const vokaline::OfflineDiarizerConfig& config) -> std::unique_ptr<SpeakerDiarizer> {
        return std::make_unique<OfflineDiarizer>(config, prepare);
    };
}

}  // namespace

SpeakerDiarizerFactory defaultSpeakerDiarizerFactory() {
    return offlineDiarizerFactory([](vokaline::OfflineDiarizerManager& manager, const ModelFetchHandler& progress) {
        manager.initialize(PublishedDiarizerSource().prepare(progress));
    });
}

SpeakerDiarizerFactory compiledBundleSpeakerDiarizerFactory() {
    // Models the runtime cannot run, as the hub's compiled for another
    // platform, become the diarizer's own refusal in the interface language;
    // the cause goes to the log.
    // The package's own download reports no bytes of its own here.
    return offlineDiarizerFactory([](vokaline::OfflineDiarizerManager& manager, const ModelFetchHandler&) {
        try {
            manager.prepareModels();
        } catch (const coreml::MLModelError& error) {
            if (!isForeignModelFormat(error)) throw;
            log(std::string("Диаризация: ") + error.what());
            throw DiarizationError::modelFormatUnsupported();
        }
    });
}

}  // namespace lorvane
