// The multilingual Nemotron recognizer's greedy decode stage on the tests'
// scripted models: a chunk of 14 frames through path B2 (arg-max fused), B1
// (merged) and the bare decoder and joint, each beside the same predictions
// run bare, so the difference is the stage's own work. Frames are all blank
// (one step each) or carry ten tokens (ten steps each); allocations per step
// are counted through AllocationCounter.h.
#include "AllocationCounter.h"
#include "FilledArray.h"
#include "Platform/CoreML/MLFeatureProvider.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronMultilingualDecodeAccess.h"

#include <filesystem>

#include <benchmark/benchmark.h>

namespace {

using vokaline::benchmarks::filledArray;
using namespace vokaline;
using coreml::MLMultiArray;
using Type = coreml::MLMultiArrayDataType;
using Access = nemotron::MultilingualDecodeAccess;

// The Complete variant holds every decoder form, so this one folder serves all three paths.
const std::filesystem::path complete =
    std::filesystem::path(VOKALINE_STREAMING_MODELS_DIR) / "NemotronMultilingual" / "Variants" / "Complete";
// Frames per chunk: the last dimension of the encoded array and the decode count.
constexpr int64_t frames = 14;

// The values are passed as state.range(0) and cast back, so their order must match the ArgsProduct
// lists below.
enum Path { argmaxPath, mergedPath, barePath };

std::shared_ptr<const coreml::MLModel> model(const char* name) {
    return coreml::MLModel::load(complete / (std::string(name) + ".mlmodelc"));
}

// Builds a shared set with the preprocessor, the encoder and only the chosen path's decoder
// models; the other decoder fields are left unset.
SharedNemotronMultilingualModels record(Path path) {
    SharedNemotronMultilingualModels shared;
    // The config comes first because the tokenizer needs its langTagTokenIds.
    shared.config = NemotronMultilingualStreamingConfig::fromMetadata(complete / "metadata.json");
    shared.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(complete / "tokenizer.json",
                                                                             shared.config.langTagTokenIds);
    shared.preprocessor = model("preprocessor");
    shared.encoder = model("encoder");
    if (path == argmaxPath) shared.decoderJointArgmax = model("decoder_joint_argmax");
    if (path == mergedPath) shared.decoderJoint = model("decoder_joint");
    if (path == barePath) {
        shared.decoder = model("decoder");
        shared.joint = model("joint");
    }
    return shared;
}

// "encoded" [1, 16, 14]: blank frames, or frames of ten tokens each (ids 1-10 and 11-20 in turn).
std::shared_ptr<MLMultiArray> encoded(bool tokens) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 16, frames}, Type::Float32);
    // Runs only when tokens is set: row 0 holds the count 10 and rows 1 to 10 the ids, so t = 3
    // gives (3 % 2) * 10 + 1 = 11 up to 20; rows 11 to 15 are left as constructed.
    for (int64_t t = 0; tokens && t < frames; ++t) {
        array->setValue({0, 0, t}, 10);
        for (int64_t i = 1; i <= 10; ++i) array->setValue({0, i, t}, static_cast<double>((t % 2) * 10 + i));
    }
    return array;
}

void multilingualGreedyChunk(benchmark::State& state) {
    const auto path = static_cast<Path>(state.range(0));
    const bool tokens = state.range(1) != 0;
    const auto shared = record(path);
    const auto frameOutputs = encoded(tokens);
    // Builds a manager from the shared set and decodes one chunk untimed, so each manager is
    // warmed before it is measured.
    auto fresh = [&] {
        auto manager = std::make_unique<StreamingNemotronMultilingualAsrManager>();
        manager->loadFromShared(shared);
        auto decoding = Access::startState(*manager);
        Access::decodeGreedy(*manager, *frameOutputs, nullptr, frames, decoding);  // settles the runtime's buffers
        return manager;
    };
    auto manager = fresh();
    int64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The same manager decodes every iteration, so its accumulated token ids grow; once they
        // pass 5000 it is replaced, with timing paused.
        if (manager->accumulatedTokenIds().size() > 5000) manager = fresh();
        // A fresh decoding state for each chunk, made outside the timed span.
        auto decoding = Access::startState(*manager);
        // Read before ResumeTiming, so the count spans only decodeGreedy.
        const int64_t before = lorvane::benchmarks::allocationCount();
        state.ResumeTiming();
        Access::decodeGreedy(*manager, *frameOutputs, nullptr, frames, decoding);
        allocations += lorvane::benchmarks::allocationCount() - before;
    }
    // Fourteen steps for blank frames, 14 × 10 = 140 when every frame carries ten tokens.
    const double steps = static_cast<double>(frames * (tokens ? 10 : 1));
    state.counters["steps/chunk"] = steps;
    // For example, 280 allocations per iteration over 140 steps give 2 per step.
    state.counters["allocations/step"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations()) / steps;
}
// Three paths times two frame kinds: six runs.
BENCHMARK(multilingualGreedyChunk)
    ->ArgsProduct({{argmaxPath, mergedPath, barePath}, {0, 1}})
    ->ArgNames({"path", "tokens"})
    ->Unit(benchmark::kMicrosecond);

// The same predictions, one per step, on fixed inputs.
void multilingualGreedyChunkPredictionsBare(benchmark::State& state) {
    const auto path = static_cast<Path>(state.range(0));
    const int64_t steps = frames * (state.range(1) != 0 ? 10 : 1);
    const auto shared = record(path);
    // One encoder step array, shared by the fused inputs and the joint inputs.
    const auto step = filledArray({1, 16, 1}, Type::Float32, 0);
    const coreml::MLDictionaryFeatureProvider fused({{"token", filledArray({1, 1}, Type::Int32, 40)},
                                                     {"token_length", filledArray({1}, Type::Int32, 1)},
                                                     {"h_in", filledArray({2, 1, 640}, Type::Float32, 0)},
                                                     {"c_in", filledArray({2, 1, 640}, Type::Float32, 0)},
                                                     {"encoder", step}});
    const coreml::MLDictionaryFeatureProvider joint(
        {{"encoder", step}, {"decoder", filledArray({1, 640, 1}, Type::Float32, 0)}});
    // Arg-max and merged paths take one fused prediction per step; the bare path takes the decoder
    // here and the joint below.
    const coreml::MLModel* single = path == argmaxPath   ? shared.decoderJointArgmax.get()
                                    : path == mergedPath ? shared.decoderJoint.get()
                                                         : shared.decoder.get();
    for (auto _ : state) {
        // The same count of steps as the greedy run, on inputs that never change.
        for (int64_t i = 0; i < steps; ++i) {
            benchmark::DoNotOptimize(single->prediction(fused));
            if (path == barePath) benchmark::DoNotOptimize(shared.joint->prediction(joint));
        }
    }
}
BENCHMARK(multilingualGreedyChunkPredictionsBare)
    ->ArgsProduct({{argmaxPath, mergedPath, barePath}, {0, 1}})
    ->ArgNames({"path", "tokens"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
