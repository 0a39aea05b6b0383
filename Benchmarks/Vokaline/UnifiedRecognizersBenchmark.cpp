// The unified recognizers on the tests' scripted model set (tone encoders over
// the scripted prediction and joint networks).
//
// Streaming (2080 ms): 1 and 10 minutes of tones fed in 20 ms pieces, each
// followed by processBufferedAudio(), then finish(); the time should grow
// linearly with the audio. Counters: the windows, joint steps per encoder
// frame (each frame is decoded once: one blank step per frame plus one step
// per token), the largest retained buffer against one window plus a chunk, and
// the share of the time the windows' features take (the same features timed
// alone).
//
// Offline: one 15 s window through transcribe() beside the features of that
// window alone and the same predictions run bare (the encoder once, the
// prediction network once plus once per token, the joint network once per
// frame plus once per token); the window's own work is the first minus the
// bare predictions. Heap allocations per window are counted through
// AllocationCounter.h.
#include "AllocationCounter.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/CoreML/MLModel.h"
#include "ScriptedModelSupport.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedAsrManager.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedFeatureProviders.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedMelExtractor.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
using coreml::MLMultiArray;
using Type = coreml::MLMultiArrayDataType;

const std::filesystem::path repository = std::filesystem::path(VOKALINE_STREAMING_MODELS_DIR) / "UnifiedRepository";
constexpr int64_t offlineWindow = 239360;  // 187 encoder frames
constexpr int64_t piece = 320;             // 20 ms

platform::PCMBuffer bufferOf(std::span<const float> samples) {
    auto buffer = *platform::PCMBuffer::make(platform::AudioFormat::monoFloat(16000), samples.size());
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    buffer.setFrameLength(static_cast<uint32_t>(samples.size()));
    return buffer;
}

void unifiedStreaming(benchmark::State& state) {
    const std::vector<float> audio = benchmarks::toneAudio(static_cast<size_t>(state.range(0)) * 60);
    std::vector<platform::PCMBuffer> pieces;
    for (size_t at = 0; at < audio.size(); at += piece)
        pieces.push_back(bufferOf(std::span(audio).subspan(at, std::min<size_t>(piece, audio.size() - at))));
    StreamingUnifiedAsrManager recognizer;
    recognizer.loadModelsFrom(repository);
    const auto models = recognizer.loadedModels();
    size_t largest = 0;
    size_t tokens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        recognizer.reset();
        models.encoder->resetPredictionCount();
        models.jointDecision->resetPredictionCount();
        state.ResumeTiming();
        for (const auto& buffer : pieces) {
            recognizer.appendAudio(buffer);
            recognizer.processBufferedAudio();
            largest = std::max(largest, recognizer.retainedSampleCount());
        }
        benchmark::DoNotOptimize(recognizer.finish());
        tokens = recognizer.consumeTokenTimings().size();
    }
    const auto frames = static_cast<double>(recognizer.windower().decodedFrames);
    const auto windows = static_cast<int64_t>(models.encoder->predictionCount());
    state.counters["windows"] = static_cast<double>(windows);
    state.counters["joint steps/frame"] = static_cast<double>(models.jointDecision->predictionCount()) / frames;
    state.counters["blank+token steps/frame"] = (frames + static_cast<double>(tokens)) / frames;
    state.counters["largest retained/bound"] =
        static_cast<double>(largest) /
        static_cast<double>(recognizer.config().windowSamples() + recognizer.config().chunkSamples());

    // The features of as many full windows, timed alone.
    UnifiedMelExtractor extractor(128, recognizer.config().windowSamples());
    const std::vector<float> window(audio.begin(), audio.begin() + recognizer.config().windowSamples());
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < windows; ++i)
        benchmark::DoNotOptimize(extractor.features(window, static_cast<int64_t>(window.size())).mel->dataPointer());
    const double features = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["features s"] = features;
}
BENCHMARK(unifiedStreaming)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(2);

