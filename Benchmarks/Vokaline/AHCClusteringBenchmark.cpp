// Centroid-linkage clustering of 256-value embeddings in 20 blobs at n = 2,000
// and 10,000, on one core, with the peak resident size (the routine keeps no
// n × n matrix: 10,000 points would need 400 MB for one).
#include "Vokaline/Diarizer/Offline/Clustering/AHCClustering.h"
#include "Vokaline/Shared/SystemInfo.h"

#include <random>

#include <benchmark/benchmark.h>

namespace {

std::vector<std::vector<double>> blobs(size_t n, size_t dimension) {
    std::mt19937_64 generator(17);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> centres(20, std::vector<double>(dimension));
    for (auto& centre : centres)
        for (double& value : centre) value = normal(generator);
    std::vector<std::vector<double>> embeddings(n, std::vector<double>(dimension));
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < dimension; ++k) embeddings[i][k] = centres[i % 20][k] + 0.3 * normal(generator);
    return embeddings;
}

}  // namespace

static void BM_AHCClusterBlobs(benchmark::State& state) {
    const auto embeddings = blobs(static_cast<size_t>(state.range(0)), 256);
    const vokaline::AHCClustering clustering;
    size_t clusters = 0;
    for (auto _ : state) {
        const auto labels = clustering.cluster(embeddings, 0.6);
        clusters = static_cast<size_t>(*std::max_element(labels.begin(), labels.end()) + 1);
        benchmark::DoNotOptimize(labels.data());
    }
    state.counters["clusters"] = static_cast<double>(clusters);
    state.counters["peakRSSMB"] =
        static_cast<double>(vokaline::SystemInfo::peakResidentMemoryBytes().value_or(0)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_AHCClusterBlobs)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
