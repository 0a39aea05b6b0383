// RNN-T greedy search of the multilingual recognizer: the frame loop, its four
// decode paths as one step, the drain of a frame for speculative decoding,
// and token emission with its timing and language.
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/ShapeText.h"
#include "Vokaline/ASR/Parakeet/Streaming/Detail/StridedColumn.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronFrames.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronStepInputs.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;

// B3+B1: fused prediction and joint network fed the projected frame; B2: the
// same with the arg-max inside, fed the encoder frame; B1: fused, fed the
// encoder frame; bare: the prediction network, then the joint network.
enum class Manager::DecodePath : uint8_t { projected, argmax, merged, bare };

// One decode step's chosen token and the prediction network's new h/c. emitToken adopts the state
// only for a non-blank token; on blank the state is dropped.
struct Manager::StepResult {
    int64_t token = 0;
    ArrayPointer h;
    ArrayPointer c;
};

namespace {

// Caps the non-blank tokens per frame, so a model that never predicts blank cannot keep the loop
// on one frame forever. The drain's cap is one lower.
constexpr int maxSymbolsPerFrame = 10;
constexpr int maxDrainedSymbols = 9;

[[noreturn]] void failDecoding(const char* message) { throw ASRError::processingFailed(message); }

// The loop's and the drain's failure texts of one model call.
struct FailureTexts {
    const char* loop;
    const char* drain;
    // Picks the drain message when the step runs inside drainFrame, otherwise the frame loop's
    // message.
    const char* of(bool drain) const { return drain ? this->drain : loop; }
};
constexpr FailureTexts projectedTexts{"B3+B1 fused decoder_joint_noencproj failed", "Drain B3+B1 failed"};
constexpr FailureTexts argmaxTexts{"Triple-fused decoder_joint_argmax failed", "Drain B2 failed"};
constexpr FailureTexts mergedTexts{"Fused decoder_joint failed", "Drain B1 failed"};
constexpr FailureTexts decoderTexts{"Decoder failed", "Drain decoder failed"};
constexpr FailureTexts jointTexts{"Joint failed", "Drain joint failed"};

// Element 0 of "token_id" by its declared type: an integer value within 32 bits, else none.
std::optional<int64_t> tokenIdValue(const MLMultiArray& tokenId) {
    // Example: 3.0 gives 3. Values such as 3.5, NaN, or anything beyond int32, like 2^31, give
    // none, and runDecodeStep turns that into a failure.
    if (tokenId.count() < 1 || !streaming::isReadableType(tokenId.dataType())) return std::nullopt;
    const double value = tokenId.value(0);
    if (!std::isfinite(value) || value != std::trunc(value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int64_t>(value);
}

// A contiguous Float32 buffer of shape [1, d1, d2].
bool hasShape(const Manager::ArrayPointer& buffer, int64_t d1, int64_t d2) {
    // Used to decide whether a preallocated step buffer can be filled in place. A null buffer
    // never qualifies.
    if (!buffer || buffer->dataType() != MLMultiArrayDataType::Float32 || !buffer->isContiguous()) return false;
    const auto& shape = buffer->shape();
    return shape.size() == 3 && shape[0] == 1 && shape[1] == d1 && shape[2] == d2;
}

}  // namespace

// Validates the encoder outputs once per chunk and records whether the shared step buffers match,
// so prepareFrame can fill them rather than allocate. encoded's time length is not compared with
// numFrames here; fillEncoderStep rejects an out-of-range frame later.
Manager::ChunkFrames Manager::checkChunkFrames(const MLMultiArray& encoded, const MLMultiArray* encoderProj,
                                               int64_t numFrames) const {
    if (!streaming::isRank3Batch1(encoded))
        throw ASRError::processingFailed("Encoder output encoded has shape " + bracketedShape(encoded.shape()) +
                                         ", expected [1, D, T]");
    ChunkFrames chunk;
    chunk.encoded = &encoded;
    chunk.encoderProj = encoderProj;
    chunk.numFrames = numFrames;
    chunk.encoderStepFits = hasShape(encoderStepBuf_, encoded.shape()[1], 1);
    if (encoderProj) {
        const bool shaped = streaming::isRank3Batch1(*encoderProj);
        if (!shaped || encoderProj->shape()[1] < numFrames)
            throw ASRError::processingFailed(
                "Encoder output encoder_proj has " +
                (shaped ? std::to_string(encoderProj->shape()[1]) : bracketedShape(encoderProj->shape())) +
                " frames, fewer than the " + std::to_string(numFrames) + " of encoded");
        // The projection buffer is reused only when the projection width equals
        // nemotron::projectionWidth and the buffer is exactly [1, 1, projectionWidth].
        chunk.projectionStepFits = encoderProj->shape()[2] == nemotron::projectionWidth &&
                                   hasShape(encoderProjStepBuf_, 1, nemotron::projectionWidth);
    }
    return chunk;
}

Manager::FrameSteps Manager::prepareFrame(const ChunkFrames& chunk, int64_t frame) {
    FrameSteps steps;
    // When a shared buffer is filled, every frame's FrameSteps points at the same array, so a step
    // is overwritten by the next frame's prepareFrame.
    if (chunk.encoderStepFits) {
        fillEncoderStep(*encoderStepBuf_, *chunk.encoded, frame);
        steps.encoderStep = encoderStepBuf_;
    } else {
        steps.encoderStep = extractEncoderStep(*chunk.encoded, frame);
    }
    // A projection step is built only when both encoder_proj and the projected model exist.
    // Otherwise it stays null, which keeps both path choosers off DecodePath::projected.
    if (chunk.encoderProj && decoderJointNoEncProj_) {
        if (chunk.projectionStepFits) {
            fillEncoderProjStep(*encoderProjStepBuf_, *chunk.encoderProj, frame);
            steps.projectionStep = encoderProjStepBuf_;
        } else {
            steps.projectionStep = extractEncoderProjStep(*chunk.encoderProj, frame);
        }
    }
    return steps;
}

// The priority order is projected, then argmax, then merged, then bare. The choice depends only on
// loaded models and on steps, so it is the same for every symbol of a frame. Having none of these
// throws.
Manager::DecodePath Manager::chooseLoopPath(const FrameSteps& steps) const {
    if (decoderJointNoEncProj_ && steps.projectionStep) return DecodePath::projected;
    if (decoderJointArgmax_) return DecodePath::argmax;
    if (decoderJoint_) return DecodePath::merged;
    if (decoder_ && joint_) return DecodePath::bare;
    failDecoding("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
}

// Uses the same order as the loop, but falls back to bare without checking for models.
// runDecodeStep then throws the drain message if the passed decoder or joint_ is missing.
Manager::DecodePath Manager::chooseDrainPath(const FrameSteps& steps) const {
    if (decoderJointNoEncProj_ && steps.projectionStep) return DecodePath::projected;
    if (decoderJointArgmax_) return DecodePath::argmax;
    if (decoderJoint_) return DecodePath::merged;
    return DecodePath::bare;
}

Manager::TokenInputs Manager::tokenInputs(int32_t token, bool reuseBuffers) {
    TokenInputs inputs;
    // The shared token buffer is overwritten with this token. A reused length buffer is passed as
    // it stands, with no write. Only a fresh one is set to 1.
    if (reuseBuffers && tokenInputBuf_) {
        tokenInputBuf_->setValue(0, token);
        inputs.token = tokenInputBuf_;
    } else {
        inputs.token = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::Int32);
        inputs.token->setValue(0, token);
    }
    if (reuseBuffers && tokenLenBuf_) {
        inputs.length = tokenLenBuf_;
    } else {
        inputs.length = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
        inputs.length->setValue(0, 1);
    }
    return inputs;
}

// Every path sends the current token, its length and h_in/c_in taken from state. The bare path
// uses the bareDecoder argument rather than decoder_, while the joint is always joint_.
Manager::StepResult Manager::runDecodeStep(DecodePath path, const FrameSteps& steps, const DecodeState& state,
                                           bool reuseBuffers, bool drain, const ModelPointer& bareDecoder) {
    const TokenInputs token = tokenInputs(state.currentToken, reuseBuffers);
    nemotron::StepInputs inputs;
    inputs.add("token", token.token)
        .add("token_length", token.length)
        .add("h_in", state.currentH)
        .add("c_in", state.currentC);
    const coreml::MLPredictionOptions defaults;
    // Returns a reference to either the stored options or the local defaults, so the result is
    // valid only during this call.
    const auto optionsOr = [&](const std::optional<coreml::MLPredictionOptions>& stored) -> const auto& {
        return stored ? *stored : defaults;
    };

    StepResult result;
    if (path == DecodePath::bare) {
        if (!bareDecoder) failDecoding(decoderTexts.of(drain));
        // The drain runs both networks with fresh options.
        const auto decoded = bareDecoder->prediction(inputs, drain ? defaults : optionsOr(decoderPredictionOptions_));
        const auto decoderOut = multiArrayOutput(*decoded, "decoder_out");
        result.h = multiArrayOutput(*decoded, "h_out");
        result.c = multiArrayOutput(*decoded, "c_out");
        if (!decoderOut || !result.h || !result.c) failDecoding(decoderTexts.of(drain));
        const ModelPointer joint = joint_;
        if (!joint) failDecoding(jointTexts.of(drain));
        nemotron::StepInputs jointInputs;
        // The joint gets the encoder step and step 0 of decoder_out, reshaped to [1, H, 1].
        jointInputs.add("encoder", steps.encoderStep).add("decoder", sliceDecoderOutput(*decoderOut));
        const auto joined = joint->prediction(jointInputs, drain ? defaults : optionsOr(jointPredictionOptions_));
        const auto logits = multiArrayOutput(*joined, "logits");
        if (!logits || !streaming::isReadableType(logits->dataType())) failDecoding(jointTexts.of(drain));
        // logitScratch_ is shared by every step, so the conversion buffer grows once and is
        // reused.
        result.token = static_cast<int64_t>(findMaxIndex(*logits, &logitScratch_));
        return result;
    }

    const coreml::MLModel* model = nullptr;
    const coreml::MLPredictionOptions* options = nullptr;
    // mergedTexts is the default that covers the merged case. The bare case already returned
    // above.
    FailureTexts texts = mergedTexts;
    switch (path) {
        case DecodePath::projected:
            inputs.add("encoder_proj", steps.projectionStep);
            model = decoderJointNoEncProj_.get();
            options = &optionsOr(decoderJointNoEncProjPredictionOptions_);
            texts = projectedTexts;
            break;
        case DecodePath::argmax:
            inputs.add("encoder", steps.encoderStep);
            model = decoderJointArgmax_.get();
            options = &optionsOr(decoderJointArgmaxPredictionOptions_);
            texts = argmaxTexts;
            break;
        case DecodePath::merged:
        // Bare never reaches this switch, since it returned above. It shares the merged case so
        // every enumerator is handled.
        case DecodePath::bare:
            inputs.add("encoder", steps.encoderStep);
            model = decoderJoint_.get();
            options = &optionsOr(decoderJointPredictionOptions_);
            break;
    }
    if (!model) failDecoding(texts.of(drain));
    const auto output = model->prediction(inputs, *options);
    // The argmax model reports its chosen token as "token_id"; the other fused models return
    // "logits" to scan.
    const auto source = multiArrayOutput(*output, path == DecodePath::argmax ? "token_id" : "logits");
    result.h = multiArrayOutput(*output, "h_out");
    result.c = multiArrayOutput(*output, "c_out");
    if (!source || !result.h || !result.c) failDecoding(texts.of(drain));
    if (path == DecodePath::argmax) {
        const auto token = tokenIdValue(*source);
        if (!token) failDecoding(texts.of(drain));
        result.token = *token;
    } else {
        if (!streaming::isReadableType(source->dataType())) failDecoding(texts.of(drain));
        result.token = static_cast<int64_t>(findMaxIndex(*source, &logitScratch_));
    }
    return result;
}

// For each frame, up to maxSymbolsPerFrame steps run. A blank ends the frame, and each non-blank
// token becomes the next step's input along with its h/c. Example: steps giving 5, 9, then blank
// emit two tokens, and the blank step's state is discarded.
void Manager::decodeFramesGreedy(const ChunkFrames& chunk, DecodeState& state) {
    for (int64_t frame = 0; frame < chunk.numFrames; ++frame) {
        const FrameSteps steps = prepareFrame(chunk, frame);
        // The environment is read once per frame. When the variable is set, each step gets fresh
        // token arrays instead of the shared ones.
        const bool reuseBuffers = std::getenv("VOKALINE_DISABLE_TOKEN_PREALLOC") == nullptr;
        for (int symbols = 0; symbols < maxSymbolsPerFrame; ++symbols) {
            const DecodePath path = chooseLoopPath(steps);
            StepResult step = runDecodeStep(path, steps, state, reuseBuffers, false, decoder_);
            if (step.token == config_.blankIdx) break;
            emitToken(step.token, frame, std::move(step.h), std::move(step.c), state);
        }
    }
}

// Drains extra symbols from one frame. It always reuses the token buffers, stops at blank or after
// maxDrainedSymbols, and emits each symbol exactly as the main loop does.
void Manager::drainFrame(const FrameSteps& steps, int64_t frame, const ModelPointer& decoder, DecodeState& state) {
    for (int drained = 0; drained < maxDrainedSymbols; ++drained) {
        StepResult step = runDecodeStep(chooseDrainPath(steps), steps, state, true, true, decoder);
        if (step.token == config_.blankIdx) return;
        emitToken(step.token, frame, std::move(step.h), std::move(step.c), state);
    }
}

// The token is recorded in the chunk's new tokens and in the running id list, timed, and then
// becomes the current token along with its h/c. Only a language-tag id goes on to language
// detection.
void Manager::emitToken(int64_t token, int64_t frame, ArrayPointer h, ArrayPointer c, DecodeState& state) {
    state.newTokens.push_back(token);
    accumulatedTokenIds_.push_back(token);
    appendTokenTiming(token, frame);
    state.currentToken = static_cast<int32_t>(token);
    state.currentH = std::move(h);
    state.currentC = std::move(c);
    if (!config_.langTagTokenIds.contains(token)) return;
    auto piece = tokenizerPiece(token);
    if (!piece) return;
    if (piece->size() >= 2 && piece->front() == '<' && piece->back() == '>')
        *piece = piece->substr(1, piece->size() - 2);
    // Only the first detected language is kept; later tags do not replace it.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = std::move(*piece);
}

void Manager::appendTokenTiming(int64_t token, int64_t frameInChunk) {
    // Language tags get no timing entry, though they still appear in accumulatedTokenIds_.
    if (config_.langTagTokenIds.contains(token)) return;
    // The start time comes from the absolute frame, which is the chunk's base plus the frame in
    // the chunk. Example: base 40 and frame 3 give 43 × encoderFrameSeconds. The end time is one
    // frame later.
    const double start = static_cast<double>(absoluteFrameBase_ + frameInChunk) * nemotron::encoderFrameSeconds;
    TokenTiming timing;
    // The text is empty when there is no tokenizer or when rawToken has nothing for this id.
    timing.token = tokenizer_ ? tokenizer_->rawToken(token).value_or("") : "";
    timing.tokenId = static_cast<int>(token);
    timing.startTime = start;
    timing.endTime = start + nemotron::encoderFrameSeconds;
    timing.confidence = 1.0f;
    accumulatedTokenTimings_.push_back(std::move(timing));
}

// A detected language is preferred over the text and comes back wrapped in angle brackets. Empty
// text with no language gives none.
std::optional<std::string> Manager::tokenizerPiece(int64_t id) const {
    if (!tokenizer_) return std::nullopt;
    const auto decoded = tokenizer_->decode({id});
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (!decoded.text.empty()) return decoded.text;
    return std::nullopt;
}

}  // namespace vokaline
