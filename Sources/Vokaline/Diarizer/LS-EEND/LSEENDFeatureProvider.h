#pragma once

#include "Vokaline/Diarizer/LS-EEND/LSEENDInput.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDMetadata.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDState.h"
#include "Vokaline/Diarizer/LS-EEND/StreamingChunkQueue.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/Shared/AudioMelSpectrogram.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace vokaline {

// Turns a stream of audio into LS-EEND model calls: audio at the model's rate
// is queued, cut into whole chunks and turned into base-10 log-mel frames,
// each frame normalised by the running mean of every frame of the stream so
// far (itself included); the frames are queued and handed out one model chunk
// at a time, with their context, the decoder mask and the warm-up count, in
// the one LSEENDInput of the stream. Every operation takes the provider's
// lock. Resampling and file errors leave the queues as they were.
class LSEENDFeatureProvider {
public:
    // Everything needed to return to an earlier point of the stream.
    struct Snapshot {
        LSEENDState state;  // a deep copy
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        int64_t cmnCount = 0;
        int64_t decoderMaskEnd = 0;
    };

    // A fresh stream, or the one a snapshot holds (its state arrays taken as
    // they are). The metadata must be valid (LSEENDMetadata::validate()).
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata,
                                   std::optional<Snapshot> restoringFrom = std::nullopt);

    // Model chunks ready now.
    int64_t readyChunks() const;
    // Samples at `sampleRate` (absent: already at the model's rate) are
    // resampled when needed and queued; with eager preprocessing their
    // features are computed at once.
    void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing);
    // Reads the file at the model's rate, queues it, computes its features and
    // returns how many samples were added.
    int64_t enqueueAudioFile(const std::filesystem::path& file);
    // Appends the end-of-stream silence and pads the audio to whole chunks,
    // plus as many silent chunks as the feature queue's right context needs,
    // so that every chunk holding stream audio can go to the model; with
    // flush the features are computed.
    void drainRightContextWithSilence(bool flush);
    // The input loaded with the next chunk, or null when none is ready. The
    // caller finishes its model call before the next emit, rollback or reset.
    std::shared_ptr<LSEENDInput> emitNextChunk();

    Snapshot takeSnapshot() const;
    // Back to the snapshot. With keepingState the model state stays as it is;
    // without, the snapshot's arrays become the state.
    void rollback(Snapshot snapshot, bool keepingState);
    // Back to the start of a stream; the model state is zeroed unless kept.
    void reset(bool keepingState = false);

    const LSEENDMetadata& metadata() const { return metadata_; }
    int64_t flushSampleCount() const { return flushSampleCount_; }
    int64_t chunkFrames() const { return metadata_.chunkSize; }
    const std::vector<float>& decoderMaskTemplate() const { return decoderMask_; }
    // For inspection between operations.
    std::shared_ptr<LSEENDInput> input() const;
    StreamingChunkQueue melQueue() const;
    StreamingChunkQueue audioQueue() const;
    std::vector<float> cmnMean() const;
    int64_t cmnCount() const;
    int64_t decoderMaskEnd() const;

    static constexpr float log10Scale = 0.4342945f;

private:
    void computeFeatures();

    const LSEENDMetadata metadata_;
    const int64_t nMels_;
    const int64_t flushSampleCount_;
    const int64_t trailingSilenceChunks_;
    const std::vector<float> decoderMask_;  // convDelay zeros, then chunkSize ones
    AudioMelSpectrogram melSpectrogram_;
    AudioConverter converter_;
    mutable std::mutex lock_;
    std::shared_ptr<LSEENDInput> input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    int64_t cmnCount_ = 0;
    int64_t decoderMaskEnd_ = 0;
};

}  // namespace vokaline
