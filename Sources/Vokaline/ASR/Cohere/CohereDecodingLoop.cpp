/*
 * Runs greedy step-by-step decoding with a compiled decoder whose per-layer key and value caches
 * are inputs and come back as outputs at each step. One DecoderInputs object exposes the loop's
 * arrays by feature name. Each step writes the token and position, opens the next self-attention
 * position, predicts and copies the logits to float32. It then applies the repetition and n-gram
 * penalties against the tokens fed so far, takes the arg max and swaps the returned caches in. The
 * ten prompt tokens are fed first, and decoding stops at the end-of-sequence token or the step
 * limit.
 */
#include "Platform/CoreML/MLModel.h"
#include "Platform/ONNX/Float16.h"
#include "Vokaline/ASR/Cohere/CohereAsrError.h"
#include "Vokaline/ASR/Cohere/CoherePipeline.h"

#include <algorithm>
#include <array>
#include <map>

namespace vokaline {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
namespace config = CohereAsrConfig;

// Written into mask elements to close positions; the v2 self mask opens a position by writing 0.
constexpr float masked = -10000.0f;
constexpr int layers = config::numDecoderLayers;

// The feature names of one layer's caches, made once.
struct CacheNames {
    std::array<std::string, layers> keys, values, keyOutputs, valueOutputs;
    // Gives "k_cache_0" to "k_cache_7", the matching "v_cache_" names, and each of them with
    // "_out" for the outputs.
    CacheNames() {
        for (int i = 0; i < layers; ++i) {
            keys[i] = "k_cache_" + std::to_string(i);
            values[i] = "v_cache_" + std::to_string(i);
            keyOutputs[i] = keys[i] + "_out";
            valueOutputs[i] = values[i] + "_out";
        }
    }
};

const CacheNames& cacheNames() {
    static const CacheNames names;
    return names;
}

// Sets logical elements [begin, end) of a contiguous array of our own to one
// value, through its storage.
void fillRange(MLMultiArray& array, int64_t begin, int64_t end, float value) {
    if (begin >= end) return;
    // Writes straight into the storage as a contiguous run of the element type, so `end` must not
    // pass the element count. Float16 gets the half-precision bits of `value`, and Int32 gets its
    // truncation.
    void* data = array.dataPointer();
    switch (array.dataType()) {
        case MLMultiArrayDataType::Float16:
            std::fill(static_cast<uint16_t*>(data) + begin, static_cast<uint16_t*>(data) + end,
                      onnxgraph::floatToHalf(value));
            break;
        case MLMultiArrayDataType::Float32:
            std::fill(static_cast<float*>(data) + begin, static_cast<float*>(data) + end, value);
            break;
        case MLMultiArrayDataType::Double:
            std::fill(static_cast<double*>(data) + begin, static_cast<double*>(data) + end, value);
            break;
        case MLMultiArrayDataType::Int32:
            std::fill(static_cast<int32_t*>(data) + begin, static_cast<int32_t*>(data) + end,
                      static_cast<int32_t>(value));
            break;
    }
}

std::shared_ptr<MLMultiArray> scalarInt32() {
    return std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::Int32);
}

void setInt32(MLMultiArray& array, int32_t value) { *static_cast<int32_t*>(array.dataPointer()) = value; }

// The decoder's inputs over the loop's own arrays, read anew at every step,
// so one provider serves the whole loop.
class DecoderInputs : public coreml::MLFeatureProvider {
public:
    DecoderInputs() {
        const CacheNames& names = cacheNames();
        // Maps each name to the address of a member pointer rather than to an array. Assigning a
        // new array to a member, as the loop does with the caches each step, then reaches the next
        // featureValue call without touching the map.
        slots_ = {{"input_id", &inputId},
                  {"position_id", &positionId},
                  {"encoder_hidden_states", &encoderHidden},
                  {"cross_attention_mask", &crossMask},
                  {"attention_mask", &selfMask}};
        for (int i = 0; i < layers; ++i) {
            slots_.emplace(names.keys[i], &keys[i]);
            slots_.emplace(names.values[i], &values[i]);
        }
    }
    // Copying is deleted because a copy's map would point at the original's members.
    DecoderInputs(const DecoderInputs&) = delete;
    DecoderInputs& operator=(const DecoderInputs&) = delete;

