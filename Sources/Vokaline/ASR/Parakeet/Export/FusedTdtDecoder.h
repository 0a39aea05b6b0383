#pragma once

#include "Vokaline/ASR/Parakeet/ASRConfig.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportModels.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDecoderV3.h"
#include "Vokaline/Shared/AppLogger.h"

#include <stop_token>

namespace vokaline {

// Greedy token-and-duration decoding of one window with the export's fused
// prediction network and joint. Every step is one call that takes the frame,
// the last emitted token (the blank at a fresh start) and the network's state,
// and gives the token, blank and duration logits with the state after that
// token; the state moves on only when a real token is emitted. The token is
// the best of the token and blank logits, its confidence their softmax, its
// duration the best of the five duration logits; windows, limits, the tail
// search and the language filters are those of TdtDecoderV3.
//
// `decoderState` carries the state from one window to the next: its arrays
// hold the state the last token is fed with, and a fresh state (no last
// token) of another shape is made anew at the model's [layers, 1, width].
// A value serves one call at a time.
class FusedTdtDecoder {
public:
    // `config`'s blank id, encoder width and symbols per step are the model's.
    FusedTdtDecoder(AppLogger logger, ASRConfig config);

    // Errors: ASRError.processingFailed (a frame view that does not fit, a
    // state of another shape that is not fresh), AsrModelsError for joint
    // outputs of other widths than the load found, the model runtime's
    // errors, platform::CancellationError when `stop` is requested.
    TdtHypothesis decodeWithTimings(const TdtWindow& window, const ParakeetExportModels& models,
                                    TdtDecoderState& decoderState, std::stop_token stop = {});

    const ASRConfig& config() const { return config_; }

    // How many of the best token logits the language filters choose from.
    static constexpr int topKCount = 64;

private:
    AppLogger logger_;
    ASRConfig config_;
};

// The decoding settings for `models` on top of `config`.
ASRConfig fusedDecodingConfig(const ASRConfig& config, const ParakeetExportModels& models);

}  // namespace vokaline
