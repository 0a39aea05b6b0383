/*
 * Runs the Kokoro stage chain for one request: albert, postAlbert, alignment, prosody, noise,
 * vocoder and tail, in that order. Each stage's named outputs become the next stages' named
 * inputs. Helpers validate the inputs, fetch each output as an MLMultiArray, copy it into a new
 * array of the element type the next model takes, and turn the predicted durations into whole
 * frame counts under the frame cap. A Chain object looks up each stage's model just before calling
 * it, times the call and checks for cancellation after it. The store overload only adapts the
 * store into a lookup and a largest vocabulary id.
 */
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Vokaline/Shared/Cancellation.h"
#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneConstants.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace vokaline {

namespace {

using coreml::MLFeatureProvider;
using coreml::MLMultiArray;
using ArrayPtr = std::shared_ptr<MLMultiArray>;
using Inputs = std::map<std::string, coreml::MLFeatureValue>;
using Stage = KokoroAneStage;
// The element count required of each style vector. It is also the width of the {1, 128} arrays
// built from those vectors.
constexpr std::size_t styleLength = 128;

void checkStyle(std::span<const float> style, const std::string& name) {
    if (style.size() != styleLength)
        throw KokoroAneError::invalidVoicePack(name + " must be length 128, got " + std::to_string(style.size()));
}

// The length rule always applies. The per-id range test is skipped when no largest id is known.
void checkIds(std::span<const std::int32_t> ids, std::optional<std::int32_t> largestId) {
    if (ids.empty() || ids.size() > static_cast<std::size_t>(KokoroAneConstants::maxInputTokens))
        throw KokoroAneError::inputProcessingFailed("input_ids must hold 1 to 512 ids, got " +
                                                    std::to_string(ids.size()));
    if (!largestId) return;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] < 0 || ids[i] > *largestId)
            throw KokoroAneError::inputProcessingFailed("input_ids[" + std::to_string(i) +
                                                        "] = " + std::to_string(ids[i]) + " is outside 0..." +
                                                        std::to_string(*largestId));
    }
}

// A missing key and a value that is not a multi-array both throw unexpectedOutputShape, naming the
// stage and the key.
ArrayPtr outputArray(const MLFeatureProvider& outputs, const std::string& key, Stage stage) {
    const auto value = outputs.featureValue(key);
    if (!value || !value->multiArrayValue())
        throw KokoroAneError::unexpectedOutputShape(kokoro_ane_stage::rawValue(stage), "MLMultiArray for '" + key + "'",
                                                    "nil");
    return value->multiArrayValue();
}

// The output is copied into a new float16 array of the same shape, which is what the next model is
// given.
ArrayPtr rebuild16(const MLFeatureProvider& outputs, const std::string& key, Stage stage) {
    const auto array = outputArray(outputs, key, stage);
    return KokoroAneArrays::float16Array(array->shape(), *array);
}

ArrayPtr rebuild32(const MLFeatureProvider& outputs, const std::string& key, Stage stage) {
    const auto array = outputArray(outputs, key, stage);
    return KokoroAneArrays::float32Array(array->shape(), *array);
}

// The rounded durations and their sum, refused past the frame cap.
std::vector<std::int32_t> frameDurations(const MLMultiArray& duration, std::int64_t& frames) {
    // A non-finite value throws predictionFailed attributed to postAlbert, since that stage
    // produced the durations. The sum is kept in 64 bits and compared with the cap only after all
    // values are added. Example: 0.4, 2.5 and 3.49 round to 1 (raised from 0), 3 and 3, so frames
    // is 7.
    const std::vector<float> values = KokoroAneArrays::readFloats(duration);
    std::vector<std::int32_t> rounded;
    rounded.reserve(values.size());
    frames = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i]))
            throw KokoroAneError::predictionFailed(kokoro_ane_stage::rawValue(Stage::postAlbert),
                                                   std::make_exception_ptr(std::runtime_error(
                                                       "duration[" + std::to_string(i) + "] is not a finite number")));
        rounded.push_back(KokoroAneSynthesizer::roundedDuration(values[i]));
        frames += rounded.back();
    }
    if (frames > KokoroAneConstants::maxAcousticFrames)
        throw KokoroAneError::acousticFramesExceedCap(frames, KokoroAneConstants::maxAcousticFrames);
    return rounded;
}

