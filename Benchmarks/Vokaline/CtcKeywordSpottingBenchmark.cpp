// CTC keyword spotting on one hour of frames: 100 terms of five tokens in a
// matrix of 45,000 frames × 1,025 classes, the constrained score of a term over
// 40 frames, the log-softmax and trim of one 15 s chunk's output (188 × 1,025),
// and the merge of 240 chunks into one matrix. Each is measured beside the same
// computation written with numpy (Debian's python3-numpy), run in the same
// process's run; "numpyOverOurs" is numpy's time over ours.
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbs.h"

#include <algorithm>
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
using Matrix = std::vector<std::vector<float>>;
using vokaline::CtcKeywordSpotter;

// Together with kClasses these size the one-hour matrix: 45,000 × 1,025 floats, about 184 MB.
constexpr int64_t kFrames = 45000;
constexpr int64_t kClasses = 1025;
// The last class, kClasses - 1, which matches the numpy script's use of V - 1 as the blank.
constexpr int64_t kBlank = 1024;
constexpr int64_t kTerms = 100;
// Every planted term has this many ids. The numpy side reshapes the tokens file to (kTerms,
// kTokens), so no term may be shorter or longer.
constexpr int64_t kTokens = 5;
constexpr int64_t kChunkFrames = 188;
// 240 chunks of 15 s make one hour. With 25 overlapping frames, the numpy merge builds 188 + 239 ×
// (188 - 25) = 39,145 rows.
constexpr int64_t kChunks = 240;
constexpr int64_t kOverlapFrames = 25;
// Seconds per frame: 240,000 samples over 188 frames is about 1,276.6 samples, and dividing by
// 16,000 gives about 0.0798 s, close to 80 ms.
constexpr double kFrameDuration = 240000.0 / 188.0 / 16000.0;

// The numpy side of every measurement. argv: the command, a file prefix, then
// the command's numbers; prints seconds per run (and, for spotting, the sum of
// every term's best score).
const char* const kNumpyScript = R"(
import sys, time, numpy as np
command, prefix = sys.argv[1], sys.argv[2]
numbers = [int(x) for x in sys.argv[3:]]
NEG = np.float32(-3.4028235e38)
LN2 = np.float32(0.6931472)

def keyword_columns(M, tokens, blank):
    """The normalised score of each whole keyword (rows 0 ... T) for K keywords of N tokens at once."""
    T = M.shape[0]
    K, N = tokens.shape
    S = 2 * N + 1
    states = np.arange(S)
    is_blank = (states % 2 == 0)
    kinds = np.zeros((K, S), np.int64)
    ids = np.zeros((K, S), np.int64)
    ids[:, 1::2] = tokens
    sym_wild = np.zeros((K, S), bool); sym_wild[:, 1::2] = tokens == -1
    sym_tok = np.zeros((K, S), bool); sym_tok[:, 1::2] = tokens != -1
    allowed = np.zeros((K, S), bool)
    allowed[:, 3::2] = (sym_tok[:, 3::2] & (sym_wild[:, 1:-2:2] | (sym_tok[:, 1:-2:2] & (ids[:, 1:-2:2] != ids[:, 3::2])))) | \
                       (sym_wild[:, 3::2] & sym_tok[:, 1:-2:2])
    in_row = (tokens >= 0) & (tokens < M.shape[1])
    safe = np.where(in_row, tokens, 0)
    score = np.full((K, S), NEG, np.float32); score[:, 0] = 0
    start = np.zeros((K, S), np.int64); last = np.zeros((K, S), np.int64)
    d = np.maximum((tokens != -1).sum(1), 1).astype(np.float32)
    column = np.empty((T + 1, K), np.float32)
    sym, blk = S - 2, S - 1
    def collapse(t):
        column[t] = np.where(score[:, sym] >= score[:, blk], score[:, sym], score[:, blk]) / d
    collapse(0)
    rows = np.arange(K)[:, None]
    e = np.zeros((K, S), np.float32)
    for j in range(1, T + 1):
        f = M[j - 1]
        e[:, 0::2] = f[blank]
        e[:, 1::2] = np.where(sym_wild[:, 1::2], 0, np.where(in_row, f[safe], NEG))
        move = np.empty_like(score); move[:, 0] = NEG; move[:, 1:] = score[:, :-1]
        skip = np.full_like(score, NEG); skip[:, 2:] = np.where(allowed[:, 2:], score[:, :-2], NEG)
        stay_wins = score >= move
        best = np.where(stay_wins, score, move)
        back = np.where(stay_wins, 0, 1)
        skip_wins = skip > best
        best = np.where(skip_wins, skip, best)
        back = np.where(skip_wins, 2, back)
        reach = best > NEG / 2
        source = np.maximum(states - back, 0)
        from_start = np.take_along_axis(start, source, 1)
        from_last = np.take_along_axis(last, source, 1)
        new_start = np.where(reach, np.where((states == 1) & (back == 1), j - 1, from_start), 0)
        new_last = np.where(reach, np.where(is_blank, from_last, j), 0)
        score = np.where(reach, e + best, NEG).astype(np.float32)
        score[:, 0] = 0; new_start[:, 0] = j; new_last[:, 0] = 0
        start, last = new_start, new_last
        collapse(j)
    return column

