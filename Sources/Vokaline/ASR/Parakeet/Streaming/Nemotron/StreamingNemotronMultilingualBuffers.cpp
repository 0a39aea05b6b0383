// The recognizer's tensor copies around its models and the RMS gate's settings.
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/ShapeText.h"
#include "Vokaline/ASR/Parakeet/Streaming/Detail/StridedColumn.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkTensors.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronGateSettings.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"

#include <cstring>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// Every check in this file throws through here, so each message reads "routine: what" and names
// the copy that failed.
[[noreturn]] void failIn(const std::string& routine, const std::string& what) {
    throw ASRError::processingFailed(routine + ": " + what);
}

std::string typeText(const MLMultiArray& array) { return rawTypeText(static_cast<int32_t>(array.dataType())); }

// Checks the splice sizes before any array is read: melFeatures must be at least 1, and
// preEncodeCache must lie in [0, totalMelFrames]. For example, totalMelFrames 10 with
// preEncodeCache 12 throws.
void checkGeometry(const char* routine, int64_t totalMelFrames, int64_t melFeatures, int64_t preEncodeCache) {
    if (melFeatures < 1) failIn(routine, "melFeatures " + std::to_string(melFeatures) + " is below 1");
    if (preEncodeCache < 0) failIn(routine, "preEncodeCache " + std::to_string(preEncodeCache) + " is negative");
    if (preEncodeCache > totalMelFrames)
        failIn(routine, "preEncodeCache " + std::to_string(preEncodeCache) + " exceeds totalMelFrames " +
                            std::to_string(totalMelFrames));
}

// A mel [1, >= F, frames] of a readable type, at most `maxFrames` frames when given.
void checkMel(const char* routine, const char* name, const MLMultiArray& mel, int64_t melFeatures,
              std::optional<int64_t> maxFrames = std::nullopt) {
    if (!streaming::isRank3Batch1(mel))
        failIn(routine, std::string(name) + " " + streaming::shapeAndType(mel) + " is not a rank-3 batch-1 array");
    // Extra feature rows are allowed; only a shortfall below melFeatures fails.
    if (mel.shape()[1] < melFeatures)
        failIn(routine, std::string(name) + " " + bracketedShape(mel.shape()) + " has fewer than " +
                            std::to_string(melFeatures) + " rows");
    // The frame cap applies only when a caller passes maxFrames; the chunk mel itself is never
    // capped here.
    if (maxFrames && mel.shape()[2] > *maxFrames)
        failIn(routine, std::string(name) + " " + bracketedShape(mel.shape()) + " has more than " +
                            std::to_string(*maxFrames) + " frames");
}

// A [1, N, T]-shaped source (rank 3, batch 1, readable type) and a step index within T.
void checkStepSource(const char* routine, const char* name, const MLMultiArray& source, size_t timeAxis,
                     int64_t timeIndex) {
    if (!streaming::isRank3Batch1(source))
        failIn(routine, std::string(name) + " " + streaming::shapeAndType(source) + " is not a rank-3 batch-1 array");
    // A negative index or one at or past the length of the time axis is rejected before any copy
    // indexes the source.
    if (timeIndex < 0 || timeIndex >= source.shape()[timeAxis])
        failIn(routine,
               "step " + std::to_string(timeIndex) + " is outside " + name + " " + bracketedShape(source.shape()));
}

// Hands back the raw float pointer only after checking that the destination is contiguous Float32
// and has at least `needed` elements. A larger destination passes.
float* checkedDestination(const char* routine, MLMultiArray& destination, int64_t needed) {
    if (destination.dataType() != MLMultiArrayDataType::Float32 || !destination.isContiguous())
        failIn(routine, "destination " + streaming::shapeAndType(destination) + " is not contiguous Float32");
    if (destination.count() < needed)
        failIn(routine, "destination " + bracketedShape(destination.shape()) + " holds fewer than " +
                            std::to_string(needed) + " elements");
    return static_cast<float*>(destination.dataPointer());
}

}  // namespace

// Static forwarder, so the RMS gate's threshold comes from nemotron::vadRmsThreshold rather than
// from an instance's config.
float Manager::vadRmsThreshold() { return nemotron::vadRmsThreshold(); }

