#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/RnntStepInputs.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vokaline {

class ReusableJointInputProvider;

// What one decoding call emitted.
struct DecodeResult {
    std::vector<int64_t> tokenIds;     // non-blank tokens in order, never the end-of-utterance token
    std::vector<int64_t> tokenFrames;  // per token, the encoder frame (from 0) that emitted it
    bool eouDetected = false;          // the end-of-utterance token came during this call
};

// Greedy RNN-T decoding of the end-of-utterance model's encoder output, over a
// prediction network ("targets", "target_length", "h_in", "c_in" -> "decoder",
// "h_out", "c_out") and a joint network ("encoder_step", "decoder_step" ->
// "token_id"), or one fused model that does both in one call. The LSTM state
// and the last token carry over between calls, so a stream's chunks decode as
// one sequence; a call commits them only when it returns, so a call that fails
// leaves them as they were and a retried chunk decodes the same. Errors:
// RnntDecoderError for a missing output, ASRError.processingFailed for an
// output it cannot read, the runtime's prediction errors unchanged. One caller
// at a time; the step arrays are reused, so a step allocates nothing of its own.
class RnntDecoder {
public:
    static constexpr int32_t blankId = 1026;
    static constexpr int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr int64_t hiddenSize = 640;
    static constexpr int64_t layers = 1;

    // The decoder and joint networks are required; with `fusedModel` only that one runs.
    RnntDecoder(std::shared_ptr<coreml::MLModel> decoderModel, std::shared_ptr<coreml::MLModel> jointModel,
                std::shared_ptr<coreml::MLModel> fusedModel = nullptr);
    ~RnntDecoder();
    RnntDecoder(const RnntDecoder&) = delete;
    RnntDecoder& operator=(const RnntDecoder&) = delete;

    // Zero states and the blank as the last token.
    void resetState();

    // Decodes frames `skipFrames` (0 when negative) up to the end frame: T, or
    // `validOutLen` when given and not above T. Up to two tokens a frame; a
    // frame ends at its first blank. The end-of-utterance token stops the call
    // at once and changes neither the state nor the last token. The encoder
    // output is [1, D, T] of any numeric type and layout.
    DecodeResult decodeWithEOU(const coreml::MLMultiArray& encoderOutput, int64_t skipFrames = 0,
                               std::optional<int64_t> validOutLen = std::nullopt);

    const std::shared_ptr<coreml::MLModel>& decoderModel() const { return decoderModel_; }
    const std::shared_ptr<coreml::MLModel>& jointModel() const { return jointModel_; }
    const std::shared_ptr<coreml::MLModel>& fusedModel() const { return fusedModel_; }
    // The committed state, Float32 [1, 1, 640]; its values change with later calls.
    const coreml::MLMultiArray& hState() const { return *hidden_[committed_]; }
    const coreml::MLMultiArray& cState() const { return *cell_[committed_]; }
    int32_t lastToken() const { return lastToken_; }

private:
    int32_t runStep(int32_t token, int from, int into);
    int32_t runReferenceStep(int into);
    int32_t runFusedStep(int into);
    void prepareEncoderStep(int64_t width);
    void prepareDecoderStep(int64_t width);

    std::shared_ptr<coreml::MLModel> decoderModel_;
    std::shared_ptr<coreml::MLModel> jointModel_;
    std::shared_ptr<coreml::MLModel> fusedModel_;

    // Three buffers per state: the committed one, the call's working one and
    // the one the next step writes into.
    std::array<std::shared_ptr<coreml::MLMultiArray>, 3> hidden_;
    std::array<std::shared_ptr<coreml::MLMultiArray>, 3> cell_;
    int committed_ = 0;
    int32_t lastToken_ = blankId;

    std::shared_ptr<coreml::MLMultiArray> encoderStep_;  // [1, D, 1]
    std::shared_ptr<coreml::MLMultiArray> decoderStep_;  // [1, H, 1]
    RnntStepInputs stepInputs_;
    std::unique_ptr<ReusableJointInputProvider> jointInputs_;
};

}  // namespace vokaline
