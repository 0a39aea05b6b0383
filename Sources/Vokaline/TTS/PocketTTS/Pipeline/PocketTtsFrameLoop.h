#pragma once

#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.h"

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

namespace vokaline::PocketTtsSynthesizer {

// One chunk's frame loop, shared by the streaming generator and the session.
struct FrameLoop {
    // The rows the transformer cache holds before the next step.
    std::function<double()> position;
    // Runs the flow language model on the sequence; returns the end-of-speech logit.
    std::function<float(const Latent& sequence)> step;
    // The latent of the step just run (flow decoding, where it is separate).
    std::function<Latent()> latent;
    // Decodes a latent to audio and hands out the frame of `frameIndex`.
    std::function<void(const Latent& latent, std::int64_t frameIndex)> emit;
};

// The first step's sequence: the BOS embedding for a split-cache flow
// language model (which takes no "bos_emb"), else the all-NaN start marker.
// processingFailed for a BOS embedding of fewer than 32 values.
Latent firstSequence(const PocketTtsLayerKeys& flowlmLayerKeys, std::span<const float> bosEmbedding);

// Steps from `sequence` until the frame limit, the end of speech plus its
// tail frames (steps E … E + framesAfterEos + 1 are decoded), the cache's
// capacity (one warning, the chunk ends) or a stop request (checked before
// every step). Logs "<chunkLabel> EOS at step <step>" once to `log`; the
// capacity warning names the chunk as `chunkNumber`.
void runFrameLoop(const FrameLoop& loop, Latent sequence, std::int64_t maxFrames, std::int64_t framesAfterEos,
                  const std::string& chunkLabel, const std::string& chunkNumber, const AppLogger& log,
                  const std::stop_token& stop);

}  // namespace vokaline::PocketTtsSynthesizer
