/*
 * Times copying a 24-layer joint key/value cache with the library's clone routine, for Float32 and
 * Float16 elements, against a plain per-layer memcpy into fresh buffers. Every benchmark reports
 * bytes processed as iterations times the cache's total element bytes, so their throughputs
 * compare directly. The source cache is built once, before each timed loop.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsKVCacheState.h"

#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

namespace {

using vokaline::PocketTtsSynthesizer::KVCacheState;

constexpr std::int64_t layers = 24;

// A 24-layer joint cache of the given type, as a model would return it.
KVCacheState cacheOf(coreml::MLMultiArrayDataType type) {
    KVCacheState state = vokaline::PocketTtsSynthesizer::emptyKVCacheState(layers, false);
    // Each layer keeps the shape emptyKVCacheState gave it but gets a new array of the requested
    // element type.
    for (auto& cache : state.caches) cache = std::make_shared<coreml::MLMultiArray>(cache->shape(), type);
    return state;
}

std::int64_t cacheBytes(const KVCacheState& state) {
    std::int64_t bytes = 0;
    for (const auto& cache : state.caches)
        bytes += cache->count() * static_cast<std::int64_t>(coreml::byteSize(cache->dataType()));
    return bytes;
}

void clone(benchmark::State& state, coreml::MLMultiArrayDataType type) {
    const KVCacheState source = cacheOf(type);
    for (auto _ : state) benchmark::DoNotOptimize(vokaline::PocketTtsSynthesizer::cloneKVCacheState(source));
    state.SetBytesProcessed(state.iterations() * cacheBytes(source));
}

}  // namespace

// The floor: the same bytes copied layer by layer into fresh memory.
static void BM_MemcpyJointCacheFloat32(benchmark::State& state) {
    const KVCacheState source = cacheOf(coreml::MLMultiArrayDataType::Float32);
    for (auto _ : state) {
        std::vector<std::unique_ptr<char[]>> copies;
        for (const auto& cache : source.caches) {
            // Sized in floats because the source is built as Float32; the buffers are freed when
            // `copies` leaves scope, so allocating and freeing are timed along with the copy.
            const auto bytes = static_cast<size_t>(cache->count()) * sizeof(float);
            copies.emplace_back(new char[bytes]);
            std::memcpy(copies.back().get(), cache->dataPointer(), bytes);
        }
        benchmark::DoNotOptimize(copies.data());
    }
    state.SetBytesProcessed(state.iterations() * cacheBytes(source));
}
BENCHMARK(BM_MemcpyJointCacheFloat32)->Unit(benchmark::kMillisecond);

static void BM_CloneJointCacheFloat32(benchmark::State& state) { clone(state, coreml::MLMultiArrayDataType::Float32); }
BENCHMARK(BM_CloneJointCacheFloat32)->Unit(benchmark::kMillisecond);

static void BM_CloneJointCacheFloat16(benchmark::State& state) { clone(state, coreml::MLMultiArrayDataType::Float16); }
BENCHMARK(BM_CloneJointCacheFloat16)->Unit(benchmark::kMillisecond);
