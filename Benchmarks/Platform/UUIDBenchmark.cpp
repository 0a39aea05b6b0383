#include "Platform/UUID.h"

#include <uuid/uuid.h>

#include <benchmark/benchmark.h>

// A random identifier as the program makes them, beside the system library's
// own generator asked for each one.
static void BM_RandomUUID(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::UUID::random());
}
BENCHMARK(BM_RandomUUID);

static void BM_SystemLibraryRandomUUID(benchmark::State& state) {
    uuid_t bytes;
    for (auto _ : state) {
        uuid_generate_random(bytes);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_SystemLibraryRandomUUID);
