#pragma once

#include "Vokaline/VAD/VadSegmentationConfig.h"
#include "Vokaline/VAD/VadStreamResult.h"
#include "Vokaline/VAD/VadStreamState.h"

#include <memory>
#include <span>

namespace vokaline {
class VadManager;
}

namespace lorvane {

// The streaming voice activity detector the silence trimming drives: a fresh
// state per run, then one call per piece of audio with the state carried along.
class SpeechDetector {
public:
    virtual ~SpeechDetector() = default;
    virtual vokaline::VadStreamState makeStreamState() const = 0;
    virtual vokaline::VadStreamResult processStreamingChunk(std::span<const float> piece,
                                                            const vokaline::VadStreamState& state,
                                                            const vokaline::VadSegmentationConfig& config,
                                                            bool returnSeconds, int timeResolution) = 0;
};

// The speech package's detector behind that interface.
class VadSpeechDetector : public SpeechDetector {
public:
    explicit VadSpeechDetector(std::shared_ptr<vokaline::VadManager> manager);
    vokaline::VadStreamState makeStreamState() const override;
    vokaline::VadStreamResult processStreamingChunk(std::span<const float> piece, const vokaline::VadStreamState& state,
                                                    const vokaline::VadSegmentationConfig& config, bool returnSeconds,
                                                    int timeResolution) override;

    const std::shared_ptr<vokaline::VadManager>& manager() const { return manager_; }

private:
    std::shared_ptr<vokaline::VadManager> manager_;
};

}  // namespace lorvane
