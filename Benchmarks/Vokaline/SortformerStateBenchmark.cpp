// The Sortformer streaming update with a speaker-cache compression (cache 188,
// 4 speakers, 512 dimensions), and the whole-recording chunker over ten
// minutes of 16 kHz audio (60,001 mel frames). Each beside the same work in
// numpy (Debian's python3-numpy) in the same run: the update written with
// numpy arrays, and the log-mel front end over the same ten minutes.
#include "NumpyLogMel.h"
#include "PythonAnchor.h"
#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"
#include "Vokaline/Diarizer/Sortformer/SortformerFeatureLoader.h"
#include "Vokaline/Diarizer/Sortformer/SortformerStateUpdater.h"
#include "Vokaline/Diarizer/Sortformer/SortformerStreamingState.h"

#include <chrono>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
using Clock = std::chrono::steady_clock;

// A full cache and FIFO: the next 6-frame chunk spills 31 frames and compresses.
SortformerStreamingState fullState(const SortformerConfig& config) {
    // The cache embeddings (0.1), cache predictions and FIFO embeddings (0.2) match the numpy
    // script's cache, cachePreds and fifo arrays. Only the FIFO predictions differ: here they are
    // a flat 0.3.
    SortformerStreamingState state(config);
    state.spkcache.assign(188 * 512, 0.1f);
    state.spkcacheLength = 188;
    state.spkcachePreds.emplace(188 * 4);
    // Predictions follow 0.5 + 0.45·sin(0.37·i), so they stay within [0.05, 0.95]. For example, i
    // = 0 gives 0.5 and i = 4 gives about 0.95.
    for (size_t i = 0; i < state.spkcachePreds->size(); ++i)
        (*state.spkcachePreds)[i] = 0.5f + 0.45f * static_cast<float>(std::sin(i * 0.37));
    state.fifo.assign(40 * 512, 0.2f);
    state.fifoLength = 40;
    // The FIFO holds 40 frames of 4 speaker predictions, matching fifoLength.
    state.fifoPreds.emplace(40 * 4, 0.3f);
    return state;
}

// The same update in numpy on the same state: the FIFO refresh, the spill with
// the silence mean, the scores, both boosts, the selection and the gathering.
// Prints the median seconds of 2,000 updates.
const char* const kNumpyUpdate = R"(
import time, numpy as np
S, D, C, P, F, period, lc, core = 4, 512, 188, 3, 40, 31, 1, 6
q = C // S - P
strongK, weakK, minPos = int(0.75 * q), int(1.5 * q), int(0.5 * q)
LN2 = np.float32(np.log(2.0))
cache = np.full((C, D), 0.1, np.float32)
cachePreds = (0.5 + 0.45 * np.sin(np.arange(C * S) * 0.37)).astype(np.float32).reshape(C, S)
fifo = np.full((F, D), 0.2, np.float32)
chunk = np.full((14, D), 0.3, np.float32)
preds = (0.5 + 0.45 * np.cos(np.arange((C + F + 14) * S) * 0.11)).astype(np.float32).reshape(-1, S)

def boost(scores, k, amount):
    order = np.argsort(-scores, axis=0, kind="stable")[:k]
    columns = np.broadcast_to(np.arange(S), order.shape)
    picked = scores[order, columns]
    keep = np.isfinite(picked) | (picked > 0)
    scores[order[keep], columns[keep]] += amount

def update(meanSilence, silenceCount):
    fifoPreds = np.concatenate([preds[C:C + F], preds[C + F + lc:C + F + lc + core]])
    embs = np.concatenate([fifo, chunk[lc:lc + core]])
    pop = max(period, len(embs) - F)
    popEmbs, popPreds = embs[:pop], fifoPreds[:pop]
    silent = popEmbs[popPreds.sum(1) < 0.2]
    if len(silent):
        meanSilence = (meanSilence * silenceCount + silent.sum(0)) / (silenceCount + len(silent))
    allEmbs = np.concatenate([cache, popEmbs])
    p = np.concatenate([cachePreds, popPreds])
    N = len(p)
    negatives = np.log1p(-np.clip(p, 0, 0.75))
    scores = np.log(np.clip(p, 0.25, None)) - negatives + LN2 + negatives.sum(1, keepdims=True)
    positives = ((p > 0.5) & (scores > 0)).sum(0)
    scores[p <= 0.5] = -np.inf
    scores[(scores <= 0) & (positives >= minPos)] = -np.inf
    scores[C:] += np.float32(0.05)
    boost(scores, strongK, 2 * LN2)
    boost(scores, weakK, LN2)
    scores = np.concatenate([scores, np.full((P, S), np.inf, np.float32)])
    flat = scores.T.reshape(-1)
    best = np.argsort(-flat, kind="stable")[:C]
    numbers = np.sort(np.where(np.isneginf(flat[best]), 99999, best))
    frames = numbers % (N + P)
    disabled = (numbers == 99999) | (frames >= N)
    rows = np.minimum(frames, N - 1)
    newCache = np.where(disabled[:, None], meanSilence, allEmbs[rows])
    newPreds = np.where(disabled[:, None], np.float32(0), p[rows])
    return newCache, newPreds

