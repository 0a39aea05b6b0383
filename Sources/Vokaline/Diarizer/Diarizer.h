#pragma once

#include "Vokaline/Diarizer/DiarizerSpeaker.h"
#include "Vokaline/Diarizer/DiarizerTimeline.h"
#include "Vokaline/Diarizer/DiarizerTimelineUpdate.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vokaline {

// The interface of the streaming diarizers. An implementation is one object
// shared by reference (std::shared_ptr) and reports who speaks when through
// its shared timeline. Audio is mono float; an absent source rate, or one
// equal to targetSampleRate(), means no resampling. Each implementation
// throws its own typed error; resampler, file and timeline errors pass
// through unchanged. It has no default behaviour.
class Diarizer {
public:
    // Called after each chunk of an offline run: samples processed, total
    // samples, chunks processed.
    using ProgressCallback = std::function<void(int64_t processed, int64_t total, int64_t chunks)>;

    virtual ~Diarizer() = default;

    // A model is loaded and audio can be processed.
    virtual bool isAvailable() const = 0;
    // Committed output frames of the current stream.
    virtual int64_t numFramesProcessed() const = 0;
    // Absent while no model is loaded (where the implementation asks the model).
    virtual std::optional<int> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<int> numSpeakers() const = 0;
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Appends audio to the stream's input without producing timeline content.
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) = 0;
    // Runs every complete buffered chunk; none when no chunk was complete.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    // addAudio followed by process().
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) = 0;
    // Diarizes a whole recording as a new stream and returns the timeline.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback) = 0;
    // Reads the file, converts it to mono at targetSampleRate(), then as above.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback) = 0;
    // Starts over with the loaded model.
    virtual void reset() = 0;
    // Releases the model, buffered input and streaming state.
    virtual void cleanup() = 0;
    // Puts one person's voice into a speaker slot before a stream; none when no
    // speaker could be enrolled or the slot's name is kept.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> name,
                                                           bool overwritingAssignedSpeakerName) = 0;
    // Ends the stream; none on a second call before a reset or offline run.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace vokaline
