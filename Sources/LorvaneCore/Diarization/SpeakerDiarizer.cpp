#include "LorvaneCore/Diarization/SpeakerDiarizer.h"

#include <stdexcept>

namespace lorvane {

namespace {

// Stands in until the package's offline diarizer is built into the program.
class UnavailableDiarizer : public SpeakerDiarizer {
public:
    void prepareModels() override { throw std::runtime_error("Offline diarizer is not available in this build"); }
    std::vector<vokaline::TimedSpeakerSegment> process(const std::filesystem::path&, const Progress&,
                                                       std::stop_token) override {
        throw std::runtime_error("Offline diarizer is not available in this build");
    }
};

}  // namespace

SpeakerDiarizerFactory defaultSpeakerDiarizerFactory() {
    return [](const vokaline::OfflineDiarizerConfig&) -> std::unique_ptr<SpeakerDiarizer> {
        return std::make_unique<UnavailableDiarizer>();
    };
}

}  // namespace lorvane