// Static forwarder for the number of hangover chunks, taken from the nemotron gate settings.
int64_t Manager::vadHangoverChunks() { return nemotron::vadHangoverChunks(); }

// Static and state-free: the cache and geometry are passed in, so it can run without a manager. A
// null melCache skips the cache check and is handed on to nemotron::prependMelCache as null. A
// non-null cache may hold at most totalMelFrames frames.
Manager::ArrayPointer Manager::prependMelCachePure(const MLMultiArray* melCache, const MLMultiArray& chunkMel,
                                                   int64_t totalMelFrames, int64_t melFeatures,
                                                   int64_t preEncodeCache) {
    constexpr const char* routine = "Mel splice";
    checkGeometry(routine, totalMelFrames, melFeatures, preEncodeCache);
    checkMel(routine, "chunk mel", chunkMel, melFeatures);
    if (melCache) checkMel(routine, "mel cache", *melCache, melFeatures, totalMelFrames);
    // A new array is zero-filled, so frames no cache or chunk reaches stay 0.
    return nemotron::prependMelCache(chunkMel, melCache, totalMelFrames, preEncodeCache, melFeatures);
}

// Instance form of the splice, using the manager's stored mel cache (possibly null) and its config
// geometry.
Manager::ArrayPointer Manager::prependMelCache(const MLMultiArray& chunkMel) const {
    return prependMelCachePure(melCache_.get(), chunkMel, config_.totalMelFrames, config_.melFeatures,
                               config_.preEncodeCache);
}

// Runs the same checks as the splice, except for the totalMelFrames bound, because only the chunk
// mel is read here.
Manager::ArrayPointer Manager::extractMelCachePure(const MLMultiArray& chunkMel, int64_t melFeatures,
                                                   int64_t preEncodeCache) {
    constexpr const char* routine = "Mel cache cut";
    if (melFeatures < 1) failIn(routine, "melFeatures " + std::to_string(melFeatures) + " is below 1");
    if (preEncodeCache < 0) failIn(routine, "preEncodeCache " + std::to_string(preEncodeCache) + " is negative");
    checkMel(routine, "chunk mel", chunkMel, melFeatures);
    return nemotron::extractMelCache(chunkMel, preEncodeCache, melFeatures);
}

// Instance form of the cut, taking its geometry from config_.
Manager::ArrayPointer Manager::extractMelCache(const MLMultiArray& chunkMel) const {
    return extractMelCachePure(chunkMel, config_.melFeatures, config_.preEncodeCache);
}

Manager::ArrayPointer Manager::createAudioArray(std::span<const float> samples) {
    return nemotron::createAudioArray(samples);
}

// Reuses the caller's audio and length buffers only when both exist, the audio buffer is rank 2,
// contiguous Float32, and its second dimension equals the sample count exactly, and the length
// buffer holds at least one element. For example, a [1, 2560] buffer with 2560 samples is
// overwritten in place, while 2000 samples get freshly allocated arrays.
Manager::ArrayPointer Manager::runPreprocessorPure(std::span<const float> samples, const coreml::MLModel& preprocessor,
                                                   const ArrayPointer& audioInputBuf, const ArrayPointer& audioLenBuf) {
    const auto count = static_cast<int64_t>(samples.size());
    ArrayPointer audio;
    ArrayPointer length;
    if (audioInputBuf && audioLenBuf && audioInputBuf->shape().size() == 2 && audioInputBuf->shape()[1] == count &&
        audioInputBuf->dataType() == MLMultiArrayDataType::Float32 && audioInputBuf->isContiguous() &&
        audioLenBuf->count() >= 1) {
        // The count > 0 guard keeps memcpy from being called with an empty span's data pointer,
        // which may be null.
        if (count > 0) std::memcpy(audioInputBuf->dataPointer(), samples.data(), samples.size_bytes());
        audioLenBuf->setValue(0, static_cast<double>(count));
        audio = audioInputBuf;
        length = audioLenBuf;
    } else {
        audio = createAudioArray(samples);
        // A fresh length is a one-element Int32 array holding the sample count.
        length = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::Int32);
        length->setValue(0, static_cast<double>(count));
    }
    // The preprocessor is fed the inputs named "audio" and "audio_length".
    const coreml::MLDictionaryFeatureProvider input(
        {{"audio", coreml::MLFeatureValue(audio)}, {"audio_length", coreml::MLFeatureValue(length)}});
    const auto output = preprocessor.prediction(input, coreml::MLPredictionOptions{});
    const auto mel = output->featureValue("mel");
    // A missing "mel" output returns nullptr instead of throwing, so callers must check the
    // result.
    return mel ? mel->multiArrayValue() : nullptr;
}

