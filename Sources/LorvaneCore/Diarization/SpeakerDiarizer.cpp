#include "LorvaneCore/Diarization/SpeakerDiarizer.h"

#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerManager.h"

namespace lorvane {

namespace {

// The speech package's offline diarizer; the stop token is not looked at (the
// package's run has no cancellation of its own).
class OfflineDiarizer : public SpeakerDiarizer {
public:
    explicit OfflineDiarizer(const vokaline::OfflineDiarizerConfig& config) : manager_(config) {}
    void prepareModels() override { manager_.prepareModels(); }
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
