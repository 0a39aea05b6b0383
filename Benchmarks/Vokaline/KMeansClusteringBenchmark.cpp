// K-means at n = 10,000, k = 10, d = 256 for 100 passes, beside the same
// passes written with numpy (vectorised distances and means, one BLAS thread)
// in the same run.
#include "Vokaline/Diarizer/Offline/Clustering/KMeansClustering.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

namespace {

constexpr size_t kCount = 10000;
constexpr size_t kDimension = 256;
constexpr int64_t kClusters = 10;
constexpr int64_t kPasses = 100;

// Points spread evenly enough that k-means keeps moving for every pass.
std::vector<std::vector<double>> points() {
    std::mt19937_64 generator(23);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> embeddings(kCount, std::vector<double>(kDimension));
    for (auto& embedding : embeddings)
        for (double& value : embedding) value = normal(generator);
    return embeddings;
}

// Seconds numpy takes for the same 100 passes (assignment by squared distance,
// mean update) on data of the same shape; negative when numpy is missing.
double numpySeconds() {
    const std::string script = R"(
import time, numpy as np
rng = np.random.default_rng(23)
x = rng.standard_normal((10000, 256))
x /= np.linalg.norm(x, axis=1, keepdims=True)
c = x[rng.permutation(10000)[:10]].copy()
start = time.perf_counter()
for _ in range(100):
    d = (x * x).sum(1)[:, None] - 2 * x @ c.T + (c * c).sum(1)[None, :]
    labels = d.argmin(1)
    for k in range(10):
        members = x[labels == k]
        c[k] = members.mean(0) if len(members) else x[rng.integers(10000)]
print(time.perf_counter() - start)
)";
    FILE* pipe = ::popen(("OPENBLAS_NUM_THREADS=1 /usr/bin/python3 -c '" + script + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return -1;
    double seconds = -1;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
    ::pclose(pipe);
    return seconds;
}

}  // namespace

static void BM_KMeansHundredPasses(benchmark::State& state) {
    const auto embeddings = points();
    for (auto _ : state) {
        const auto result = vokaline::KMeansClustering::clusterWithCentroids(embeddings, kClusters, kPasses, 7);
        benchmark::DoNotOptimize(result.clusters.data());
    }
    state.counters["numpySeconds"] = numpySeconds();
}
BENCHMARK(BM_KMeansHundredPasses)->Unit(benchmark::kMillisecond)->Iterations(3);
