/*
 * Greedy RNN-T decoding of streaming encoder output that stops at an end-of-utterance token.
 * decodeWithEOU walks the frames and copies each encoder column into a reused step array. runStep
 * loads the token and a state buffer into the step inputs, then runs either the fused model or the
 * prediction network followed by the joint network, and writes the new LSTM state into a spare
 * buffer. Three buffers per state rotate, so the committed state is never overwritten during a
 * call.
 */
#include "Vokaline/ASR/Parakeet/Streaming/EOU/RnntDecoder.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"
#include "Vokaline/ASR/Parakeet/Streaming/Detail/StridedColumn.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/RnntDecoderError.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// The error text names the unreadable output together with its shape and type.
[[noreturn]] void unsupported(const char* what, const MLMultiArray& array) {
    throw ASRError::processingFailed(std::string("RNNT decoder: unsupported ") + what + " " +
                                     streaming::shapeAndType(array));
}

const MLMultiArray& requiredArray(const coreml::MLFeatureProvider& output, const char* name) {
    const auto value = output.featureValue(name);
    // An absent output, or one that is not a multi-array, raises RnntDecoderError rather than a
    // processing error.
    if (!value || !value->multiArrayValue()) throw RnntDecoderError::missingOutput(name);
    return *value->multiArrayValue();
}

// Element 0 of "token_id", read through the strides as any numeric type.
int32_t tokenOf(const coreml::MLFeatureProvider& output) {
    const MLMultiArray& array = requiredArray(output, "token_id");
    // Element 0 is read as a double whatever the stored type; non-finite values and values outside
    // int32 are rejected before the cast.
    if (array.count() < 1 || !streaming::isReadableType(array.dataType())) unsupported("token_id", array);
    const double token = array.value(int64_t{0});
    if (!std::isfinite(token) || token < std::numeric_limits<int32_t>::min() ||
        token > std::numeric_limits<int32_t>::max())
        unsupported("token_id", array);
    return static_cast<int32_t>(token);
}

// The step's next state, copied into `target` ([1, 1, 640] Float32).
void readState(const coreml::MLFeatureProvider& output, const char* name, MLMultiArray& target) {
    const MLMultiArray& state = requiredArray(output, name);
    // The element count must match the target's 640 values exactly; copyLogicalElements converts
    // any layout and type into the target's contiguous floats.
    if (state.count() != target.count() || !streaming::isReadableType(state.dataType())) unsupported(name, state);
    coreml::copyLogicalElements(state, static_cast<float*>(target.dataPointer()));
}

}  // namespace

RnntDecoder::RnntDecoder(std::shared_ptr<coreml::MLModel> decoderModel, std::shared_ptr<coreml::MLModel> jointModel,
                         std::shared_ptr<coreml::MLModel> fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
    // The fused model is optional, but the other two are required even when the fused one is what
    // runs.
    if (!decoderModel_ || !jointModel_) throw std::invalid_argument("RnntDecoder needs a decoder and a joint model");
    // All three hidden and cell buffers are allocated up front as Float32 [1, 1, 640].
    for (auto* pool : {&hidden_, &cell_})
        for (auto& array : *pool) array = newFloat32Array({layers, 1, hiddenSize});
    stepInputs_.targets = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::Int32);
    // target_length is set to 1 only when there is no fused model. The inputs list only the fields
    // that are set, so the prediction network gets target_length and the fused model does not.
    if (!fusedModel_) {
        stepInputs_.targetLength = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
        *static_cast<int32_t*>(stepInputs_.targetLength->dataPointer()) = 1;
    }
}

RnntDecoder::~RnntDecoder() = default;

void RnntDecoder::resetState() {
    // Only the committed buffers are zeroed, because a call reads only the committed buffer or
    // buffers it wrote itself.
    hidden_[committed_]->fill(0);
    cell_[committed_]->fill(0);
    lastToken_ = blankId;
}

void RnntDecoder::prepareEncoderStep(int64_t width) {
    // The encoder step is reallocated only when the width D changes. The joint provider is rebuilt
    // around the new array once a decoder step exists.
    if (encoderStep_ && encoderStep_->shape()[1] == width) return;
    encoderStep_ = newFloat32Array({1, width, 1});
    // Only the fused model takes encoder_step among the step inputs; the reference path reaches
    // the joint through jointInputs_ instead.
    stepInputs_.encoderStep = fusedModel_ ? encoderStep_ : nullptr;
    if (decoderStep_) jointInputs_ = std::make_unique<ReusableJointInputProvider>(encoderStep_, decoderStep_);
}

