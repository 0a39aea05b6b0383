// The Cohere decoding hot path: reading Float16 logits as floats, one step's
// own work on the logits (penalty, n-gram block, arg-max over 16384 values),
// and the whole 108-step loop on the tests' scripted Float16 decoder beside the
// same 108 predictions run bare. Heap allocations are counted through
// AllocationCounter.h.
#include "AllocationCounter.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/ONNX/Float16.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Cohere/CoherePipeline.h"

#include <array>
#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
using coreml::MLMultiArray;
using Type = coreml::MLMultiArrayDataType;

constexpr int kVocabulary = 16384;
constexpr int kSteps = 108;

std::shared_ptr<MLMultiArray> halfLogits() {
    auto logits = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, kVocabulary}, Type::Float16);
    auto* bits = static_cast<uint16_t*>(logits->dataPointer());
    for (int i = 0; i < kVocabulary; ++i) bits[i] = onnxgraph::floatToHalf(static_cast<float>((i * 37) % 101) / 10);
    return logits;
}

std::vector<int32_t> history() {
    std::vector<int32_t> ids(kSteps - 1);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>((i * 131) % 3000);
    return ids;
}

// On the calling thread only, so the two loops compare without the task pool's hand-offs.
std::shared_ptr<coreml::MLModel> echoDecoder() {
    coreml::MLModelConfiguration configuration;
    configuration.threadCount = 1;
    return coreml::MLModel::load(std::filesystem::path(VOKALINE_COHERE_MODELS_DIR) / "Decoders" / "echo" /
                                     "cohere_decoder_cache_external_v2.mlmodelc",
                                 configuration);
}

std::shared_ptr<MLMultiArray> hiddenStates() {
    auto hidden = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 438, 8}, Type::Float32);
    hidden->setValue(int64_t{0}, 3500);
    return hidden;
}

double perStep(benchmark::State& state, int64_t value) {
    return static_cast<double>(value) / static_cast<double>(state.iterations() * kSteps);
}

}  // namespace

static void BM_CohereLogitsHalfToFloat(benchmark::State& state) {
    const auto logits = halfLogits();
    std::vector<float> values;
    for (auto _ : state) {
        CoherePipeline::copyLogitsFloat32(*logits, values);
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_CohereLogitsHalfToFloat)->Unit(benchmark::kMicrosecond);

// A late step's work on the logits: read, penalty 1.2 and a 3-gram block over a
// 107-id history, arg-max.
static void BM_CohereStepLogitRules(benchmark::State& state) {
    const auto logits = halfLogits();
    const auto ids = history();
    std::vector<float> values;
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) {
        CoherePipeline::copyLogitsFloat32(*logits, values);
        CoherePipeline::applyRepetitionPenalty(values, ids, 1.2f);
        CoherePipeline::applyNoRepeatNgram(values, ids, 3);
        benchmark::DoNotOptimize(CoherePipeline::argMax(values));
    }
    state.counters["allocations/step"] = benchmark::Counter(
        static_cast<double>(lorvane::benchmarks::allocationCount() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CohereStepLogitRules)->Unit(benchmark::kMicrosecond);

// The whole loop: 108 steps with Float16 caches (plain arg-max, so it feeds the
// decoder what the bare loop below feeds it).
static void BM_CohereDecodingLoop(benchmark::State& state) {
    const auto decoder = echoDecoder();
    const auto hidden = hiddenStates();
    size_t ids = 0;
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state)
        ids = CoherePipeline::decodeCacheExternal(hidden, 438, CohereAsrConfig::Language::english, 200, 1.0f, 0,
                                                  *decoder, true)
                  .size();
    state.counters["allocations/step"] = perStep(state, lorvane::benchmarks::allocationCount() - before);
    state.counters["ids"] = static_cast<double>(ids);
}
BENCHMARK(BM_CohereDecodingLoop)->Unit(benchmark::kMillisecond);

namespace {

// The same decoder inputs as plain arrays, fed back without any checks.
class BareInputs : public coreml::MLFeatureProvider {
public:
    std::set<std::string> featureNames() const override { return {}; }
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override {
        const auto found = arrays.find(name);
        if (found == arrays.end()) return std::nullopt;
        return coreml::MLFeatureValue(found->second);
    }
    std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> arrays;
};

}  // namespace

// The same 108 predictions alone, with the same fresh caches and masks per loop
// and the same tokens, positions and mask updates: caches fed back, nothing
// read or checked.
static void BM_CohereBarePredictions(benchmark::State& state) {
    const auto decoder = echoDecoder();
    BareInputs inputs;
    std::array<std::string, 16> caches;
    for (int i = 0; i < 8; ++i) {
        caches[i] = "k_cache_" + std::to_string(i);
        caches[8 + i] = "v_cache_" + std::to_string(i);
    }
    const std::vector<int64_t> cacheShape{1, 8, 108, 128};
    int64_t allocations = 0;
    std::array<std::string, 16> outputs;
    for (size_t i = 0; i < caches.size(); ++i) outputs[i] = caches[i] + "_out";
    for (auto _ : state) {
        inputs.arrays["input_id"] = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, Type::Int32);
        inputs.arrays["position_id"] = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, Type::Int32);
        inputs.arrays["encoder_hidden_states"] = hiddenStates();
        inputs.arrays["cross_attention_mask"] = CoherePipeline::buildCrossAttentionMask(438, 438, Type::Float16);
        inputs.arrays["attention_mask"] = CoherePipeline::buildSelfAttentionMask(0, true, Type::Float16);
        for (const auto& name : caches) inputs.arrays[name] = std::make_shared<MLMultiArray>(cacheShape, Type::Float16);
        const int64_t before = lorvane::benchmarks::allocationCount();
        const auto prompt = CohereAsrConfig::promptSequence(CohereAsrConfig::Language::english);
        auto& mask = *inputs.arrays["attention_mask"];
        for (int t = 0; t < kSteps; ++t) {
            *static_cast<int32_t*>(inputs.arrays["input_id"]->dataPointer()) = t < 10 ? prompt[t] : 20 + t - 10;
            *static_cast<int32_t*>(inputs.arrays["position_id"]->dataPointer()) = t;
            static_cast<uint16_t*>(mask.dataPointer())[t] = 0;
            const auto output = decoder->prediction(inputs);
            for (size_t i = 0; i < caches.size(); ++i)
                inputs.arrays.find(caches[i])->second = output->featureValue(outputs[i])->multiArrayValue();
        }
        allocations += lorvane::benchmarks::allocationCount() - before;
    }
    state.counters["allocations/step"] = perStep(state, allocations);
}
BENCHMARK(BM_CohereBarePredictions)->Unit(benchmark::kMillisecond);