    std::set<std::string> featureNames() const override {
        std::set<std::string> names;
        for (const auto& slot : slots_) names.insert(slot.first);
        return names;
    }
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override {
        const auto found = slots_.find(name);
        if (found == slots_.end() || !*found->second) return std::nullopt;
        return coreml::MLFeatureValue(*found->second);
    }

    std::shared_ptr<MLMultiArray> inputId, positionId, encoderHidden, crossMask, selfMask;
    std::array<std::shared_ptr<MLMultiArray>, layers> keys, values;

private:
    std::map<std::string, std::shared_ptr<MLMultiArray>*, std::less<>> slots_;
};

// The output array that replaces `current`, which must match it in shape and type.
std::shared_ptr<MLMultiArray> updatedCache(const coreml::MLFeatureProvider& output, const std::string& name,
                                           const MLMultiArray& current, int layer) {
    // A missing output, or one whose shape or data type differs from the current cache, throws
    // decodingFailed naming the layer, so the next step gets caches shaped like the ones they
    // replace.
    const auto value = output.featureValue(name);
    std::shared_ptr<MLMultiArray> array = value ? value->multiArrayValue() : nullptr;
    if (!array) throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(layer));
    if (array->shape() != current.shape() || array->dataType() != current.dataType())
        throw CohereAsrError::decodingFailed("Updated cache for layer " + std::to_string(layer) +
                                             " has an unexpected shape or type");
    return array;
}

}  // namespace

MLMultiArrayDataType CoherePipeline::cacheDataType(const coreml::MLModelDescription& decoder) {
    // The first layer's key cache decides the type of every cache and both masks; Float16 is
    // assumed when the model does not describe it as a constrained multi-array.
    const auto found = decoder.inputDescriptionsByName.find("k_cache_0");
    if (found == decoder.inputDescriptionsByName.end() || found->second.type != coreml::MLFeatureType::MultiArray ||
        !found->second.multiArrayConstraint)
        return MLMultiArrayDataType::Float16;
    return found->second.multiArrayConstraint->dataType;
}

std::shared_ptr<MLMultiArray> CoherePipeline::buildCrossAttentionMask(int encoderSeqLen, int encoderValid,
                                                                      MLMultiArrayDataType dataType) {
    // Closes elements from `encoderValid` to the end and leaves the ones before it as created: 438
    // frames with 300 valid close elements 300 to 437. A negative valid count closes all of them,
    // and a count at or past the length closes none.
    const int64_t length = std::max(encoderSeqLen, 0);
    auto mask = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, length}, dataType);
    fillRange(*mask, std::clamp<int64_t>(encoderValid, 0, length), length, masked);
    return mask;
}

std::shared_ptr<MLMultiArray> CoherePipeline::buildSelfAttentionMask(int step, bool useStatic,
                                                                     MLMultiArrayDataType dataType) {
    // The v2 mask always has 108 elements, with those after `step` closed, so step 0 leaves only
    // element 0 open. The v1 mask has step + 1 elements, and nothing is written into it.
    const int64_t length = useStatic ? config::maxSeqLen : std::max(step, 0) + 1;
    auto mask = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, length}, dataType);
    if (useStatic) fillRange(*mask, std::clamp<int64_t>(int64_t{step} + 1, 0, length), length, masked);
    return mask;
}

