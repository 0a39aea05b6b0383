/*
 * Greedy transducer decoding. For each encoder frame, the joint network is asked for one token
 * after another until it gives the blank or maxSymbolsPerFrame is reached. Each non-blank token is
 * fed through the prediction network to get the next decoder output and h/c states. decode works
 * on local copies of the token and states and writes them back only after the last frame, so an
 * exception partway leaves the carried state unchanged. targets_, targetLength_ and encoderStep_
 * are overwritten in place before each prediction.
 */
#include "Vokaline/ASR/Parakeet/Unified/UnifiedRnntDecoder.h"

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Detail/StridedColumn.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedFeatureProviders.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"

#include <limits>

namespace vokaline {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

[[noreturn]] void invalidInput(const std::string& problem) {
    throw ASRError::processingFailed("Unified decoder: invalid input (" + problem + ")");
}

}  // namespace

// These are one prediction step's outputs: the decoder vector, and the h and c that result from
// consuming the step's token.
struct UnifiedRnntDecoder::DecoderStep {
    std::shared_ptr<MLMultiArray> output;  // "decoder", fed to the joint network as it is
    std::shared_ptr<MLMultiArray> h;
    std::shared_ptr<MLMultiArray> c;
};

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<coreml::MLModel> decoderModel,
                                       std::shared_ptr<coreml::MLModel> jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)), jointDecisionModel_(std::move(jointDecisionModel)), config_(config) {
    // lastToken_ and the value written into targets_ are int32, so a blank id outside that range
    // could not be carried.
    if (config_.blankIdx < std::numeric_limits<int32_t>::min() ||
        config_.blankIdx > std::numeric_limits<int32_t>::max())
        throw ASRError::processingFailed("Invalid UnifiedConfig: blankIdx = " + std::to_string(config_.blankIdx));
    // Built once: targets_ is overwritten with each step's token, and targetLength_ always holds
    // 1.
    targets_ = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::Int32);
    targetLength_ = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
    *static_cast<int32_t*>(targetLength_->dataPointer()) = 1;
    reset();
}

UnifiedRnntDecoder::~UnifiedRnntDecoder() = default;

// This makes a new Float32 array shaped [decoderLayers, 1, decoderHidden] on every call, so reset
// never writes into an array already returned by hState() or cState().
std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::zeroState() const {
    return std::make_shared<MLMultiArray>(std::vector<int64_t>{config_.decoderLayers, 1, config_.decoderHidden},
                                          MLMultiArrayDataType::Float32);
}

// Both arrays are made before either member is assigned, so an allocation that throws leaves the
// old pair intact.
void UnifiedRnntDecoder::reset() {
    auto h = zeroState();
    auto c = zeroState();
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<int32_t>(config_.blankIdx);
}

// The token is written into the shared targets_ array, and then one prediction runs on the given h
// and c; a missing output of the three throws.
UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(int32_t token, const std::shared_ptr<MLMultiArray>& h,
                                                               const std::shared_ptr<MLMultiArray>& c) {
    *static_cast<int32_t*>(targets_->dataPointer()) = token;
    const UnifiedDecoderFeatureProvider inputs(targets_, targetLength_, h, c);
    const auto result = decoderModel_->prediction(inputs);
    DecoderStep step{multiArrayOutput(*result, "decoder"), multiArrayOutput(*result, "h_out"),
                     multiArrayOutput(*result, "c_out")};
    if (!step.output || !step.h || !step.c) throw ASRError::processingFailed("Unified decoder failed");
    return step;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoded, FrameRange frameRange,
                                                                     int64_t globalFrameOffset) {
    if (!streaming::isRank3Batch1(encoded)) invalidInput("encoder output " + streaming::shapeAndType(encoded));
    const int64_t width = encoded.shape()[1];
    const int64_t frames = encoded.shape()[2];
    if (frameRange.lower < 0 || frameRange.upper > frames || frameRange.lower > frameRange.upper)
        invalidInput("frame range [" + std::to_string(frameRange.lower) + ", " + std::to_string(frameRange.upper) +
                     ") outside [0, " + std::to_string(frames) + "]");
    // This is reallocated only when the encoder width D changes between calls.
    if (!encoderStep_ || encoderStep_->shape()[1] != width)
        encoderStep_ = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, width, 1}, MLMultiArrayDataType::Float32);
    float* encoderFrame = static_cast<float*>(encoderStep_->dataPointer());

    // These are copies, so the members change only once every frame has been decoded.
    int32_t token = lastToken_;
    std::shared_ptr<MLMultiArray> hIn = hState_;
    std::shared_ptr<MLMultiArray> cIn = cState_;
    // The stored state comes from before lastToken_ was consumed, so this step gives the decoder
    // output for the first joint call and the state that follows it.
    DecoderStep step = runDecoder(token, hIn, cIn);
    std::vector<Emission> emissions;
    for (int64_t t = frameRange.lower; t < frameRange.upper; ++t) {
        streaming::copyColumn(encoded, t, encoderFrame);
        // The cap moves on to the next frame without a blank and keeps the current step. For
        // example, with a cap of 5 and no blank, one frame gives 5 emissions.
        for (int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
            const UnifiedJointDecisionFeatureProvider jointInputs(encoderStep_, step.output);
            const auto decision = jointDecisionModel_->prediction(jointInputs);
            const auto tokenId = multiArrayOutput(*decision, "token_id");
            if (!tokenId || tokenId->count() < 1)
                throw ASRError::processingFailed("Unified joint decision missing token_id");
            const double chosenValue = tokenId->value(int64_t{0});
            // The negated comparison also rejects NaN, because every comparison with NaN is false.
            if (!(chosenValue >= std::numeric_limits<int32_t>::min() &&
                  chosenValue <= std::numeric_limits<int32_t>::max()))
                throw ASRError::processingFailed("Unified joint decision gave token_id " + std::to_string(chosenValue));
            const auto chosen = static_cast<int32_t>(chosenValue);
            // A blank ends the frame with no prediction step, so the token and states stay as they
            // were.
            if (chosen == config_.blankIdx) break;
            const auto probability = multiArrayOutput(*decision, "token_prob");
            // A missing or empty token_prob is recorded as 0.
            const float prob =
                probability && probability->count() > 0 ? static_cast<float>(probability->value(int64_t{0})) : 0.0f;
            emissions.push_back({chosen, t + globalFrameOffset, prob});
            // hIn and cIn become the state from before `chosen` is consumed, which keeps the rule
            // that the stored state and lastToken_ rebuild `step` on the next call.
            hIn = step.h;
            cIn = step.c;
            step = runDecoder(chosen, step.h, step.c);
            token = chosen;
        }
    }
    lastToken_ = token;
    hState_ = std::move(hIn);
    cState_ = std::move(cIn);
    return emissions;
}

}  // namespace vokaline