if command == "spot":
    T, V, K, N = numbers
    M = np.fromfile(prefix + ".matrix", dtype=np.float32).reshape(T, V)
    tokens = np.fromfile(prefix + ".tokens", dtype=np.int64).reshape(K, N)
    began = time.perf_counter()
    column = keyword_columns(M, tokens, V - 1)
    f = column[N:]
    prev = np.vstack([np.full((1, K), NEG), f[:-1]])
    nxt = np.vstack([f[1:], np.full((1, K), NEG)])
    peaks = (prev <= f) & (nxt < f) & (f >= -15)
    elapsed = time.perf_counter() - began
    print(elapsed, float(np.where(peaks, f, -np.inf).max(0).sum()))
elif command == "constrained":
    T, V, N, begin, end, runs = numbers
    M = np.fromfile(prefix + ".matrix", dtype=np.float32).reshape(T, V)
    tokens = np.fromfile(prefix + ".tokens", dtype=np.int64).reshape(1, N)
    began = time.perf_counter()
    for _ in range(runs):
        column = keyword_columns(M[begin:end], tokens, V - 1)
        r = int(np.argmax(column[N:, 0])) + N
    print((time.perf_counter() - began) / runs, 0)
elif command == "softmax":
    T, V, kept, runs = numbers
    X = np.fromfile(prefix + ".matrix", dtype=np.float32).reshape(T, V)
    began = time.perf_counter()
    for _ in range(runs):
        m = X.max(1, keepdims=True)
        Y = X - m - np.log(np.exp(X - m).sum(1, keepdims=True))
        Y = Y[:kept].copy()
    print((time.perf_counter() - began) / runs, 0)
elif command == "merge":
    T, V, chunks, K = numbers
    C = np.fromfile(prefix + ".matrix", dtype=np.float32).reshape(T, V)
    began = time.perf_counter()
    out = np.empty((T + (chunks - 1) * (T - K), V), np.float32)
    out[:T] = C
    pos = T
    for _ in range(chunks - 1):
        out[pos - K:pos] = np.logaddexp(out[pos - K:pos], C[:K]) - LN2
        out[pos:pos + T - K] = C[K:]
        pos += T - K
    print(time.perf_counter() - began, 0)
)";

// Each benchmark passes its own name and the process id is added, so different benchmarks and
// concurrent runs do not share files.
fs::path temporaryPrefix(const std::string& name) {
    return fs::temp_directory_path() / ("ctc-spotting-" + name + "-" + std::to_string(::getpid()));
}

// Writes the rows back to back as raw native float32 with no header, the layout np.fromfile(...,
// float32).reshape(T, V) reads. Every row must have the same length.
void writeMatrix(const fs::path& prefix, const Matrix& matrix) {
    FILE* file = std::fopen((prefix.string() + ".matrix").c_str(), "wb");
    for (const auto& row : matrix) std::fwrite(row.data(), sizeof(float), row.size(), file);
    std::fclose(file);
}

// Writes the ids as raw int64, term after term, to be read by np.fromfile(..., int64).reshape(K,
// N).
void writeTokens(const fs::path& prefix, const std::vector<std::vector<int64_t>>& terms) {
    FILE* file = std::fopen((prefix.string() + ".tokens").c_str(), "wb");
    for (const auto& tokens : terms) std::fwrite(tokens.data(), sizeof(int64_t), tokens.size(), file);
    std::fclose(file);
}