std::vector<int32_t> CoherePipeline::decodeCacheExternal(const std::shared_ptr<MLMultiArray>& encoderHidden,
                                                         int encoderValid, config::Language language, int maxNewTokens,
                                                         float repetitionPenalty, int noRepeatNgram,
                                                         const coreml::MLModel& decoder, bool useStaticSelfMask) {
    const auto prompt = config::promptSequence(language);
    const int promptLength = static_cast<int>(prompt.size());
    // In 64 bits: any count of new tokens past the limit gives the limit.
    const int steps = static_cast<int>(std::min<int64_t>(int64_t{promptLength} + maxNewTokens, config::maxSeqLen));
    std::vector<int32_t> generated;
    if (steps <= 0) return generated;

    const MLMultiArrayDataType dataType = cacheDataType(decoder.modelDescription());
    // The shape is batch, heads, positions, head width: {1, 8, 108, 128}, with one key array and
    // one value array per layer.
    const std::vector<int64_t> cacheShape{1, config::numDecoderHeads, config::maxSeqLen, config::headDim};
    DecoderInputs inputs;
    for (int i = 0; i < layers; ++i) {
        inputs.keys[i] = std::make_shared<MLMultiArray>(cacheShape, dataType);
        inputs.values[i] = std::make_shared<MLMultiArray>(cacheShape, dataType);
    }
    inputs.encoderHidden = encoderHidden;
    // The encoder's sequence length is dimension 1 of its hidden states; at() throws when there
    // are fewer than two dimensions.
    inputs.crossMask = buildCrossAttentionMask(static_cast<int>(encoderHidden->shape().at(1)), encoderValid, dataType);
    if (useStaticSelfMask) inputs.selfMask = buildSelfAttentionMask(0, true, dataType);
    inputs.inputId = scalarInt32();
    inputs.positionId = scalarInt32();

    const CacheNames& names = cacheNames();
    std::vector<int32_t> history;
    history.reserve(config::maxSeqLen);
    generated.reserve(config::maxSeqLen);
    std::vector<float> logits;
    for (int t = 0; t < steps; ++t) {
        // From t = promptLength on, `generated` is never empty, because the step before either
        // pushed a token or returned.
        const int32_t token = t < promptLength ? prompt[t] : generated.back();
        setInt32(*inputs.inputId, token);
        setInt32(*inputs.positionId, t);
        // v1 rebuilds its mask at each step, while v2 opens position t in its one mask and leaves
        // later positions closed.
        if (!useStaticSelfMask)
            inputs.selfMask = buildSelfAttentionMask(t, false, dataType);
        else if (t > 0)
            fillRange(*inputs.selfMask, t, t + 1, 0.0f);

        const auto output = decoder.prediction(inputs);
        const auto logitsValue = output->featureValue("logits");
        const std::shared_ptr<MLMultiArray> logitsArray = logitsValue ? logitsValue->multiArrayValue() : nullptr;
        if (!logitsArray) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        if (logitsArray->count() < 1) throw CohereAsrError::decodingFailed("Decoder output has no logits");
        copyLogitsFloat32(*logitsArray, logits);
        // The penalties see the tokens fed at earlier steps, prompt included; this step's token
        // joins `history` only afterwards.
        applyRepetitionPenalty(logits, history, repetitionPenalty);
        applyNoRepeatNgram(logits, history, noRepeatNgram);
        history.push_back(token);
        const auto choice = argMax(logits);
        if (!choice) throw CohereAsrError::decodingFailed("Decoder output has only NaN logits");

        // The choice made at the last prompt step is the first generated token; end-of-sequence
        // ends decoding and is never returned.
        if (t >= promptLength - 1) {
            if (*choice == config::SpecialTokens::eosToken) return generated;
            generated.push_back(*choice);
        }
        // Both of a layer's outputs are checked before either one replaces its input; the next
        // prediction reads the replacements through the provider's slots.
        for (int i = 0; i < layers; ++i) {
            auto key = updatedCache(*output, names.keyOutputs[i], *inputs.keys[i], i);
            auto value = updatedCache(*output, names.valueOutputs[i], *inputs.values[i], i);
            inputs.keys[i] = std::move(key);
            inputs.values[i] = std::move(value);
        }
        if (t + 1 == steps) return generated;
    }
    return generated;
}

}  // namespace vokaline
