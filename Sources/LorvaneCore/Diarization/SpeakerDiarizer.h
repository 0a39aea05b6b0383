#pragma once

#include "LorvaneCore/ModelIntegrity/ModelFetchProgress.h"
#include "Vokaline/Diarizer/Core/TimedSpeakerSegment.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerConfig.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace lorvane {

// One offline diarization run as the speaker layer needs it: the models
// prepared (fetched when missing, their bytes and then their check reported
// to `progress`), then one file split into speaker segments. One object
// serves one call.
class SpeakerDiarizer {
public:
    using Progress = std::function<void(int64_t completed, int64_t total)>;

    virtual ~SpeakerDiarizer() = default;
    virtual void prepareModels(const ModelFetchHandler& progress) = 0;
    virtual std::vector<vokaline::TimedSpeakerSegment> process(const std::filesystem::path& audio,
                                                               const Progress& progress, std::stop_token stop) = 0;
};

using SpeakerDiarizerFactory = std::function<std::unique_ptr<SpeakerDiarizer>(const vokaline::OfflineDiarizerConfig&)>;

// The speech package's offline diarizer over the public exports of its
// models (PublishedDiarizerSource in its default cache).
SpeakerDiarizerFactory defaultSpeakerDiarizerFactory();

// The same diarizer over the package's compiled model repository.
SpeakerDiarizerFactory compiledBundleSpeakerDiarizerFactory();

}  // namespace lorvane