// encoded is [1, D, T] with time on axis 2. Column timeIndex, which holds D values, is written
// into the front of destination.
void Manager::fillEncoderStep(MLMultiArray& destination, const MLMultiArray& encoded, int64_t timeIndex) {
    constexpr const char* routine = "Encoder step";
    checkStepSource(routine, "encoded", encoded, 2, timeIndex);
    streaming::copyColumn(encoded, timeIndex, checkedDestination(routine, destination, encoded.shape()[1]));
}

// encoder_proj is [1, T, W] with time on axis 1. Row timeIndex, all W values, is copied into
// destination.
void Manager::fillEncoderProjStep(MLMultiArray& destination, const MLMultiArray& encoderProj, int64_t timeIndex) {
    constexpr const char* routine = "Encoder projection step";
    checkStepSource(routine, "encoder_proj", encoderProj, 1, timeIndex);
    const int64_t width = encoderProj.shape()[2];
    streaming::copyRowSegment(encoderProj, timeIndex, 0, width, checkedDestination(routine, destination, width));
}

// The source is checked before newFloat32Array is called, so a bad shape fails before anything is
// allocated. fillEncoderStep then checks it again and writes into the new [1, D, 1] array.
Manager::ArrayPointer Manager::extractEncoderStep(const MLMultiArray& encoded, int64_t timeIndex) {
    checkStepSource("Encoder step", "encoded", encoded, 2, timeIndex);
    auto step = newFloat32Array({1, encoded.shape()[1], 1});
    fillEncoderStep(*step, encoded, timeIndex);
    return step;
}

// Allocates a [1, 1, W] array for one projected frame and fills it the same way.
Manager::ArrayPointer Manager::extractEncoderProjStep(const MLMultiArray& encoderProj, int64_t timeIndex) {
    checkStepSource("Encoder projection step", "encoder_proj", encoderProj, 1, timeIndex);
    auto step = newFloat32Array({1, 1, encoderProj.shape()[2]});
    fillEncoderProjStep(*step, encoderProj, timeIndex);
    return step;
}

// Only step 0 of a [1, H, S] decoder output is kept, as a new [1, H, 1] Float32 array; any later
// steps are ignored.
Manager::ArrayPointer Manager::sliceDecoderOutput(const MLMultiArray& decoderOutput) {
    constexpr const char* routine = "Decoder output slice";
    if (!streaming::isRank3Batch1(decoderOutput) || decoderOutput.shape()[2] < 1)
        failIn(routine, "decoder output " + streaming::shapeAndType(decoderOutput) +
                            " is not a rank-3 batch-1 array with a step");
    auto step = newFloat32Array({1, decoderOutput.shape()[1], 1});
    streaming::copyColumn(decoderOutput, 0, static_cast<float*>(step->dataPointer()));
    return step;
}

// A contiguous Float32 array is scanned in place. Any other readable type is first converted into
// floats.
size_t Manager::findMaxIndex(const MLMultiArray& logits, std::vector<float>* scratch) {
    if (!streaming::isReadableType(logits.dataType()))
        throw ASRError::processingFailed("Unreadable logits of type " + typeText(logits));
    const auto count = static_cast<size_t>(logits.count());
    if (logits.dataType() == MLMultiArrayDataType::Float32 && logits.isContiguous())
        return nemotron::findMaxIndex(static_cast<const float*>(logits.dataPointer()), count);
    std::vector<float> local;
    // A caller-owned scratch vector is resized and reused across calls, which avoids a new
    // allocation for each step. Without one, a local vector is used.
    std::vector<float>& values = scratch ? *scratch : local;
    values.resize(count);
    coreml::copyLogicalElements(logits, values.data());
    return nemotron::findMaxIndex(values.data(), count);
}

}  // namespace vokaline
