// Loading a generated 100 MB ARPA file (beside Python reading the same file
// into dicts, in the same run), and CTC decoding of 45,000 frames of 1,025
// tokens (one hour at 80 ms a frame): the beam search with a language model,
// and greedy decoding in both forms.
#include "Platform/CoreML/MLMultiArray.h"
#include "PythonAnchor.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using vokaline::ARPALanguageModel;

// Together these size frames(): 45,000 rows of 1,025 floats, about 184 MB of float vectors. The
// matrix is built once and shared by the three decoding benchmarks.
constexpr size_t kFrames = 45000;
constexpr size_t kTokens = 1025;  // the blank last
// This equals kTokens - 1. vocabulary() fills only ids 0 to 1023, so the blank id has no piece,
// and frames() gives the blank its boost on the frames that do not speak.
constexpr int64_t kBlank = 1024;
// vocabulary() puts this mark in front of every piece whose id is a multiple of 3.
const std::string kMark = "\u2581";

// A function-local static built on first use. vocabulary() and languageModel() both index these 20
// syllables, so the model's words use the same text as the pieces.
const std::vector<std::string>& syllables() {
    static const std::vector<std::string> list = {"ka", "ro",   "mi", "sen", "tor", "lu",  "bex", "na",  "vi", "dra",
                                                  "po", "quil", "es", "an",  "zu",  "rel", "ti",  "gor", "ha", "mon"};
    return list;
}

// Adding the process id keeps two runs on one machine from writing the same temporary file.
fs::path temporaryFile(const std::string& name) {
    return fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
}

// An ARPA file of `unigrams` words and as many bigrams as fill `bytes`.
void writeArpa(const fs::path& file, size_t unigrams, size_t bytes) {
    FILE* out = std::fopen(file.c_str(), "w");
    // Seed 3 makes the file's bytes the same in every run, so load times can be compared across
    // runs.
    std::mt19937_64 generator(3);
    std::uniform_real_distribution<float> logProb(-7.0f, -0.5f);
    // The two words of each bigram are drawn independently, so pairs may repeat or join a word to
    // itself. `unigrams` must be at least 1 for this range to be valid.
    std::uniform_int_distribution<size_t> word(0, unigrams - 1);
    // Only the unigram count is declared. Bigrams are written until the size is reached, so their
    // count is not known when the header is printed.
    std::fprintf(out, "\\data\\\nngram 1=%zu\n\n\\1-grams:\n", unigrams);
    for (size_t i = 0; i < unigrams; ++i) std::fprintf(out, "%.6f\tword%zu\t%.6f\n", logProb(generator), i, -0.3);
    std::fprintf(out, "\n\\2-grams:\n");
    // ftell is the number of bytes written so far. The loop stops after the first line that passes
    // `bytes`, so the file ends a little beyond it, followed by the end marker.
    while (static_cast<size_t>(std::ftell(out)) < bytes)
        std::fprintf(out, "%.6f\tword%zu\tword%zu\t%.6f\n", logProb(generator), word(generator), word(generator), -0.1);
    std::fprintf(out, "\n\\end\\\n");
    std::fclose(out);
}

// The same sections read by Python into a dict of unigrams and a dict of
// dicts of bigrams; prints the seconds it took.
const char* const kPythonArpaReader = R"(
import sys, time
start = time.perf_counter()
unigrams, bigrams, section = {}, {}, None
with open(sys.argv[1], encoding="utf-8") as lines:
    for line in lines:
        line = line.strip()
        if not line or line.startswith("\\data\\"): continue
        if line == "\\end\\": break
        if line.startswith("\\"):
            section = line
            continue
        if line.startswith("ngram "): continue
        fields = line.split("\t")
        try: value = float(fields[0])
        except ValueError: continue
        if section == "\\1-grams:" and len(fields) >= 2:
            unigrams[fields[1]] = (value, float(fields[2]) if len(fields) > 2 else 0.0)
        elif section == "\\2-grams:" and len(fields) >= 3:
            bigrams.setdefault(fields[1], {})[fields[2]] = (value, float(fields[3]) if len(fields) > 3 else 0.0)
print(time.perf_counter() - start, len(unigrams))
)";

// ru_maxrss is a high-water mark for the whole process and never falls. A difference therefore
// shows only how far a step raised the peak, not how much it allocated.
long peakResidentKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Pieces "▁ka", "ro", ... over the syllables; id 1024 is the blank.
vokaline::Vocabulary vocabulary() {
    vokaline::Vocabulary pieces;
    for (int64_t id = 0; id < kBlank; ++id) {
        // Trace: id 0 gives "▁ka", id 1 gives "ro", id 40 (40 % 20 = 0, 40 % 3 = 1) gives "ka40",
        // and id 42 gives "▁mi42". Ids below 40 carry no number, so texts repeat there: ids 3 and
        // 23 are "▁sen" and "sen".
        const std::string& syllable = syllables()[static_cast<size_t>(id) % syllables().size()];
        pieces[id] = (id % 3 == 0 ? kMark : "") + syllable + (id >= 40 ? std::to_string(id) : "");
    }
    return pieces;
}

