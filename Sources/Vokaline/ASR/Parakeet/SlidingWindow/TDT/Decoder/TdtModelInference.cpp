/*
 * Runs one joint-network step and turns model outputs into plain C++ values. runJointPrepared
 * copies an encoder frame into the caller's step buffer, binds three one-element output backings
 * through setOutputBackings, predicts, and reads token, probability and duration, plus the top-K
 * pair when asked. normalizeDecoderProjection rewrites the prediction network's output into the
 * [1, decoderWidth, 1] decoder step that the joint input provider wraps. Output backings live in
 * the shared predictionOptions, so each prediction must bind its own backings just before it runs.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/ShapeText.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/StridedCopy.h"
#include "Vokaline/Shared/ANEMemoryUtils.h"
#include "Vokaline/Shared/ASRConstants.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// Hidden size of the prediction network; both accepted projection layouts and the prepared step
// are checked against it.
constexpr int64_t decoderWidth = ASRConstants::decoderHiddenSize;

// A required joint output: a missing name or a non-array value throws instead of giving an empty
// result, unlike extractArray.
std::shared_ptr<MLMultiArray> jointOutput(const coreml::MLFeatureProvider& output, const char* name) {
    auto value = output.featureValue(name);
    if (!value || !value->multiArrayValue())
        throw ASRError::processingFailed(std::string("Joint decision output missing ") + name);
    return value->multiArrayValue();
}

// An optional output as a vector: a missing or non-array feature gives nullopt, while an array of
// the wrong element type throws. Element int is read from stored int32_t, any other element type
// from float.
template <class Element>
std::optional<std::vector<Element>> extractArray(const coreml::MLFeatureProvider& provider, const std::string& key,
                                                 MLMultiArrayDataType expected, const char* expectedName) {
    const auto value = provider.featureValue(key);
    if (!value || !value->multiArrayValue()) return std::nullopt;
    const auto& array = *value->multiArrayValue();
    if (array.dataType() != expected)
        throw ASRError::processingFailed(std::string("Expected ") + expectedName + " for " + key + ", got " +
                                         rawTypeText(static_cast<int32_t>(array.dataType())));
    using Stored = std::conditional_t<std::is_same_v<Element, int>, int32_t, float>;
    const auto* data = static_cast<const Stored*>(array.dataPointer());
    // In contiguous storage, logical order equals memory order, so one range copy of count()
    // elements is enough.
    if (array.isContiguous()) return std::vector<Element>(data, data + array.count());
    // A padded or strided output is read by logical index.
    std::vector<Element> elements(static_cast<size_t>(array.count()));
    // storageOffset maps each logical index to its place in memory, so the result comes out packed
    // whatever the layout.
    for (int64_t i = 0; i < array.count(); ++i) elements[static_cast<size_t>(i)] = data[array.storageOffset(i)];
    return elements;
}

}  // namespace

// Reuses the existing map entries when the name set is unchanged. Consecutive calls of one kind
// keep the map. Switching between the joint's three names and the prediction network's two
// rebuilds it.
void TdtModelInference::setOutputBackings(
    std::initializer_list<std::pair<const char*, std::shared_ptr<MLMultiArray>>> backings) {
    auto& current = predictionOptions.outputBackings;
    bool sameNames = current.size() == backings.size();
    // The names match only when the sizes agree and every new name is already a key; e.g. {h_out,
    // c_out} after {token_id, token_prob, duration} fails on size alone.
    for (const auto& [name, array] : backings) sameNames = sameNames && current.count(name) == 1;
    // Clearing first leaves the map holding exactly the new names, with nothing left over from the
    // other model.
    if (!sameNames) current.clear();
    for (const auto& [name, array] : backings) {
        if (sameNames)
            current.find(name)->second = array;
        else
            current.emplace(name, array);
    }
}

// preparedDecoderStep must already hold the current decoder projection; only the encoder frame is
// written here, and inputProvider must wrap the arrays the model is meant to read.
TdtJointDecision TdtModelInference::runJointPrepared(
    const EncoderFrameView& encoderFrames, int64_t timeIndex, const MLMultiArray& preparedDecoderStep,
    const coreml::MLModel& model, const MLMultiArray& encoderStep, float* encoderDestPtr, int64_t encoderDestStride,
    const coreml::MLFeatureProvider& inputProvider, const std::shared_ptr<MLMultiArray>& tokenIdBacking,
    const std::shared_ptr<MLMultiArray>& tokenProbBacking, const std::shared_ptr<MLMultiArray>& durationBacking,
    bool needsTopK) {
    // Writes frame timeIndex with the given element stride; the decoding call passes encoderStep's
    // data and axis-1 stride, so the provider sees the new frame.
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
    // Prefetching comes after the frame copy, so it covers this step's values.
    prefetchToNeuralEngine(encoderStep);
    prefetchToNeuralEngine(preparedDecoderStep);
    // Rebound on every step because each prediction-network run replaces the shared backings with
    // h_out and c_out.
    setOutputBackings({{"token_id", tokenIdBacking}, {"token_prob", tokenProbBacking}, {"duration", durationBacking}});
    const auto output = model.prediction(inputProvider, predictionOptions);

    const auto token = jointOutput(*output, "token_id");
    const auto probability = jointOutput(*output, "token_prob");
    const auto duration = jointOutput(*output, "duration");
    // Each output must hold exactly one element; a larger output is rejected rather than read at
    // element 0.
    if (token->count() != 1 || probability->count() != 1 || duration->count() != 1)
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");

    TdtJointDecision decision;
    // The token and duration are read as int32, the probability as float, from the first element.
    decision.token = *static_cast<const int32_t*>(token->dataPointer());
    decision.probability = *static_cast<const float*>(probability->dataPointer());
    decision.durationBin = *static_cast<const int32_t*>(duration->dataPointer());
    // The top-K outputs stay optional even when requested: if both are absent, the fields are left
    // empty; one without the other, or unequal lengths, throws.
    if (needsTopK) {
        auto ids = extractInt32Array(*output, "top_k_ids");
        auto logits = extractFloat32Array(*output, "top_k_logits");
        if (ids.has_value() != logits.has_value())
            throw ASRError::processingFailed(
                "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        if (ids && ids->size() != logits->size())
            throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) +
                                             " vs " + std::to_string(logits->size()));
        decision.topKIds = std::move(ids);
        decision.topKLogits = std::move(logits);
    }
    return decision;
}

// Accepts a Float32 [1, 1, W] or [1, W, 1] array, where W is decoderWidth. E.g. [1, 1, 640] picks
// hidden axis 2 and time axis 1, while [1, 640, 1] picks hidden axis 1 and time axis 2. The W
// values are then copied from the source's hidden-axis stride to the target's axis-1 stride.
std::shared_ptr<MLMultiArray> TdtModelInference::normalizeDecoderProjection(
    const MLMultiArray& projection, const std::shared_ptr<MLMultiArray>& destination) {
    const auto& shape = projection.shape();
    if (shape.size() != 3)
        throw ASRError::processingFailed("Invalid decoder projection rank: " + bracketedShape(shape));
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.dataType() != MLMultiArrayDataType::Float32)
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         rawTypeText(static_cast<int32_t>(projection.dataType())));
    size_t hiddenAxis, timeAxis;
    // Axis 2 is tested first, so [1, W, W] counts as hidden on axis 2 and then fails the time-axis
    // check.
    if (shape[2] == decoderWidth) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == decoderWidth) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + bracketedShape(shape));
    }
    if (shape[timeAxis] != 1)
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + bracketedShape(shape));

    // A supplied destination is written in place and must already be Float32 [1, W, 1]; without
    // one, a new aligned array is allocated.
    std::shared_ptr<MLMultiArray> target = destination;
    if (target) {
        if (target->dataType() != MLMultiArrayDataType::Float32 ||
            target->shape() != std::vector<int64_t>{1, decoderWidth, 1})
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + joinedShape(target->shape()));
    } else {
        target = ANEMemoryUtils::createAlignedArray({1, decoderWidth, 1}, MLMultiArrayDataType::Float32, true);
    }
    const int64_t sourceStride = projection.strides()[hiddenAxis];
    const int64_t destinationStride = target->strides()[1];
    // Both strides must fit in int32 before the copy; the destination is checked first.
    if (!fitsInt32(destinationStride))
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    if (!fitsInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    const auto* source = static_cast<const float*>(projection.dataPointer());
    auto* out = static_cast<float*>(target->dataPointer());
    stridedCopy(decoderWidth, source, sourceStride, out, destinationStride);
    return target;
}

// Typed entry points over extractArray: Int32 features become vector<int>, Float32 features
// vector<float>.
std::optional<std::vector<int>> TdtModelInference::extractInt32Array(const coreml::MLFeatureProvider& provider,
                                                                     const std::string& key) {
    return extractArray<int>(provider, key, MLMultiArrayDataType::Int32, "Int32");
}

std::optional<std::vector<float>> TdtModelInference::extractFloat32Array(const coreml::MLFeatureProvider& provider,
                                                                         const std::string& key) {
    return extractArray<float>(provider, key, MLMultiArrayDataType::Float32, "Float32");
}

}  // namespace vokaline
