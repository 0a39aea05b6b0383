/*
 * Runs greedy transducer decoding over one encoder output. For each frame, decode copies the
 * column into a reused step array. Then, up to ten times, it asks the fused model, or the decoder
 * followed by the joint, for logits and a next state. It takes the arg-max, ends the frame on
 * blank, and otherwise records the token and adopts the new state into a pooled buffer. The
 * caller's state arrays are never written, because the pools exclude them.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkDecoder.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Detail/StridedColumn.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkTensors.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"

#include <limits>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// A [1, width, 1] Float32 array, made again only when the width changes.
void prepareStep(std::shared_ptr<MLMultiArray>& step, int64_t width) {
    // Only shape index 1 varies, so a step of the same width is reused across frames and across
    // calls.
    if (!step || step->shape()[1] != width)
        step = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, width, 1}, MLMultiArrayDataType::Float32);
}

// The arrays a step needs, or the step's failure text when one is missing.
const MLMultiArray& output(const coreml::MLFeatureProvider& provider, const char* name, const char* failure) {
    // A missing feature and a non-array value both raise the step's own failure text.
    const auto value = provider.featureValue(name);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(failure);
    return *value->multiArrayValue();
}

// The step's next state, converted into `target` of the same element count.
void adoptState(const MLMultiArray& state, const char* name, MLMultiArray& target) {
    // Counts, not shapes, must match, because the data is flattened in logical order into the
    // Float32 target; a count mismatch would overrun or underfill it.
    if (state.count() != target.count() || !streaming::isReadableType(state.dataType()))
        streaming::throwUnexpectedOutput(name, state);
    coreml::copyLogicalElements(state, static_cast<float*>(target.dataPointer()));
}

}  // namespace

// token_length is fixed at 1, and both token arrays are bound once to slots 0 and 1 of the
// prediction and fused inputs. Per step, only the token value and slots 2 to 4 change.
NemotronChunkDecoder::NemotronChunkDecoder() : token_(newInt32Array({1, 1})), tokenLength_(newInt32Array({1})) {
    *static_cast<int32_t*>(tokenLength_->dataPointer()) = 1;
    for (auto* inputs : {&predictionInputs_, &fusedInputs_}) {
        inputs->set(0, token_);
        inputs->set(1, tokenLength_);
    }
}

// The pool holds three buffers, while at most two are excluded: the live state and the caller's
// original. Example: with pool {X, Y, Z}, live state X and caller's Y, it returns Z.
std::shared_ptr<MLMultiArray> NemotronChunkDecoder::freeBuffer(std::array<std::shared_ptr<MLMultiArray>, 3>& pool,
                                                               const MLMultiArray& like,
                                                               const std::shared_ptr<MLMultiArray>& a,
                                                               const std::shared_ptr<MLMultiArray>& b) {
    for (auto& buffer : pool) {
        if (buffer == a || buffer == b) continue;
        // Reallocated only for an empty slot or a shape change; otherwise the buffer is
        // overwritten in place, which never touches the live or original state.
        if (!buffer || buffer->shape() != like.shape())
            buffer = std::make_shared<MLMultiArray>(like.shape(), MLMultiArrayDataType::Float32);
        return buffer;
    }
    return nullptr;  // three buffers, two excluded: never reached
}

int64_t NemotronChunkDecoder::chosenToken(const MLMultiArray& logits) {
    // Empty or unreadable logits are rejected before any read.
    if (logits.count() < 1 || !streaming::isReadableType(logits.dataType()))
        streaming::throwUnexpectedOutput("logits", logits);
    const float* values;
    // Contiguous Float32 is scanned in place. Other types or layouts are first flattened into
    // logits_, which keeps its capacity from call to call.
    if (logits.dataType() == MLMultiArrayDataType::Float32 && logits.isContiguous()) {
        values = static_cast<const float*>(logits.dataPointer());
    } else {
        logits_.resize(static_cast<size_t>(logits.count()));
        coreml::copyLogicalElements(logits, logits_.data());
        values = logits_.data();
    }
    const size_t index = nemotron::findMaxIndex(values, static_cast<size_t>(logits.count()));
    // Token ids go back to the model through the Int32 token array, so an index beyond INT32_MAX
    // is refused.
    if (index > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        streaming::throwUnexpectedOutput("logits", logits);
    return static_cast<int64_t>(index);
}

NemotronChunkDecoder::Outcome NemotronChunkDecoder::decode(const Models& models, const MLMultiArray& encoded,
                                                           int64_t blankIdx, int32_t lastToken,
                                                           const std::shared_ptr<MLMultiArray>& hState,
                                                           const std::shared_ptr<MLMultiArray>& cState) {
    // The outcome starts as the given state, so zero frames or all-blank frames return that state
    // unchanged.
    Outcome outcome{{}, {}, lastToken, hState, cState};
    const int64_t frames = encoded.shape()[2];
    if (frames == 0) return outcome;
    // Width D comes from the encoder output. Fused slot 4 and joint slot 0 point at the same step
    // array, which is refilled for each frame.
    prepareStep(encoderStep_, encoded.shape()[1]);
    fusedInputs_.set(4, encoderStep_);
    jointInputs_.set(0, encoderStep_);
    // Whenever the fused model is present it is used, and decoder and joint are ignored.
    const bool fused = models.decoderJoint != nullptr;
    auto& inputs = fused ? fusedInputs_ : predictionInputs_;

    for (int64_t t = 0; t < frames; ++t) {
        nemotron::extractEncoderStep(encoded, t, *encoderStep_);
        // After the tenth non-blank token, decoding moves on to the next frame, keeping the state
        // from that token.
        for (int emitted = 0; emitted < maxSymbolsPerFrame; ++emitted) {
            *static_cast<int32_t*>(token_->dataPointer()) = outcome.lastToken;
            inputs.set(2, outcome.hState);
            inputs.set(3, outcome.cState);
            // These locals keep the providers alive, because logits, hOut and cOut point into
            // their arrays.
            std::shared_ptr<coreml::MLFeatureProvider> prediction;
            std::shared_ptr<coreml::MLFeatureProvider> joint;
            const MLMultiArray* logits;
            const MLMultiArray* hOut;
            const MLMultiArray* cOut;
            if (fused) {
                prediction = models.decoderJoint->prediction(inputs);
                const char* failure = "Fused decoder_joint failed";
                logits = &output(*prediction, "logits", failure);
                hOut = &output(*prediction, "h_out", failure);
                cOut = &output(*prediction, "c_out", failure);
            } else {
                prediction = models.decoder->prediction(inputs);
                const char* failure = "Decoder failed";
                const MLMultiArray& decoderOut = output(*prediction, "decoder_out", failure);
                hOut = &output(*prediction, "h_out", failure);
                cOut = &output(*prediction, "c_out", failure);
                // decoder_out must be [1, H, U] with U at least 1; only step 0 is sliced into
                // decoderStep_.
                if (!streaming::isRank3Batch1(decoderOut) || decoderOut.shape()[2] < 1)
                    streaming::throwUnexpectedOutput("decoder_out", decoderOut);
                prepareStep(decoderStep_, decoderOut.shape()[1]);
                jointInputs_.set(1, decoderStep_);
                nemotron::sliceDecoderOutput(decoderOut, *decoderStep_);
                joint = models.joint->prediction(jointInputs_);
                logits = &output(*joint, "logits", "Joint failed");
            }
            const int64_t token = chosenToken(*logits);
            if (token == blankIdx) break;  // the step's state is dropped
            outcome.tokenIds.push_back(token);
            outcome.tokenFrames.push_back(t);
            // The new state is copied into a free buffer, so neither the current state nor the
            // caller's original is overwritten.
            auto hidden = freeBuffer(hidden_, *outcome.hState, outcome.hState, hState);
            auto cell = freeBuffer(cell_, *outcome.cState, outcome.cState, cState);
            adoptState(*hOut, "h_out", *hidden);
            adoptState(*cOut, "c_out", *cell);
            outcome.hState = std::move(hidden);
            outcome.cState = std::move(cell);
            outcome.lastToken = static_cast<int32_t>(token);
        }
    }
    return outcome;
}

}  // namespace vokaline
