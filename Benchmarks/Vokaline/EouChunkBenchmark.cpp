// The end-of-utterance recognizer on the tests' scripted 160 ms models: one
// chunk through the recognizer beside the same predictions run bare (one
// streaming encoder run and a blank step on each of the two valid frames), so
// the difference is the recognizer's own work (mel, input copies, decoding
// bookkeeping); and ten seconds of audio through the chunk loop.
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/RnntStepInputs.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"

#include <cmath>
#include <filesystem>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
using coreml::MLMultiArray;
using Type = coreml::MLMultiArrayDataType;

// Scripted 160 ms model folder, fixed at build time.
const std::filesystem::path folder = std::filesystem::path(VOKALINE_STREAMING_MODELS_DIR) / "EOU" / "words" / "160ms";

// A mono float32 buffer at 16 kHz holding count samples of 0.1·sin(0.05·i); 1280 samples is 80 ms.
// The frame length has to be set so the buffer reports count valid frames.
platform::PCMBuffer audio(size_t count) {
    platform::PCMBuffer buffer = *platform::PCMBuffer::make({16000, 1, platform::SampleType::float32, false}, count);
    buffer.setFrameLength(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) buffer.floatChannelData(0)[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
    return buffer;
}

std::unique_ptr<StreamingEouAsrManager> loadedRecognizer() {
    // The callback returns an empty optional for every string.
    auto recognizer =
        std::make_unique<StreamingEouAsrManager>(coreml::MLModelConfiguration{}, StreamingChunkSize::ms160, 1280, false,
                                                 [](const std::string&) { return std::optional<std::string>(); });
    recognizer->loadModelsFrom(folder);
    return recognizer;
}

void eouChunk(benchmark::State& state) {
    auto recognizer = loadedRecognizer();
    // One block is buffered before timing, so each timed append plus processing starts with this
    // block already held.
    recognizer->appendAudio(audio(1280));
    const platform::PCMBuffer shift = audio(1280);
    for (auto _ : state) {
        // Each shift completes one chunk; the scripted encoder's table stays at its last row.
        recognizer->appendAudio(shift);
        recognizer->processBufferedAudio();
    }
}
BENCHMARK(eouChunk)->Unit(benchmark::kMicrosecond);

// Shorthand for a freshly allocated multi-array of the given shape and element type.
std::shared_ptr<MLMultiArray> array(std::vector<int64_t> shape, Type type) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

void eouChunkPredictionsBare(benchmark::State& state) {
    const auto encoder = coreml::MLModel::load(folder / "streaming_encoder.mlmodelc");
    const auto decoder = coreml::MLModel::load(folder / "decoder.mlmodelc");
    const auto joint = coreml::MLModel::load(folder / "joint_decision.mlmodelc");
    // The two scalars hold fixed values, 17 and 39. All the inputs are built once, outside the
    // loop, so only the predictions are timed.
    auto length = array({1}, Type::Int32);
    *static_cast<int32_t*>(length->dataPointer()) = 17;
    auto chunk = array({1}, Type::Int32);
    *static_cast<int32_t*>(chunk->dataPointer()) = 39;
    const coreml::MLDictionaryFeatureProvider encoderInputs(
        {{"audio_signal", array({1, 128, 17}, Type::Float32)},
         {"audio_length", length},
         {"pre_cache", array({1, 128, 16}, Type::Float32)},
         {"cache_last_channel", array({17, 1, 70, 512}, Type::Float32)},
         {"cache_last_time", array({17, 1, 512, 8}, Type::Float32)},
         {"cache_last_channel_len", chunk}});
    // The step inputs are sized but never updated between calls, so no decoding state advances.
    RnntStepInputs step;
    step.targets = array({1, 1}, Type::Int32);
    step.targetLength = array({1}, Type::Int32);
    step.hidden = array({1, 1, 640}, Type::Float32);
    step.cell = array({1, 1, 640}, Type::Float32);
    const ReusableJointInputProvider jointInputs(array({1, 512, 1}, Type::Float32), array({1, 640, 1}, Type::Float32));
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder->prediction(encoderInputs));
        // Two decoder and joint steps per encoder run, one for each valid frame, reusing the same
        // inputs.
        for (int frame = 0; frame < 2; ++frame) {
            benchmark::DoNotOptimize(decoder->prediction(step));
            benchmark::DoNotOptimize(joint->prediction(jointInputs));
        }
    }
}
BENCHMARK(eouChunkPredictionsBare)->Unit(benchmark::kMicrosecond);

void tenSecondsThroughTheLoop(benchmark::State& state) {
    auto recognizer = loadedRecognizer();
    const platform::PCMBuffer tenSeconds = audio(160000);
    for (auto _ : state) {
        // Resetting before each run makes every iteration process the same ten seconds from the
        // same state.
        recognizer->reset();
        recognizer->appendAudio(tenSeconds);
        recognizer->processBufferedAudio();
    }
    // The chunk count read after the last iteration.
    state.counters["chunks"] = static_cast<double>(recognizer->processedChunks());
}
BENCHMARK(tenSecondsThroughTheLoop)->Unit(benchmark::kMillisecond);

}  // namespace
