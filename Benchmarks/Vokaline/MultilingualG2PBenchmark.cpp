/*
 * Built only when the multilingual G2P model folder is configured. It makes a scratch folder,
 * points HOME at it and copies the kokoro models into the cache path under it, and only then loads
 * the shared model. It then times phonemising one nine-letter American English word and reports a
 * per-decoder-call time.
 */
#include "BenchmarkFolder.h"
#include "TestPaths.h"
#include "Vokaline/TTS/G2P/MultilingualG2PModel.h"

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

using lorvane::benchmarks::BenchmarkFolder;

#ifdef VOKALINE_MULTILINGUAL_G2P_DIR
// One word through the echo pair: "<eng-us>: " and nine letters are 19 bytes,
// so one encoder call and 20 decoder calls (target: under 0.5 ms per word).
static void BM_MultilingualG2PWordOf20Steps(benchmark::State& state) {
    const BenchmarkFolder home("multilingual-g2p-benchmark");
    ::setenv("HOME", home.path().c_str(), 1);
    const auto models = home.path() / ".cache" / "vokaline" / "Models" / "kokoro";
    std::filesystem::create_directories(models);
    std::filesystem::copy(std::filesystem::path(VOKALINE_MULTILINGUAL_G2P_DIR) / "kokoro", models,
                          std::filesystem::copy_options::recursive);
    vokaline::MultilingualG2PModel& model = vokaline::MultilingualG2PModel::shared();
    model.ensureModelsAvailable();
    constexpr int decoderCalls = 20;
    for (auto _ : state)
        benchmark::DoNotOptimize(model.phonemize("notebooks", vokaline::MultilingualG2PLanguage::americanEnglish));
    // With kIsRate and kInvert the counter reports seconds per decoder call, taking a fixed 20
    // calls per word rather than a measured count.
    state.counters["decoder_call"] = benchmark::Counter(static_cast<double>(state.iterations() * decoderCalls),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MultilingualG2PWordOf20Steps)->Unit(benchmark::kMicrosecond);
#endif