// Runs the stages' models one at a time, timing each call.
class Chain {
public:
    // Holds references to the caller's lookup and stop token, so a Chain must not outlive the
    // synthesize call that made it.
    Chain(const KokoroAneSynthesizer::StageLookup& lookup, const std::stop_token& stop)
        : lookup_(lookup), stop_(stop) {}

    // Cancellation errors pass through unwrapped; any other failure of the prediction becomes
    // predictionFailed for the stage, with the original exception attached. `timing` is written
    // only when the call succeeds, and it covers the prediction alone.
    std::shared_ptr<MLFeatureProvider> run(Stage stage, Inputs inputs, double& timing) const {
        const auto model = lookup_(stage);
        if (!model) throw KokoroAneError::modelNotLoaded(std::string(kokoro_ane_stage::bundleName(stage)));
        const coreml::MLDictionaryFeatureProvider provider(std::move(inputs));
        std::shared_ptr<MLFeatureProvider> outputs;
        const auto start = std::chrono::steady_clock::now();
        try {
            outputs = model->prediction(provider);
        } catch (const platform::CancellationError&) {
            throw;
        } catch (...) {
            throw KokoroAneError::predictionFailed(kokoro_ane_stage::rawValue(stage), std::current_exception());
        }
        timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        throwIfCancelled(stop_);
        return outputs;
    }

private:
    const KokoroAneSynthesizer::StageLookup& lookup_;
    const std::stop_token& stop_;
};

// A store with no vocabulary yields no largest id, which turns the id range test off. Any other
// error from vocabulary() propagates. An empty map also yields none; otherwise value_or seeds the
// maximum with the first id it sees.
std::optional<std::int32_t> largestVocabularyId(const KokoroAneModelStore& store) {
    std::shared_ptr<const KokoroAneVocab> vocabulary;
    try {
        vocabulary = store.vocabulary();
    } catch (const KokoroAneError& error) {
        if (error.kind() != KokoroAneError::Kind::modelNotLoaded) throw;
        return std::nullopt;
    }
    std::optional<std::int32_t> largest;
    for (const auto& [character, id] : vocabulary->map()) largest = std::max(largest.value_or(id), id);
    return largest;
}

}  // namespace