// Log-softmax frames: mostly the blank, now and then a token, with noise.
const std::vector<std::vector<float>>& frames() {
    // A lambda-initialised static, so the random matrix is built once per process on the first
    // call. Each benchmark makes that call before its timed loop.
    static const std::vector<std::vector<float>> matrix = [] {
        std::mt19937_64 generator(9);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        std::uniform_int_distribution<int64_t> token(0, kBlank - 1);
        // About 30% of frames boost a random non-blank token, and the rest boost the blank.
        std::bernoulli_distribution speaks(0.3);
        std::vector<std::vector<float>> result(kFrames, std::vector<float>(kTokens));
        for (auto& frame : result) {
            float sum = 0;
            for (float& value : frame) value = noise(generator);
            // Adding 8 to one class over unit-variance noise makes that class the clear maximum of
            // the frame.
            frame[static_cast<size_t>(speaks(generator) ? token(generator) : kBlank)] += 8.0f;
            // The exponentials are summed without first subtracting the maximum. The values are
            // noise plus at most 8, so they stay far from float overflow.
            for (float value : frame) sum += std::exp(value);
            const float logSum = std::log(sum);
            // Subtracting the log of the sum of exponentials turns each row into log-probabilities
            // whose exponentials sum to 1.
            for (float& value : frame) value -= logSum;
        }
        return result;
    }();
    return matrix;
}

// A model over words of two syllables, as the pieces spell them.
const ARPALanguageModel& languageModel() {
    static const ARPALanguageModel model = [] {
        const fs::path file = temporaryFile("ctc-lm.arpa");
        FILE* out = std::fopen(file.c_str(), "w");
        std::fprintf(out, "\\1-grams:\n");
        // All 20 × 20 = 400 two-syllable words, each with log probability -2.5 and back-off -0.4.
        for (const auto& a : syllables())
            for (const auto& b : syllables()) std::fprintf(out, "-2.5\t%s%s\t-0.4\n", a.c_str(), b.c_str());
        std::fprintf(out, "\\2-grams:\n");
        // Twenty bigrams: word i+"ka" followed by word (i+1)+"ro", e.g. "kaka roro", wrapping at
        // the end to "monka karo".
        for (size_t i = 0; i < syllables().size(); ++i)
            std::fprintf(out, "-1.0\t%s%s\t%s%s\n", syllables()[i].c_str(), syllables()[0].c_str(),
                         syllables()[(i + 1) % syllables().size()].c_str(), syllables()[1].c_str());
        std::fprintf(out, "\\end\\\n");
        std::fclose(out);
        ARPALanguageModel loaded = ARPALanguageModel::load(file);
        fs::remove(file);
        return loaded;
    }();
    return model;
}

}  // namespace

static void BM_ArpaLoadHundredMegabytes(benchmark::State& state) {
    const fs::path file = temporaryFile("large.arpa");
    // 1,000,000 unigrams and 100u << 20 = 104,857,600 bytes. The file is written once, outside the
    // measured loop.
    writeArpa(file, 1000000, 100u << 20);
    const auto bytes = static_cast<int64_t>(fs::file_size(file));
    // Stays -1 until set, so peak growth is recorded on the first iteration only, when the load
    // can still raise the process's high-water mark.
    long growth = -1;
    double seconds = 0;
    for (auto _ : state) {
        const long before = peakResidentKilobytes();
        const auto start = std::chrono::steady_clock::now();
        const ARPALanguageModel model = ARPALanguageModel::load(file);
        // Only the load itself is timed here. seconds sums the iterations and is divided by their
        // count below to give the mean.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (growth < 0) growth = peakResidentKilobytes() - before;
        benchmark::DoNotOptimize(model.unigramCount());
    }
    const double python = lorvane::benchmarks::pythonSeconds(kPythonArpaReader, "'" + file.string() + "'");
    lorvane::benchmarks::reportAnchor(state, "python", python, seconds / static_cast<double>(state.iterations()));
    fs::remove(file);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["peakRssGrowthMB"] = static_cast<double>(growth) / 1024.0;
    state.counters["fileMB"] = static_cast<double>(bytes) / (1 << 20);
}
// Fixed at three iterations, since each one loads the whole 100 MB file.
BENCHMARK(BM_ArpaLoadHundredMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_CtcBeamSearchOneHour(benchmark::State& state) {
    const auto pieces = vocabulary();
    const auto& matrix = frames();
    const auto& lm = languageModel();
    std::string text;
    // Each iteration overwrites text, and only the last result's length is reported. Keeping the
    // result stops the call from being optimised out.
    for (auto _ : state) text = vokaline::ctcBeamSearch(matrix, pieces, &lm, 10, 0.5f, 1.0f, kBlank, 10);
    state.counters["characters"] = static_cast<double>(text.size());
}
BENCHMARK(BM_CtcBeamSearchOneHour)->Unit(benchmark::kMillisecond);

static void BM_CtcGreedyOneHourLists(benchmark::State& state) {
    const auto pieces = vocabulary();
    const auto& matrix = frames();
    for (auto _ : state) benchmark::DoNotOptimize(vokaline::ctcGreedyDecode(matrix, pieces, kBlank));
}
BENCHMARK(BM_CtcGreedyOneHourLists)->Unit(benchmark::kMillisecond);

static void BM_CtcGreedyOneHourMultiArray(benchmark::State& state) {
    const auto pieces = vocabulary();
    const auto& matrix = frames();
    // A 1 × 45,000 × 1,025 array filled row by row at offset t × kTokens, so it holds the same
    // values as frames() in one block. The copy happens before the timed loop, so the two greedy
    // benchmarks differ only in their input form.
    coreml::MLMultiArray array({1, static_cast<int64_t>(kFrames), static_cast<int64_t>(kTokens)},
                               coreml::MLMultiArrayDataType::Float32);
    auto* data = static_cast<float*>(array.dataPointer());
    for (size_t t = 0; t < kFrames; ++t) std::copy(matrix[t].begin(), matrix[t].end(), data + t * kTokens);
    for (auto _ : state) benchmark::DoNotOptimize(vokaline::ctcGreedyDecode(array, pieces, kBlank));
}
BENCHMARK(BM_CtcGreedyOneHourMultiArray)->Unit(benchmark::kMillisecond);
