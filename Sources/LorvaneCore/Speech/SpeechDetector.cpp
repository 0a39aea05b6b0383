/*
 * Adapts the package's VAD manager to the SpeechDetector interface by forwarding each call
 * unchanged to the shared manager. The silence trimming therefore depends only on the interface,
 * and another detector can take the manager's place.
 */
#include "LorvaneCore/Speech/SpeechDetector.h"

#include "Vokaline/VAD/VadManager.h"

namespace lorvane {

VadSpeechDetector::VadSpeechDetector(std::shared_ptr<vokaline::VadManager> manager) : manager_(std::move(manager)) {}

vokaline::VadStreamState VadSpeechDetector::makeStreamState() const { return manager_->makeStreamState(); }

vokaline::VadStreamResult VadSpeechDetector::processStreamingChunk(std::span<const float> piece,
                                                                   const vokaline::VadStreamState& state,
                                                                   const vokaline::VadSegmentationConfig& config,
                                                                   bool returnSeconds, int timeResolution) {
    // Arguments and result pass through as they are. The stream state is carried by the caller,
    // not kept here.
    return manager_->processStreamingChunk(piece, state, config, returnSeconds, timeResolution);
}

}  // namespace lorvane
