// Verifies a synthetic model folder of about 256 MB (four 64 MB weight files and
// a few small ones, made once per run and read from the page cache), beside
// coreutils' sha256sum hashing the same files in the same run. Reports the
// throughput of each and, for ours, how much the process's peak resident
// memory grew (files are streamed through one 1 MiB buffer).
#include "LorvaneCore/ModelIntegrity/ModelIntegrity.h"
#include "Vokaline/Shared/SystemInfo.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

// The benchmark's own environment is handed to posix_spawnp, so sha256sum is looked up on this
// process's PATH.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using lorvane::ModelFileDigest;
using lorvane::ModelIntegrity;

// 64 MiB. Each weight file is this plus its seed, so the four of them make up almost all of the
// tree's total size.
constexpr std::size_t largeFileBytes = 64u << 20;

// Writes the file one 1 MiB chunk at a time and cuts the last chunk to what remains; a size of
// 4097 gives a single 4097-byte write. Throws if the file cannot be created or a write comes up
// short.
void writeBytes(const fs::path& path, std::size_t size, unsigned seed) {
    fs::create_directories(path.parent_path());
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) throw std::runtime_error("cannot create " + path.string());
    std::string chunk(1 << 20, '\0');
    for (std::size_t written = 0; written < size;) {
        // The byte pattern depends on how much has been written so far and on the seed, so it is
        // rebuilt for each chunk and no two files or chunks are alike.
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131 + written + seed) & 0xff);
        const std::size_t count = std::min(chunk.size(), size - written);
        if (::write(file, chunk.data(), count) != static_cast<ssize_t>(count)) throw std::runtime_error("short write");
        written += count;
    }
    ::close(file);
}

// Builds the tree once and records each file's expected digest. The root, the digests in rows and
// the strict folder names are what verifyFiles is given.
struct SyntheticModel {
    // The process id in the folder name keeps runs that happen at the same time apart.
    fs::path root = fs::temp_directory_path() / ("model-integrity-benchmark-" + std::to_string(::getpid()));
    std::vector<ModelFileDigest> rows;
    std::vector<std::string> strict = {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc",
                                       "Preprocessor.mlmodelc"};
    std::int64_t totalBytes = 0;

    // Each folder takes five seeds: the first folder's small files get seeds 1 to 4, so sizes 4097
    // to 4100, and its weight file gets seed 5. That makes 20 files in the folders, and the
    // vocabulary file takes seed 21.
    SyntheticModel() {
        unsigned seed = 1;
        for (const auto& folder : strict) {
            for (const char* small : {"analytics/coremldata.bin", "coremldata.bin", "metadata.json", "model.mil"}) {
                add(folder + "/" + small, 4096 + seed, seed);
                ++seed;
            }
            add(folder + "/weights/weight.bin", largeFileBytes + seed, seed);
            ++seed;
        }
        add("parakeet_vocab.json", 100'000, seed);
    }
    ~SyntheticModel() { fs::remove_all(root); }

    // Digests the file right after writing it, so rows hold the digest that ModelIntegrity itself
    // computes. totalBytes feeds the throughput figure.
    void add(const std::string& relativePath, std::size_t size, unsigned seed) {
        writeBytes(root / relativePath, size, seed);
        rows.push_back({relativePath, ModelIntegrity::sha256Hex(root / relativePath, relativePath)});
        totalBytes += static_cast<std::int64_t>(size);
    }
};

// A function-local static, so whichever benchmark runs first builds the tree before its timed
// loop, and both benchmarks share it.
SyntheticModel& model() {
    static SyntheticModel instance;
    return instance;
}

void VerifyModelFolder(benchmark::State& state) {
    SyntheticModel& tree = model();
    // If the peak cannot be read, 0 is used in its place.
    const std::uint64_t peakBefore = vokaline::SystemInfo::peakResidentMemoryBytes().value_or(0);
    for (auto _ : state) ModelIntegrity::verifyFiles(tree.root, tree.rows, tree.strict);
    const std::uint64_t peakAfter = vokaline::SystemInfo::peakResidentMemoryBytes().value_or(0);
    state.SetBytesProcessed(state.iterations() * tree.totalBytes);
    // Dividing by 1 << 20 reports the growth in MiB.
    state.counters["peak_rss_growth_MB"] = static_cast<double>(peakAfter - peakBefore) / (1 << 20);
}

// The same files through one sha256sum process, its output discarded.
void Sha256sumSameFiles(benchmark::State& state) {
    SyntheticModel& tree = model();
    std::vector<std::string> arguments = {"sha256sum"};
    for (const auto& row : tree.rows) arguments.push_back((tree.root / row.relativePath).string());
    std::vector<char*> argv;
    // argv points into the strings in arguments, so arguments must stay unchanged while argv is
    // used; it ends with the null pointer that posix_spawnp needs.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout goes to /dev/null; stderr still reaches the console.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawnp(&child, "sha256sum", &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("sha256sum cannot be started");
            break;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A signal or a non-zero exit stops the benchmark with an error.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sha256sum failed");
            break;
        }
    }
    // Reached after a break as well, so the file actions are always released.
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(state.iterations() * tree.totalBytes);
}

}  // namespace

BENCHMARK(VerifyModelFolder)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// Real time is used because the hashing runs in a child process, whose CPU time this process does
// not count.
BENCHMARK(Sha256sumSameFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
