// Reconstruction of a two-hour recording: 3,600 windows of 589 frames every
// 2 s (about 424,000 grid frames of 10/589 s), three slots, 20 clusters, with
// the peak resident size (the three G × K matrices are about 200 MB).
#include "Vokaline/Diarizer/Offline/Utils/OfflineReconstruction.h"
#include "Vokaline/Shared/SystemInfo.h"

#include <random>

#include <benchmark/benchmark.h>

static void BM_ReconstructTwoHours(benchmark::State& state) {
    constexpr int64_t windows = 3600, frames = 589, clusters = 20;
    // A fixed seed, so the cluster assignments are the same on every run.
    std::mt19937_64 generator(5);
    vokaline::SegmentationOutput segmentation;
    segmentation.numChunks = windows;
    segmentation.numFrames = frames;
    segmentation.numSpeakers = 3;
    // Each window spans 10 s over 589 frames, about 0.017 s a frame.
    segmentation.frameDuration = 10.0 / frames;
    std::vector<std::vector<int64_t>> hardClusters;
    for (int64_t k = 0; k < windows; ++k) {
        // Windows start every 2 s, so each overlaps the next by 8 s.
        segmentation.chunkOffsets.push_back(2.0 * static_cast<double>(k));
        std::vector<std::vector<float>> weights(frames, std::vector<float>(3, 0.0f));
        // Speaker turns of a few seconds per slot.
        for (int64_t f = 0; f < frames; ++f) {
            // The active slot shifts every 200 frames: for k = 0 and f = 450, (0 + 2) % 3 = 2.
            weights[static_cast<size_t>(f)][static_cast<size_t>((k + f / 200) % 3)] = 1.0f;
            // For 20 of every 97 frames, slot (k + 1) % 3 is on as well, giving overlaps; it can
            // be the slot already set.
            if (f % 97 < 20) weights[static_cast<size_t>(f)][static_cast<size_t>((k + 1) % 3)] = 1.0f;
        }
        segmentation.speakerWeights.push_back(std::move(weights));
        // One cluster per slot, drawn independently, so two slots of a window can share a cluster.
        hardClusters.push_back({static_cast<int64_t>(generator() % clusters),
                                static_cast<int64_t>(generator() % clusters),
                                static_cast<int64_t>(generator() % clusters)});
    }
    std::vector<std::vector<double>> centroids(clusters, std::vector<double>(256, 0.1));
    const vokaline::OfflineReconstruction reconstruction(vokaline::OfflineDiarizerConfig{});
    size_t segments = 0;
    for (auto _ : state) {
        // Only buildSegments is timed; the input tables are built once, above.
        const auto result = reconstruction.buildSegments(segmentation, hardClusters, centroids);
        segments = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["segments"] = static_cast<double>(segments);
    // In MiB, and 0 when the platform reports no peak.
    state.counters["peakRSSMB"] =
        static_cast<double>(vokaline::SystemInfo::peakResidentMemoryBytes().value_or(0)) / (1024.0 * 1024.0);
}
// Two iterations only, since one pass covers the whole two hours.
BENCHMARK(BM_ReconstructTwoHours)->Unit(benchmark::kMillisecond)->Iterations(2);
