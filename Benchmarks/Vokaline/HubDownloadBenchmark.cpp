// Downloads a 256 MB model file from a local hub into the model cache.
// Reports throughput and how much the process's peak resident memory grew
// (bodies stream to disk; the hub reads the file from disk in small chunks).
#include "ModelHub/ModelHub.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"
#include "Vokaline/Shared/SystemInfo.h"

#include <fstream>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
// 256 << 20 is 268,435,456 bytes (256 MiB); the same constant sets the bytes counted per
// iteration, so it must match what makeLargeFile writes.
constexpr std::int64_t fileSize = 256ll << 20;

// Writes one 1 MiB chunk, filled from its own index, repeatedly until fileSize is reached; the
// step is the chunk size, so exactly 256 writes give the exact size.
fs::path makeLargeFile(const fs::path& folder) {
    fs::create_directories(folder);
    fs::path path = folder / "weights.bin";
    std::ofstream file(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
    for (std::int64_t written = 0; written < fileSize; written += static_cast<std::int64_t>(chunk.size())) {
        file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    return path;
}

void DownloadLargeFileToCache(benchmark::State& state) {
    // The process id in the folder name keeps concurrent benchmark processes from sharing or
    // deleting each other's files.
    const fs::path root = fs::temp_directory_path() / ("hub-download-benchmark-" + std::to_string(::getpid()));
    const fs::path source = makeLargeFile(root / "source");
    const fs::path cache = root / "cache";
    const std::string bundle(vokaline::ModelNames::VAD::sileroVadFile);
    {
        // The hub lives in this block so it is gone before remove_all(root) deletes the source
        // file it serves.
        lorvane::testing::ModelHub hub;
        const std::string repository = vokaline::repo::remotePath(vokaline::Repo::vad);
        hub.addFile(repository, bundle + "/coremldata.bin", "LVMC");
        hub.addFileFromDisk(repository, bundle + "/weights.bin", source);
        // Points downloads at the local hub, so downloadRepo below fetches from it.
        vokaline::ModelRegistry::setBaseURL(hub.baseURL());

        // value_or(0) covers a missing reading; with both readings missing the growth counter is
        // 0.
        const std::uint64_t peakBefore = vokaline::SystemInfo::peakResidentMemoryBytes().value_or(0);
        for (auto _ : state) {
            // Clearing the cache outside the timed region makes every timed iteration a full
            // download rather than a cache hit.
            state.PauseTiming();
            fs::remove_all(cache);
            state.ResumeTiming();
            vokaline::DownloadUtils::downloadRepo(vokaline::Repo::vad, cache);
        }
        const std::uint64_t peakAfter = vokaline::SystemInfo::peakResidentMemoryBytes().value_or(0);
        // Only the weights file counts toward throughput; the small coremldata.bin is left out.
        state.SetBytesProcessed(state.iterations() * fileSize);
        state.counters["peak_rss_growth_MB"] = static_cast<double>(peakAfter - peakBefore) / (1 << 20);
    }
    fs::remove_all(root);
}

}  // namespace

// Real time is used because the download mostly waits on the network and disk rather than on the
// CPU.
BENCHMARK(DownloadLargeFileToCache)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