void RnntDecoder::prepareDecoderStep(int64_t width) {
    // The same lazy rule applies to the prediction width H. The first reference step creates the
    // joint provider here.
    if (decoderStep_ && decoderStep_->shape()[1] == width) return;
    decoderStep_ = newFloat32Array({1, width, 1});
    jointInputs_ = std::make_unique<ReusableJointInputProvider>(encoderStep_, decoderStep_);
}

DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, int64_t skipFrames,
                                        std::optional<int64_t> validOutLen) {
    if (!streaming::isRank3Batch1(encoderOutput)) unsupported("encoder output", encoderOutput);
    const int64_t frames = encoderOutput.shape()[2];
    // validOutLen can cap the end frame but never extend it: with T 10, a validOutLen of 12 gives
    // 10 and a validOutLen of 6 gives 6.
    const int64_t end = !validOutLen || *validOutLen > frames ? frames : *validOutLen;
    DecodeResult result;
    if (skipFrames < 0) skipFrames = 0;
    // With nothing to decode, the call returns an empty result and leaves the state untouched.
    if (skipFrames >= end) return result;
    prepareEncoderStep(encoderOutput.shape()[1]);
    // The result's two lists are the call's only allocations.
    result.tokenIds.reserve(static_cast<size_t>((end - skipFrames) * maxSymbolsPerStep));
    result.tokenFrames.reserve(result.tokenIds.capacity());

    // The call works on its own state and commits it only when it returns.
    int working = committed_;
    int32_t token = lastToken_;
    const auto commit = [&] {
        committed_ = working;
        lastToken_ = token;
    };
    for (int64_t t = skipFrames; t < end; ++t) {
        streaming::copyColumn(encoderOutput, t, static_cast<float*>(encoderStep_->dataPointer()));
        for (int emitted = 0; emitted < maxSymbolsPerStep; ++emitted) {
            // A buffer that is neither committed nor working takes the step's state.
            int into = (working + 1) % 3;
            if (into == committed_) into = (into + 1) % 3;
            const int32_t next = runStep(token, working, into);
            // The end-of-utterance token commits the state the step started from, not the new
            // state in into, and is never added to the tokens.
            if (next == eouId) {
                result.eouDetected = true;
                commit();
                return result;
            }
            // A blank ends the frame and discards the step's new state; working and token stay as
            // they were, so blanks never advance the LSTM.
            if (next == blankId) break;
            result.tokenIds.push_back(next);
            result.tokenFrames.push_back(t);
            token = next;
            working = into;
        }
    }
    // An exception from any step skips the commit, leaving committed_ and lastToken_ as they were
    // before the call.
    commit();
    return result;
}

int32_t RnntDecoder::runStep(int32_t token, int from, int into) {
    *static_cast<int32_t*>(stepInputs_.targets->dataPointer()) = token;
    // The from buffers are swapped into the inputs by pointer; nothing is copied into them.
    stepInputs_.hidden = hidden_[from];
    stepInputs_.cell = cell_[from];
    return fusedModel_ ? runFusedStep(into) : runReferenceStep(into);
}

int32_t RnntDecoder::runReferenceStep(int into) {
    const auto prediction = decoderModel_->prediction(stepInputs_);
    const MLMultiArray& decoder = requiredArray(*prediction, "decoder");
    // The prediction output must be rank 3, batch 1, with at least one time step.
    if (!streaming::isRank3Batch1(decoder) || decoder.shape()[2] < 1) unsupported("prediction output", decoder);
    // Only the last time step of the prediction output feeds the joint network.
    prepareDecoderStep(decoder.shape()[1]);
    streaming::copyColumn(decoder, decoder.shape()[2] - 1, static_cast<float*>(decoderStep_->dataPointer()));
    const auto joint = jointModel_->prediction(*jointInputs_);
    // The token is read before the state copies, so a missing token_id fails before either into
    // buffer is written.
    const int32_t token = tokenOf(*joint);
    readState(*prediction, "h_out", *hidden_[into]);
    readState(*prediction, "c_out", *cell_[into]);
    return token;
}

int32_t RnntDecoder::runFusedStep(int into) {
    // One call yields both the token and the next state from the token, the states and
    // encoder_step.
    const auto output = fusedModel_->prediction(stepInputs_);
    const int32_t token = tokenOf(*output);
    readState(*output, "h_out", *hidden_[into]);
    readState(*output, "c_out", *cell_[into]);
    return token;
}

}  // namespace vokaline