times = []
for _ in range(2000):
    start = time.perf_counter()
    update(np.zeros(D, np.float32), 0)
    times.append(time.perf_counter() - start)
print(sorted(times)[len(times) // 2])
)";

}  // namespace

static void BM_SortformerUpdateWithCompression(benchmark::State& state) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    // The updater is built once, outside the timed loop.
    SortformerStateUpdater updater(config);
    // The full state is built once as a template and copied into the working state before each
    // update.
    const SortformerStreamingState start = fullState(config);
    const std::vector<float> chunk(14 * 512, 0.3f);
    // The array holds one row of 4 predictions per frame of cache, FIFO and chunk: (188 + 40 + 14)
    // × 4 = 968 values. They are filled with the same 0.5 + 0.45·cos(0.11·i) pattern as numpy's
    // preds.
    std::vector<float> preds((188 + 40 + 14) * 4);
    for (size_t i = 0; i < preds.size(); ++i) preds[i] = 0.5f + 0.45f * static_cast<float>(std::cos(i * 0.11));
    // Assigning into one state keeps its buffers, as a stream's state keeps them.
    SortformerStreamingState streaming(config);
    Clock::duration updating{};
    for (auto _ : state) {
        // The reset copy is excluded from the library's timing. The steady clock around the call
        // then measures streamingUpdate alone for the anchor.
        state.PauseTiming();
        streaming = start;
        state.ResumeTiming();
        const auto began = Clock::now();
        auto result = updater.streamingUpdate(streaming, chunk, preds, 1, 7);
        updating += Clock::now() - began;
        benchmark::DoNotOptimize(result.confirmed.data());
        // A completed compression leaves the cache at 188 frames. Any other length stops the run
        // with "no compression".
        if (streaming.spkcacheLength != 188) state.SkipWithError("no compression");
    }
    // Mean seconds per update, for example 2 ms of accumulated time over 100 iterations gives 20
    // µs. The numpy side reports a median, so the two figures are different statistics.
    const double ours = std::chrono::duration<double>(updating).count() / static_cast<double>(state.iterations());
    state.counters["updateMicroseconds"] = ours * 1e6;
    // pythonSeconds takes the numpy script with an empty argument string, and reportAnchor places
    // its figure beside ours under the name "numpy".
    lorvane::benchmarks::reportAnchor(state, "numpy", lorvane::benchmarks::pythonSeconds(kNumpyUpdate, ""), ours);
}
BENCHMARK(BM_SortformerUpdateWithCompression)->Unit(benchmark::kMicrosecond);

static void BM_SortformerFeatureLoaderTenMinutes(benchmark::State& state) {
    // Ten minutes at 16 kHz is 9,600,000 samples of two summed sines.
    std::vector<float> audio(600 * 16000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.3f * static_cast<float>(std::sin(i * 0.05) + std::sin(i * 0.31));
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    // The timed span covers both building the loader and draining every chunk from it.
    Clock::duration loading{};
    for (auto _ : state) {
        const auto began = Clock::now();
        SortformerFeatureLoader loader(config, audio);
        int chunks = 0;
        // The loop drains the loader until next returns an empty result, counting chunks as it
        // goes.
        while (auto chunk = loader.next()) {
            benchmark::DoNotOptimize(chunk->chunkFeatures.data());
            ++chunks;
        }
        loading += Clock::now() - began;
        // The run expects 60,001 feature frames and a chunk count equal to the loader's own
        // numChunks. Anything else stops it with "unexpected chunking".
        if (loader.featLength != 60001 || chunks != loader.numChunks) state.SkipWithError("unexpected chunking");
    }
    // The numpy log-mel script receives "600", the same ten minutes, and is compared with our mean
    // loading time per iteration.
    lorvane::benchmarks::reportAnchor(
        state, "numpy", lorvane::benchmarks::pythonSeconds(lorvane::benchmarks::kNumpyLogMel, "600"),
        std::chrono::duration<double>(loading).count() / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SortformerFeatureLoaderTenMinutes)->Unit(benchmark::kMillisecond);