// Runs the numpy side and gives its two printed numbers; seconds < 0 when
// numpy cannot be run. The files under `prefix` are removed.
std::pair<double, double> numpy(const std::string& command, const fs::path& prefix, const std::string& numbers) {
    // The script is written beside the data, so the one prefix names every file of a measurement.
    const fs::path script = prefix.string() + ".py";
    FILE* file = std::fopen(script.c_str(), "w");
    std::fputs(kNumpyScript, file);
    std::fclose(file);
    // OPENBLAS_NUM_THREADS=1 keeps numpy's BLAS to one thread. stderr is discarded, so a missing
    // python3 or numpy shows only as output that cannot be read.
    FILE* pipe = ::popen(("OPENBLAS_NUM_THREADS=1 /usr/bin/python3 " + script.string() + " " + command + " " +
                          prefix.string() + " " + numbers + " 2>/dev/null")
                             .c_str(),
                         "r");
    // -1 seconds marks "numpy not run", and reportNumpy turns it into a ratio of -1.
    std::pair<double, double> result{-1, 0};
    if (pipe != nullptr) {
        // Both numbers must parse; a partial line also counts as a failure.
        if (std::fscanf(pipe, "%lf %lf", &result.first, &result.second) != 2) result.first = -1;
        ::pclose(pipe);
    }
    // Files are removed whether or not the run worked. std::filesystem::remove returns false
    // rather than throwing for a file that does not exist, as with .tokens for softmax and merge.
    for (const char* extension : {".py", ".matrix", ".tokens"}) fs::remove(prefix.string() + extension);
    return result;
}

// Log-softmax rows of random logits in which the blank usually wins.
Matrix randomLogProbs(int64_t frames, std::mt19937& generator) {
    // The generator is taken by reference, so a caller that draws more afterwards continues the
    // same seeded stream. BM_SpotHundredTermsInOneHour does this with plantedTerms.
    std::normal_distribution<float> logit(0.0f, 2.0f);
    Matrix matrix(static_cast<size_t>(frames), std::vector<float>(kClasses));
    for (auto& row : matrix) {
        for (float& x : row) x = logit(generator);
        row[kBlank] += 6.0f;
        vokaline::ctcLogSoftmax(row, 1.0f);
    }
    return matrix;
}

// Terms of distinct random token ids, each planted (spoken) a few times.
std::vector<std::vector<int64_t>> plantedTerms(Matrix& matrix, std::mt19937& generator) {
    std::uniform_int_distribution<int64_t> token(0, kBlank - 1);
    // The upper bound frames - kTokens - 1 keeps at + k at most frames - 2, so every planted row
    // lies inside the matrix. For 45,000 frames, at is at most 44,994.
    std::uniform_int_distribution<int64_t> place(0, static_cast<int64_t>(matrix.size()) - kTokens - 1);
    std::vector<std::vector<int64_t>> terms;
    for (int64_t i = 0; i < kTerms; ++i) {
        std::vector<int64_t> tokens;
        // Draws again until the term has kTokens distinct ids. Ids may still repeat across
        // different terms.
        while (static_cast<int64_t>(tokens.size()) < kTokens) {
            const int64_t id = token(generator);
            if (std::find(tokens.begin(), tokens.end(), id) == tokens.end()) tokens.push_back(id);
        }
        // Three copies per term, 300 plantings in all. A copy may overlap an earlier one, and the
        // later one overwrites those rows.
        for (int copy = 0; copy < 3; ++copy) {
            const int64_t at = place(generator);
            for (int64_t k = 0; k < kTokens; ++k) {
                auto& row = matrix[static_cast<size_t>(at + k)];
                // Every class of the row, the blank included, goes to -12 and the term's token to
                // -0.05. The five rows then spell the term with no blank between its tokens.
                std::fill(row.begin(), row.end(), -12.0f);
                row[static_cast<size_t>(tokens[static_cast<size_t>(k)])] = -0.05f;
            }
        }
        terms.push_back(tokens);
    }
    return terms;
}

const CtcKeywordSpotter& spotter() {
    // A function-local static: the two models load on the first call, and the spotter is then
    // shared by every benchmark in the file.
    static const CtcKeywordSpotter instance(
        vokaline::CtcModels{
            coreml::MLModel::load(fs::path(VOKALINE_CTC_MODELS_DIR) / "Scripted/standard/MelSpectrogram.mlmodelc"),
            coreml::MLModel::load(fs::path(VOKALINE_CTC_MODELS_DIR) / "Scripted/standard/AudioEncoder.mlmodelc"),
            vokaline::CtcModels::defaultConfiguration(),
            {},
            vokaline::CtcModelVariant::ctc110m},
        kBlank);
    return instance;
}

long peakResidentKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A numpyOverOurs above 1 means ours was faster. A numpySeconds of -1 (not run) fails the > 0 test
// and gives -1.
void reportNumpy(benchmark::State& state, double numpySeconds, double oursSeconds) {
    state.counters["numpySeconds"] = numpySeconds;
    state.counters["numpyOverOurs"] = numpySeconds > 0 ? numpySeconds / oursSeconds : -1;
}

}  // namespace

static void BM_SpotHundredTermsInOneHour(benchmark::State& state) {
    std::mt19937 generator(7);
    Matrix matrix = randomLogProbs(kFrames, generator);
    const auto termTokens = plantedTerms(matrix, generator);
    std::vector<vokaline::CustomVocabularyTerm> terms;
    for (size_t i = 0; i < termTokens.size(); ++i)
        terms.emplace_back("term" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, termTokens[i]);
    const vokaline::CustomVocabularyContext vocabulary(terms, 0.5f, -12.0f, 0.52f, 0.54f, 3);

    // Read after the matrix is built, so the growth counter covers the spotting and not the test
    // data.
    const long residentBefore = peakResidentKilobytes();
    std::chrono::duration<double> ours{0};
    size_t detections = 0;
    std::vector<float> bestPerTerm;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        // The matrix is moved in and taken back from result.logProbs, so each iteration spots it
        // without copying its 184 MB. The numpy side later receives this returned matrix.
        auto result = spotter().spotKeywordsFromLogProbs(std::move(matrix), kFrameDuration, vocabulary);
        ours += std::chrono::steady_clock::now() - began;
        matrix = std::move(result.logProbs);
        detections = result.detections.size();
        // Reset each iteration, so the sum compared with numpy covers the last run only. A term
        // with no detection keeps -inf.
        bestPerTerm.assign(kTerms, -INFINITY);
        for (const auto& detection : result.detections) {
            const size_t index = std::stoul(detection.term.text().substr(4));
            bestPerTerm[index] = std::max(bestPerTerm[index], detection.score);
        }
    }
    // Of the counters below, tableBytesPerTerm works out to (45,000 + 1) × 20 + 2 × 11 × 20 =
    // 900,020 + 440 = 900,460 bytes.
    state.counters["detections"] = static_cast<double>(detections);
    // The tables of one term live only during its alignment: column N over
    // every row (score, start, end) and two rows of 2N + 1 states.
    state.counters["tableBytesPerTerm"] = static_cast<double>((kFrames + 1) * (4 + 8 + 8) + 2 * (2 * kTokens + 1) * 20);
    // A peak difference: it shows how far spotting raised the high-water mark, not how much it
    // allocated.
    state.counters["peakResidentGrowthKB"] = static_cast<double>(peakResidentKilobytes() - residentBefore);

    const fs::path prefix = temporaryPrefix("spot");
    writeMatrix(prefix, matrix);
    writeTokens(prefix, termTokens);
    // numpy receives T, V, K and N for this matrix and the same token lists. It prints its time
    // and the sum of each term's best peak score.
    const auto [numpySeconds, numpyBestSum] = numpy("spot", prefix,
                                                    std::to_string(kFrames) + " " + std::to_string(kClasses) + " " +
                                                        std::to_string(kTerms) + " " + std::to_string(kTokens));
    double oursBestSum = 0;
    for (float best : bestPerTerm) oursBestSum += best;
    // Ours is the mean per iteration, while the spot command times a single numpy call.
    reportNumpy(state, numpySeconds, ours.count() / static_cast<double>(state.iterations()));
    // Agreement allows 1e-2 × 100 = 1.0 across the sum of 100 best scores, an average of 0.01 per
    // term.
    state.counters["numpyAgrees"] = std::fabs(numpyBestSum - oursBestSum) < 1e-2 * kTerms ? 1 : 0;
}
BENCHMARK(BM_SpotHundredTermsInOneHour)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_ConstrainedScoreFiveTokensFortyFrames(benchmark::State& state) {
    std::mt19937 generator(11);
    Matrix matrix = randomLogProbs(400, generator);
    // All ids are below kBlank. Each is raised to -0.1 at frames 200, 203, 206, 209 and 212, three
    // frames apart, inside the 40-frame window from 190 to 230.
    const std::vector<int64_t> tokens = {17, 230, 5, 901, 64};
    for (int64_t k = 0; k < kTokens; ++k)
        matrix[static_cast<size_t>(200 + 3 * k)][static_cast<size_t>(tokens[k])] = -0.1f;
    std::chrono::duration<double> ours{0};
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const auto score = spotter().ctcWordSpotConstrained(matrix, tokens, 190, 230);
        ours += std::chrono::steady_clock::now() - began;
        benchmark::DoNotOptimize(score.score);
    }
    const fs::path prefix = temporaryPrefix("constrained");
    writeMatrix(prefix, matrix);
    writeTokens(prefix, {tokens});
    // The arguments are T = 400, V = 1025, N = 5, the window 190 to 230, and 200 runs, over which
    // numpy reports the mean.
    const auto numpySeconds = numpy("constrained", prefix, "400 1025 5 190 230 200").first;
    reportNumpy(state, numpySeconds, ours.count() / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ConstrainedScoreFiveTokensFortyFrames)->Unit(benchmark::kMicrosecond);

