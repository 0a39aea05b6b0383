/*
 * Builds a chunk's first input latent and runs its frame loop, which only orders the FrameLoop
 * callbacks (position, step, latent, emit) and decides when to stop; all model and audio work
 * happens inside them.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFrameLoop.h"

#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace vokaline::PocketTtsSynthesizer {

Latent firstSequence(const PocketTtsLayerKeys& flowlmLayerKeys, std::span<const float> bosEmbedding) {
    Latent sequence;
    // With no value-cache keys the model gets the NaN start marker; the BOS embedding is used only
    // in the split layout.
    if (!flowlmLayerKeys.vCacheKeys) {
        sequence.fill(std::numeric_limits<float>::quiet_NaN());
        return sequence;
    }
    const SharedArray bos = createSequenceFromLatent(bosEmbedding);
    // Takes the first sequence.size() floats of the array built from the embedding.
    std::copy_n(static_cast<const float*>(bos->dataPointer()), sequence.size(), sequence.begin());
    return sequence;
}

void runFrameLoop(const FrameLoop& loop, Latent sequence, std::int64_t maxFrames, std::int64_t framesAfterEos,
                  const std::string& chunkLabel, const std::string& chunkNumber, const AppLogger& log,
                  const std::stop_token& stop) {
    // The step of the first EOS crossing; later crossings leave it unchanged.
    std::optional<std::int64_t> endStep;
    for (std::int64_t step = 0; step < maxFrames; ++step) {
        if (stop.stop_requested()) return;
        // A step past the cache's rows would write outside it.
        if (loop.position() >= static_cast<double>(PocketTtsConstants::kvCacheMaxLen)) {
            log.warning("KV cache capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen) +
                        " reached in chunk " + chunkNumber + " at step " + std::to_string(step) + "; ending the chunk");
            return;
        }
        const float logit = loop.step(sequence);
        if (logit > PocketTtsConstants::eosThreshold && !endStep) {
            endStep = step;
            log.info(chunkLabel + " EOS at step " + std::to_string(step));
        }
        // The ending step is run by the model but not emitted: with EOS at step 10 and
        // framesAfterEos 2, the loop returns on step 12 + extraFramesAfterDetection, before emit.
        if (endStep && step >= *endStep + framesAfterEos + PocketTtsConstants::extraFramesAfterDetection) return;
        // The decoded latent becomes the input of the next step.
        sequence = loop.latent();
        loop.emit(sequence, step);
    }
}

}  // namespace vokaline::PocketTtsSynthesizer
