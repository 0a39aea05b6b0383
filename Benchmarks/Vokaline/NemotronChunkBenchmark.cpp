// The English Nemotron recognizer on the tests' scripted 1120 ms export: the
// arg-max over 1025 logits, and one chunk through the recognizer beside the
// same predictions run bare (preprocessor, encoder and one fused step a
// frame), so the difference is the recognizer's own work. A chunk runs with
// blank frames or with ten tokens on every frame; equal allocation counts for
// both show that a step allocates nothing. Allocations are counted through
// AllocationCounter.h.
#include "AllocationCounter.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkTensors.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
using coreml::MLMultiArray;
using Type = coreml::MLMultiArrayDataType;

const std::filesystem::path folder = std::filesystem::path(VOKALINE_STREAMING_MODELS_DIR) / "Nemotron" / "1120ms";
constexpr int64_t chunkSamples = 17920;
constexpr int64_t frames = 14;

// Logits spread over [-8, 8) by a fixed generator, one clear winner as a decoder step has.
std::vector<float> logits1025() {
    std::vector<float> logits(1025);
    uint32_t seed = 12345;
    for (float& logit : logits) {
        seed = seed * 1664525u + 1013904223u;
        logit = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 16.0f - 8.0f;
    }
    logits[517] = 20.0f;
    return logits;
}

void argMax1025(benchmark::State& state) {
    const std::vector<float> logits = logits1025();
    for (auto _ : state) benchmark::DoNotOptimize(nemotron::findMaxIndex(logits.data(), logits.size()));
}
BENCHMARK(argMax1025);

// The same rule one element at a time, for scale on a machine of unknown load.
void argMax1025ElementByElement(benchmark::State& state) {
    const std::vector<float> logits = logits1025();
    for (auto _ : state) {
        float maximum = -std::numeric_limits<float>::infinity();
        size_t index = 0;
        for (size_t i = 0; i < logits.size(); ++i)
            if (logits[i] > maximum) {
                maximum = logits[i];
                index = i;
            }
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(argMax1025ElementByElement);

// A chunk whose frames are blank, or each answer a token ten times (alternating so none is a repeat of the last).
platform::PCMBuffer chunk(bool tokens) {
    platform::PCMBuffer buffer =
        *platform::PCMBuffer::make({16000, 1, platform::SampleType::float32, false}, chunkSamples);
    buffer.setFrameLength(chunkSamples);
    float* samples = buffer.floatChannelData(0);
    std::fill(samples, samples + chunkSamples, 0.0f);
    for (int64_t t = 0; tokens && t < frames; ++t) samples[t * 1280] = samples[t * 1280 + 1] = t % 2 ? 11.0f : 10.0f;
    return buffer;
}

void nemotronChunk(benchmark::State& state) {
    const bool tokens = state.range(0) != 0;
    StreamingNemotronAsrManager recognizer;
    recognizer.loadModelsFrom(folder);
    const platform::PCMBuffer audio = chunk(tokens);
    recognizer.process(audio);  // warm-up: the step arrays are made
    int64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (recognizer.getTokenTimings().size() > 10000) recognizer.reset();
        const int64_t before = lorvane::benchmarks::allocationCount();
        state.ResumeTiming();
        recognizer.process(audio);
        allocations += lorvane::benchmarks::allocationCount() - before;
    }
    state.counters["allocations/chunk"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["steps/chunk"] = tokens ? static_cast<double>(frames * 10) : static_cast<double>(frames);
}
BENCHMARK(nemotronChunk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

std::shared_ptr<MLMultiArray> array(std::vector<int64_t> shape, Type type) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

void nemotronChunkPredictionsBare(benchmark::State& state) {
    const auto preprocessor = coreml::MLModel::load(folder / "preprocessor.mlmodelc");
    const auto encoder = coreml::MLModel::load(folder / "encoder" / "encoder_int8.mlmodelc");
    const auto decoderJoint = coreml::MLModel::load(folder / "decoder_joint.mlmodelc");
    auto samples = array({1, 17920}, Type::Float32);
    auto length = array({1}, Type::Int32);
    *static_cast<int32_t*>(length->dataPointer()) = chunkSamples;
    auto melLength = array({1}, Type::Int32);
    *static_cast<int32_t*>(melLength->dataPointer()) = 121;
    auto cacheLen = array({1}, Type::Int32);
    const coreml::MLDictionaryFeatureProvider preprocessorInputs({{"audio", samples}, {"audio_length", length}});
    const coreml::MLDictionaryFeatureProvider encoderInputs({{"mel", array({1, 128, 121}, Type::Float32)},
                                                             {"mel_length", melLength},
                                                             {"cache_channel", array({1, 2, 3, 4}, Type::Float32)},
                                                             {"cache_time", array({1, 2, 4, 2}, Type::Float32)},
                                                             {"cache_len", cacheLen}});
    auto token = array({1, 1}, Type::Int32);
    *static_cast<int32_t*>(token->dataPointer()) = 1024;
    auto tokenLength = array({1}, Type::Int32);
    *static_cast<int32_t*>(tokenLength->dataPointer()) = 1;
    const coreml::MLDictionaryFeatureProvider stepInputs({{"token", token},
                                                          {"token_length", tokenLength},
                                                          {"h_in", array({2, 1, 640}, Type::Float32)},
                                                          {"c_in", array({2, 1, 640}, Type::Float32)},
                                                          {"encoder", array({1, 128, 1}, Type::Float32)}});
    const int64_t steps = state.range(0) != 0 ? frames * 10 : frames;
    for (auto _ : state) {
        benchmark::DoNotOptimize(preprocessor->prediction(preprocessorInputs));
        benchmark::DoNotOptimize(encoder->prediction(encoderInputs));
        for (int64_t step = 0; step < steps; ++step) benchmark::DoNotOptimize(decoderJoint->prediction(stepInputs));
    }
}
BENCHMARK(nemotronChunkPredictionsBare)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
