// Speed of the model runtime: a voice activity step, a large matrix product
// against plain BLAS, the fixed cost of a tiny prediction, and a
// conformer-style block. Models come from the build's fixture folder.
#include "Platform/CoreML/MLModel.h"

#include <cblas.h>
#include <cmath>
#include <random>

#include <benchmark/benchmark.h>

using namespace coreml;

namespace {

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(LORVANE_CORE_ML_FIXTURES) / name;
}

std::shared_ptr<MLMultiArray> randomArray(std::vector<int64_t> shape, unsigned seed) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Float32);
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    auto* data = static_cast<float*>(array->dataPointer());
    for (int64_t i = 0; i < array->count(); ++i) data[i] = normal(generator);
    return array;
}

void sileroStep(benchmark::State& state, const char* bundle) {
    openblas_set_num_threads(1);
    auto model = MLModel::load(fixture(bundle));
    auto input = randomArray({1, 576}, 1);
    auto recurrent = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 1, 128}, MLMultiArrayDataType::Float32);
    MLDictionaryFeatureProvider features({{"input", MLFeatureValue(input)},
                                          {"state", MLFeatureValue(recurrent)},
                                          {"sr", MLFeatureValue(int64_t{16000})}});
    MLPredictionOptions options;
    options.outputBackings["stateN"] = recurrent;
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(features, options));
}

void BM_SileroStepOp15(benchmark::State& state) { sileroStep(state, "SileroOp15.mlmodelc"); }
void BM_SileroStepOp18(benchmark::State& state) { sileroStep(state, "SileroOp18.mlmodelc"); }

void BM_MatMul1024Model(benchmark::State& state) {
    openblas_set_num_threads(static_cast<int>(state.range(0)));
    auto model = MLModel::load(fixture("MatMul1024.mlmodelc"));
    auto a = randomArray({1024, 1024}, 2), b = randomArray({1024, 1024}, 3);
    auto c = std::make_shared<MLMultiArray>(std::vector<int64_t>{1024, 1024}, MLMultiArrayDataType::Float32);
    MLDictionaryFeatureProvider features({{"a", MLFeatureValue(a)}, {"b", MLFeatureValue(b)}});
    MLPredictionOptions options;
    options.outputBackings["c"] = c;
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(features, options));
}

void BM_MatMul1024Sgemm(benchmark::State& state) {
    openblas_set_num_threads(static_cast<int>(state.range(0)));
    auto a = randomArray({1024, 1024}, 2), b = randomArray({1024, 1024}, 3);
    std::vector<float> c(1024 * 1024);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 1024, 1024, 1024, 1.0f,
                    static_cast<float*>(a->dataPointer()), 1024, static_cast<float*>(b->dataPointer()), 1024, 0.0f,
                    c.data(), 1024);
        benchmark::DoNotOptimize(c.data());
    }
}

// Two inputs, three one-element outputs written into backings: the shape
// of a recognizer's joint-network step.
void BM_TinyPredictionIntoBackings(benchmark::State& state) {
    openblas_set_num_threads(1);
    auto model = MLModel::load(fixture("Joint.mlmodelc"));
    auto encoder = randomArray({1, 4, 1}, 4), decoder = randomArray({1, 4, 1}, 5);
    MLDictionaryFeatureProvider features(
        {{"encoder_step", MLFeatureValue(encoder)}, {"decoder_step", MLFeatureValue(decoder)}});
    MLPredictionOptions options;
    options.outputBackings = {
        {"token_id", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::Int32)},
        {"token_prob", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::Float32)},
        {"duration", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::Int32)}};
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(features, options));
}

void BM_ConformerBlock(benchmark::State& state) {
    openblas_set_num_threads(static_cast<int>(state.range(0)));
    auto model = MLModel::load(fixture("ConformerBlock.mlmodelc"));
    auto x = randomArray({1, 188, 1024}, 6);
    auto y = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 188, 1024}, MLMultiArrayDataType::Float32);
    MLDictionaryFeatureProvider features({{"x", MLFeatureValue(x)}});
    MLPredictionOptions options;
    options.outputBackings["y"] = y;
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(features, options));
}

}  // namespace

BENCHMARK(BM_SileroStepOp15)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SileroStepOp18)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatMul1024Model)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatMul1024Sgemm)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyPredictionIntoBackings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConformerBlock)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