// One offline window of tones (or of silence), its text and its allocations.
void unifiedOfflineWindow(benchmark::State& state) {
    const bool tones = state.range(0) != 0;
    std::vector<float> audio = benchmarks::toneAudio(15);
    audio.resize(offlineWindow);
    if (!tones) std::fill(audio.begin(), audio.end(), 0.0f);
    UnifiedAsrManager recognizer;
    recognizer.loadModelsFrom(repository);
    benchmark::DoNotOptimize(recognizer.transcribe(audio));  // warm-up
    const auto joint = recognizer.loadedModels().jointDecision;
    joint->resetPredictionCount();
    int64_t allocations = 0;
    for (auto _ : state) {
        const int64_t before = lorvane::benchmarks::allocationCount();
        benchmark::DoNotOptimize(recognizer.transcribe(audio));
        allocations += lorvane::benchmarks::allocationCount() - before;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["allocations/window"] = static_cast<double>(allocations) / iterations;
    state.counters["joint steps/window"] = static_cast<double>(joint->predictionCount()) / iterations;
}
BENCHMARK(unifiedOfflineWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void unifiedOfflineWindowFeatures(benchmark::State& state) {
    std::vector<float> window = benchmarks::toneAudio(15);
    UnifiedMelExtractor extractor = UnifiedMelExtractor::offline(128);
    for (auto _ : state) benchmark::DoNotOptimize(extractor.features(window, offlineWindow).mel->dataPointer());
}
BENCHMARK(unifiedOfflineWindowFeatures)->Unit(benchmark::kMillisecond);

// The predictions of the window with tones: the encoder, then for each of its
// 187 frames one joint step, and per token one more joint step and one
// prediction step (plus the first prediction step).
void unifiedOfflineWindowPredictionsBare(benchmark::State& state) {
    std::vector<float> audio = benchmarks::toneAudio(15);
    audio.resize(offlineWindow);
    UnifiedMelExtractor extractor = UnifiedMelExtractor::offline(128);
    const auto features = extractor.features(audio, offlineWindow);
    const auto encoder = coreml::MLModel::load(repository / "parakeet_unified_encoder_int8.mlmodelc");
    const auto decoder = coreml::MLModel::load(repository / "parakeet_unified_decoder.mlmodelc");
    const auto joint = coreml::MLModel::load(repository / "parakeet_unified_joint_decision_single_step.mlmodelc");
    const UnifiedEncoderFeatureProvider encoderInputs(features.mel, features.melLength);
    const auto encoded = encoder->prediction(encoderInputs)->featureValue("encoder")->multiArrayValue();
    // A tone's token stands on each of its frames; it is emitted on the first.
    int64_t tokens = 0;
    for (int64_t t = 0; t < 187; ++t) {
        const double token = encoded->value(std::vector<int64_t>{0, 0, t});
        tokens += token != 1024.0 && (t == 0 || encoded->value(std::vector<int64_t>{0, 0, t - 1}) != token);
    }
    const auto array = [](std::vector<int64_t> shape) {
        return std::make_shared<MLMultiArray>(std::move(shape), Type::Float32);
    };
    auto targets = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, Type::Int32);
    auto targetLength = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, Type::Int32);
    const UnifiedDecoderFeatureProvider decoderInputs(targets, targetLength, array({2, 1, 640}), array({2, 1, 640}));
    const UnifiedJointDecisionFeatureProvider jointInputs(array({1, 1024, 1}), array({1, 640, 1}));
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder->prediction(encoderInputs));
        for (int64_t step = 0; step < 1 + tokens; ++step) benchmark::DoNotOptimize(decoder->prediction(decoderInputs));
        for (int64_t step = 0; step < 187 + tokens; ++step) benchmark::DoNotOptimize(joint->prediction(jointInputs));
    }
    state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(unifiedOfflineWindowPredictionsBare)->Unit(benchmark::kMillisecond);

}  // namespace