// std::round rounds halves away from zero, so 2.5 gives 3 and -3.7 gives -4, which is then raised
// to 1. NaN gives 1. An infinite value is clamped to the int32 range before the cast, so the cast
// never overflows.
std::int32_t KokoroAneSynthesizer::roundedDuration(double duration) {
    double rounded = std::round(duration);
    if (std::isnan(rounded)) return 1;
    rounded = std::clamp(rounded, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                         static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return std::max<std::int32_t>(1, static_cast<std::int32_t>(rounded));
}

KokoroAneSynthesisResult KokoroAneSynthesizer::synthesize(std::span<const std::int32_t> inputIds,
                                                          std::span<const float> styleS,
                                                          std::span<const float> styleTimbre, float speed,
                                                          KokoroAneModelStore& store, std::stop_token stop) {
    // Converts the store's modelNotLoaded into null, so the Chain raises its own modelNotLoaded
    // with the bundle name. Other store errors propagate. If cleanup runs mid-synthesis, a later
    // stage fails this way.
    const StageLookup lookup = [&store](Stage stage) -> std::shared_ptr<coreml::MLModel> {
        try {
            return store.model(stage);
        } catch (const KokoroAneError& error) {
            if (error.kind() != KokoroAneError::Kind::modelNotLoaded) throw;
            return nullptr;
        }
    };
    return synthesize(inputIds, styleS, styleTimbre, speed, lookup, largestVocabularyId(store), std::move(stop));
}

KokoroAneSynthesisResult KokoroAneSynthesizer::synthesize(std::span<const std::int32_t> inputIds,
                                                          std::span<const float> styleS,
                                                          std::span<const float> styleTimbre, float speed,
                                                          const StageLookup& lookup,
                                                          std::optional<std::int32_t> largestId, std::stop_token stop) {
    using KokoroAneArrays::float16Array;
    using KokoroAneArrays::float32Array;
    using KokoroAneArrays::int32Array;

    // All input checks run before any array is built or model called.
    checkStyle(styleS, "style_s");
    checkStyle(styleTimbre, "style_timbre");
    checkIds(inputIds, largestId);
    throwIfCancelled(stop);

    const auto tokens = static_cast<std::int64_t>(inputIds.size());
    const ArrayPtr ids = int32Array({1, tokens}, inputIds);
    // The attention mask is all ones, one per token, because every given id is real input.
    const ArrayPtr mask = int32Array({1, tokens}, std::vector<std::int32_t>(inputIds.size(), 1));
    // The style vector goes to two stages as float16. The timbre vector is built twice: float32
    // for the noise stage and float16 for the vocoder.
    const ArrayPtr style16 = float16Array({1, 128}, styleS);
    const ArrayPtr timbre32 = float32Array({1, 128}, styleTimbre);
    const ArrayPtr timbre16 = float16Array({1, 128}, styleTimbre);
    const ArrayPtr speed16 = float16Array({1}, std::span<const float>(&speed, 1));

    KokoroAneStageTimings timings;
    const Chain chain(lookup, stop);

    const auto albert = chain.run(Stage::albert, {{"input_ids", ids}, {"attention_mask", mask}}, timings.albert);
    const ArrayPtr bertDur = rebuild16(*albert, "bert_dur", Stage::albert);
    throwIfCancelled(stop);

    const auto postAlbert = chain.run(
        Stage::postAlbert,
        {{"bert_dur", bertDur}, {"input_ids", ids}, {"style_s", style16}, {"speed", speed16}, {"attention_mask", mask}},
        timings.postAlbert);
    std::int64_t frames = 0;
    const std::vector<std::int32_t> durations =
        frameDurations(*outputArray(*postAlbert, "duration", Stage::postAlbert), frames);
    const ArrayPtr predDur = int32Array({1, static_cast<std::int64_t>(durations.size())}, durations);
    const ArrayPtr d = rebuild16(*postAlbert, "d", Stage::postAlbert);
    const ArrayPtr tEn = rebuild16(*postAlbert, "t_en", Stage::postAlbert);
    throwIfCancelled(stop);

    const auto alignment =
        chain.run(Stage::alignment, {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings.alignment);
    const ArrayPtr en = rebuild16(*alignment, "en", Stage::alignment);
    const ArrayPtr asr = rebuild16(*alignment, "asr", Stage::alignment);
    throwIfCancelled(stop);

    const auto prosody = chain.run(Stage::prosody, {{"en", en}, {"style_s", style16}}, timings.prosody);
    // F0 and N are fetched as returned and converted afterwards: F0 to float32 for the noise
    // stage, then both to float16 for the vocoder.
    const ArrayPtr f0 = outputArray(*prosody, "F0", Stage::prosody);
    const ArrayPtr n = outputArray(*prosody, "N", Stage::prosody);
    throwIfCancelled(stop);
    const ArrayPtr f0Curve32 = float32Array(f0->shape(), *f0);

    const auto noise = chain.run(Stage::noise, {{"F0_curve", f0Curve32}, {"style_timbre", timbre32}}, timings.noise);
    throwIfCancelled(stop);
    const ArrayPtr f0Curve16 = float16Array(f0->shape(), *f0);
    const ArrayPtr n16 = float16Array(n->shape(), *n);
    const ArrayPtr source0 = rebuild16(*noise, "x_source_0", Stage::noise);
    const ArrayPtr source1 = rebuild16(*noise, "x_source_1", Stage::noise);

    const auto vocoder = chain.run(Stage::vocoder,
                                   {{"asr", asr},
                                    {"F0_curve", f0Curve16},
                                    {"N_pred", n16},
                                    {"x_source_0", source0},
                                    {"x_source_1", source1},
                                    {"style_timbre", timbre16}},
                                   timings.vocoder);
    throwIfCancelled(stop);
    // Unlike the other hand-offs, x_pre is rebuilt as float32 for the tail stage.
    const ArrayPtr xPre = rebuild32(*vocoder, "x_pre", Stage::vocoder);

    const auto tail = chain.run(Stage::tail, {{"x_pre", xPre}}, timings.tail);
    KokoroAneSynthesisResult result;
    // The tail's audio output is read as floats without further processing. Chain.run has already
    // checked for cancellation after this last call.
    result.samples = KokoroAneArrays::readFloats(*outputArray(*tail, "audio", Stage::tail));
    result.sampleRate = KokoroAneConstants::sampleRate;
    result.encoderTokens = tokens;
    result.acousticFrames = frames;
    result.timings = timings;
    return result;
}

}  // namespace vokaline
