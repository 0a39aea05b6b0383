#pragma once

#include "Vokaline/TTS/KokoroAne/KokoroAneStage.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace coreml {
class MLModel;
}

namespace vokaline {

class KokoroAneModelStore;

// Turns one encoded phoneme sequence and a voice's two style vectors into 24 kHz
// samples by running the seven stage models in chain order. Every tensor that
// crosses stages is copied into a fresh dense array of the type the next model
// takes; the predicted durations are rounded into whole frames (at most 2000).
// Holds nothing between calls; several calls may run at once.
class KokoroAneSynthesizer {
public:
    // A stage's model, or null when there is none.
    using StageLookup = std::function<std::shared_ptr<coreml::MLModel>(KokoroAneStage)>;

    // Reads each stage's model from the store right before that stage runs.
    // Throws KokoroAneError: invalidVoicePack (a style vector not of 128
    // values), inputProcessingFailed (1 to 512 ids, each within the store's
    // vocabulary, are needed), modelNotLoaded, predictionFailed,
    // unexpectedOutputShape, acousticFramesExceedCap; and
    // platform::CancellationError once `stop` is requested (checked before
    // the first stage and after every model call). No partial result.
    static KokoroAneSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                               std::span<const float> styleTimbre, float speed,
                                               KokoroAneModelStore& store, std::stop_token stop = {});

    // The same over models found by `lookup`; ids above `largestId` are
    // refused (none: no range test).
    static KokoroAneSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                               std::span<const float> styleTimbre, float speed,
                                               const StageLookup& lookup, std::optional<std::int32_t> largestId,
                                               std::stop_token stop = {});

    // A predicted duration as whole frames: rounded half away from zero,
    // held within the 32-bit range, at least 1. The value must be finite.
    static std::int32_t roundedDuration(double duration);
};

}  // namespace vokaline