static void BM_LogSoftmaxAndTrimOneChunk(benchmark::State& state) {
    std::mt19937 generator(13);
    std::normal_distribution<float> logit(0.0f, 3.0f);
    // One chunk's raw head output, 1 × 188 × 1,025, filled with logits of standard deviation 3.
    coreml::MLMultiArray output({1, kChunkFrames, kClasses}, coreml::MLMultiArrayDataType::Float32);
    auto* values = static_cast<float*>(output.dataPointer());
    for (int64_t i = 0; i < output.count(); ++i) values[i] = logit(generator);
    // 200,000 real samples of the 240,000: 157 of the 188 frames stay.
    constexpr int64_t realSamples = 200000;
    // The trimmed row count from the last iteration. It is passed to numpy so that both sides keep
    // the same rows.
    size_t kept = 0;
    std::chrono::duration<double> ours{0};
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        auto logProbs = vokaline::ctcHeadLogProbs(output, kBlank, 1.0f, 0.0f);
        vokaline::trimCtcLogProbs(logProbs, realSamples, 240000);
        ours += std::chrono::steady_clock::now() - began;
        kept = logProbs.size();
        benchmark::DoNotOptimize(logProbs.data());
    }
    state.counters["framesKept"] = static_cast<double>(kept);
    const fs::path prefix = temporaryPrefix("softmax");
    // Written straight from the array's data pointer, the same contiguous values that were filled
    // above.
    FILE* file = std::fopen((prefix.string() + ".matrix").c_str(), "wb");
    std::fwrite(values, sizeof(float), static_cast<size_t>(output.count()), file);
    std::fclose(file);
    // 188 rows of 1,025, the kept count, and 200 runs averaged on the numpy side.
    const auto numpySeconds = numpy("softmax", prefix, "188 1025 " + std::to_string(kept) + " 200").first;
    reportNumpy(state, numpySeconds, ours.count() / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LogSoftmaxAndTrimOneChunk)->Unit(benchmark::kMicrosecond);

static void BM_MergeOneHourOfChunks(benchmark::State& state) {
    std::mt19937 generator(17);
    const Matrix chunk = randomLogProbs(kChunkFrames, generator);
    size_t frames = 0;
    std::chrono::duration<double> ours{0};
    for (auto _ : state) {
        // Copying 240 chunks (240 × 188 × 1,025 floats, about 185 MB) is kept out of the
        // framework's timing. Ours is measured separately, around the merge only.
        state.PauseTiming();
        std::vector<Matrix> chunks(kChunks, chunk);
        state.ResumeTiming();
        const auto began = std::chrono::steady_clock::now();
        Matrix merged = std::move(chunks[0]);
        // Each chunk is moved in, so appendCtcChunk receives its rows rather than a copy.
        for (int64_t i = 1; i < kChunks; ++i) vokaline::appendCtcChunk(merged, std::move(chunks[i]), kOverlapFrames);
        ours += std::chrono::steady_clock::now() - began;
        frames = merged.size();
        benchmark::DoNotOptimize(merged.data());
        // Freeing the merged matrix and the emptied chunks is also kept out of the timing.
        state.PauseTiming();
        merged.clear();
        chunks.clear();
        state.ResumeTiming();
    }
    // This can be compared with the 39,145 rows the numpy side builds from the same sizes.
    state.counters["mergedFrames"] = static_cast<double>(frames);
    const fs::path prefix = temporaryPrefix("merge");
    // numpy gets the one chunk and appends it 239 more times, matching the 240 identical copies.
    // Each overlap is averaged in probability, as logaddexp minus ln 2.
    writeMatrix(prefix, chunk);
    const auto numpySeconds = numpy("merge", prefix, "188 1025 240 25").first;
    reportNumpy(state, numpySeconds, ours.count() / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MergeOneHourOfChunks)->Unit(benchmark::kMillisecond);
