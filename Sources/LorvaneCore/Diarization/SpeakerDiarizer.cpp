#include "LorvaneCore/Diarization/SpeakerDiarizer.h"

#include "LorvaneCore/Diarization/DiarizationError.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Speech/ForeignModelFormat.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerManager.h"

namespace lorvane {

namespace {

// The speech package's offline diarizer; the stop token is not looked at (the
// package's run has no cancellation of its own).
class OfflineDiarizer : public SpeakerDiarizer {
public:
    explicit OfflineDiarizer(const vokaline::OfflineDiarizerConfig& config) : manager_(config) {}
    // Models the runtime cannot run, as the hub's compiled for another
    // platform, become the diarizer's own refusal in the interface language;
    // the cause goes to the log.
    void prepareModels() override {
        try {
            manager_.prepareModels();
        } catch (const coreml::MLModelError& error) {
            if (!isForeignModelFormat(error)) throw;
            log(std::string("Диаризация: ") + error.what());
            throw DiarizationError::modelFormatUnsupported();
        }
    }
    std::vector<vokaline::TimedSpeakerSegment> process(const std::filesystem::path& audio, const Progress& progress,
                                                       std::stop_token) override {
        return manager_.process(audio, progress).segments;
    }

private:
    vokaline::OfflineDiarizerManager manager_;
};

}  // namespace

SpeakerDiarizerFactory defaultSpeakerDiarizerFactory() {
    return [](const vokaline::OfflineDiarizerConfig& config) -> std::unique_ptr<SpeakerDiarizer> {
        return std::make_unique<OfflineDiarizer>(config);
    };
}

}  // namespace lorvane
