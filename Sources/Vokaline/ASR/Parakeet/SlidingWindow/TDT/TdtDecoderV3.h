#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/ASRConfig.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtHypothesis.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/Language.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <memory>
#include <optional>
#include <stop_token>

namespace vokaline {

// One window of encoder frames to decode, and where it sits in the recording.
struct TdtWindow {
    std::shared_ptr<coreml::MLMultiArray> encoderOutput;  // [1, H, T] or [1, T, H], Float32
    int encoderSequenceLength = 0;                        // valid frames reported by the encoder
    int actualAudioFrames = 0;                            // frames holding real audio
    int contextFrameAdjustment = 0;                       // start frame without a time jump, else added to it
    bool isLastChunk = true;                              // run the tail pass, leave no time jump
    int globalFrameOffset = 0;                            // frame of the window's frame 0 in the recording
    std::optional<Language> language;                     // script hint; also turns on reading the top-K outputs
    const Vocabulary* vocabulary = nullptr;               // pieces for the script filter and the blocklist
    std::optional<int> emitTokensAfterGlobalFrame;        // tokens before this global frame are not recorded
    std::optional<int> initialTimeIndexOverride;          // start frame, overriding every other rule
};

// Greedy token-and-duration decoding of one window: the joint network names a
// token and how many frames to advance; blanks advance without running the
// prediction network, real tokens are recorded and fed to it. `decoderState`
// is read at the start and rewritten at the end so the next window continues
// where this one stopped. A value serves one call at a time.
class TdtDecoderV3 {
public:
    TdtDecoderV3(AppLogger logger, ASRConfig config);

    // Errors: ASRError.processingFailed, the allocator's and the model runtime's
    // errors, and platform::CancellationError when `stop` is requested (checked
    // at every main-pass round, blank-run round and tail step).
    TdtHypothesis decodeWithTimings(const TdtWindow& window, const coreml::MLModel& decoderModel,
                                    const coreml::MLModel& jointModel, TdtDecoderState& decoderState,
                                    std::stop_token stop = {});

    const ASRConfig& config() const { return config_; }

    // The v3 vocabulary ids replaced for Latin-script languages other than English.
    static bool isEnglishBlocklisted(int token);

private:
    AppLogger logger_;
    ASRConfig config_;
    TdtModelInference modelInference_;
};

// The configuration for models whose blank token is 1024.
class TdtDecoderV2 {
public:
    explicit TdtDecoderV2(const ASRConfig& config);
    const ASRConfig& config() const { return config_; }

private:
    ASRConfig config_;
};

}  // namespace vokaline
