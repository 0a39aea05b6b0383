// VBx at T = 20,000 embeddings, S = 20 speakers, D = 128, 20 iterations (the
// convergence test switched off by a negative tolerance), on one BLAS thread.
#include "Vokaline/Diarizer/Offline/Clustering/VBxClustering.h"

#include <cblas.h>
#include <random>

#include <benchmark/benchmark.h>

// Every embedding is drawn around one of S = 20 means whose coordinates have standard deviation 2,
// with unit noise added, so the clusters stand well apart; seed 11 keeps the data the same on
// every run.
static void BM_VBxTwentyIterations(benchmark::State& state) {
    // A single BLAS thread keeps the timing independent of how many cores the machine has.
    openblas_set_num_threads(1);
    constexpr size_t T = 20000, S = 20, D = 128;
    std::mt19937_64 generator(11);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> means(S, std::vector<double>(D));
    for (auto& mean : means)
        for (double& value : mean) value = 2 * normal(generator);
    std::vector<std::vector<double>> rho(T, std::vector<double>(D));
    std::vector<int64_t> labels(T);
    for (size_t t = 0; t < T; ++t) {
        // The starting labels are the generating clusters, handed out round-robin: t = 45 gets
        // label 5 and is drawn around means[5].
        labels[t] = static_cast<int64_t>(t % S);
        for (size_t d = 0; d < D; ++d) rho[t][d] = means[t % S][d] + normal(generator);
    }
    vokaline::OfflineDiarizerConfig config;
    config.vbx.maxIterations = 20;
    config.vbx.convergenceTolerance = -1;
    std::vector<double> psi(D);
    // Psi rises linearly across the dimensions, from 0.5 at d = 0 to 0.5 + 0.01 × 127 = 1.77 at d
    // = 127.
    for (size_t d = 0; d < D; ++d) psi[d] = 0.5 + 0.01 * static_cast<double>(d);
    const vokaline::VBxClustering vbx(config, psi);
    size_t iterations = 0;
    for (auto _ : state) {
        const auto output = vbx.refine(rho, labels);
        // This counts the ELBO values the last run returned, so the reported counter shows how
        // many iterations actually ran.
        iterations = output.elbos.size();
        benchmark::DoNotOptimize(output.gamma.data());
    }
    state.counters["iterations"] = static_cast<double>(iterations);
}
BENCHMARK(BM_VBxTwentyIterations)->Unit(benchmark::kMillisecond);
