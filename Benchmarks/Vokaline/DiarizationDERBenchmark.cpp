// The diarization error rate of two hours at 10 ms frames (720,000 frames),
// five reference and five hypothesis speakers each talking in runs and pauses
// of 1 to 4 s, beside the same counting written with numpy (activity matrices,
// overlap product, best of the 120 mappings, per-frame counts) in the same run.
#include "Vokaline/Diarizer/DiarizationDER.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

// The last run of every speaker is clipped at kSeconds, so no segment ends after 7200 s.
constexpr double kSeconds = 2 * 3600;
constexpr double kFrameStep = 0.01;
// The numpy script hard-codes five activity columns and the permutations of range(5), so changing
// this count means changing the script as well.
constexpr int kSpeakers = 5;

// For each speaker in turn, an opening pause is followed by alternating runs of speech and pauses,
// each drawn uniformly from 1 to 4 s. Segments are therefore grouped by speaker, not sorted by
// time. Names are the prefix plus the index, such as "r3", and numpySeconds strips exactly one
// leading character, so the prefix must be one character long.
std::vector<vokaline::DERSpeakerSegment> talk(const std::string& prefix, std::mt19937_64& generator) {
    std::uniform_real_distribution<double> length(1.0, 4.0);
    std::vector<vokaline::DERSpeakerSegment> segments;
    for (int speaker = 0; speaker < kSpeakers; ++speaker) {
        double time = length(generator);
        while (time < kSeconds) {
            // For example, a run starting at 7198.5 s with a drawn length of 3.2 s ends at 7200 s;
            // the following pause then moves time past kSeconds and the loop stops.
            const double end = std::min(kSeconds, time + length(generator));
            segments.push_back({prefix + std::to_string(speaker), time, end});
            time = end + length(generator);
        }
    }
    return segments;
}

// Seconds numpy takes for the same counting on the same segments (written to
// a temporary file); negative when numpy is missing.
double numpySeconds(const std::vector<vokaline::DERSpeakerSegment>& ref,
                    const std::vector<vokaline::DERSpeakerSegment>& hyp) {
    // mkstemp rewrites the XXXXXX in place, so afterwards path names the created file that the
    // script reads and unlink removes.
    char path[] = "/tmp/der-benchmark-XXXXXX";
    const int descriptor = ::mkstemp(path);
    if (descriptor < 0) return -1;
    // fdopen takes over the descriptor, so the fclose below also closes it.
    FILE* file = ::fdopen(descriptor, "w");
    // Each line holds the kind ('r' or 'h'), the speaker index without its prefix, and start and
    // end printed with 17 significant digits so that both sides round to the same frames.
    for (const auto* segments : {&ref, &hyp})
        for (const auto& segment : *segments)
            std::fprintf(file, "%c %s %.17g %.17g\n", segments == &ref ? 'r' : 'h', segment.speaker.substr(1).c_str(),
                         segment.start, segment.end);
    std::fclose(file);
    // Timing starts after parsing. A time t falls in frame ceil(t/step - 0.5), so a start of 1.234
    // s gives frame 123. The counts are computed but only the elapsed time is printed.
    const std::string script = R"(
import sys, time, itertools, numpy as np
rows = [line.split() for line in open(sys.argv[1])]
step = 0.01
def parse(kind):
    return [(int(s), float(a), float(b)) for k, s, a, b in rows if k == kind]
ref, hyp = parse("r"), parse("h")
start = time.perf_counter()
n = int(np.ceil(max(e for _, _, e in ref + hyp) / step)) + 1
def activity(segments):
    m = np.zeros((n, 5), dtype=bool)
    s = np.array([x[1] for x in segments]); e = np.array([x[2] for x in segments])
    first = np.maximum(0, np.ceil(s / step - 0.5)).astype(np.int64)
    last = np.minimum(n, np.ceil(e / step - 0.5)).astype(np.int64)
    for f, l, k in zip(first, last, [x[0] for x in segments]):
        m[f:l, k] = True
    return m
R, H = activity(ref), activity(hyp)
O = H.T.astype(np.int64) @ R.astype(np.int64)
mapped = np.array(max(itertools.permutations(range(5)), key=lambda p: sum(O[h, p[h]] for h in range(5))))
nR, nH = R.sum(1), H.sum(1)
correct = (H & R[:, mapped]).sum(1)
counts = (np.maximum(0, nR - nH).sum(), np.maximum(0, nH - nR).sum(), (np.minimum(nR, nH) - correct).sum(), nR.sum())
print(time.perf_counter() - start)
)";
    // The script is wrapped in single quotes, so it must contain none itself. One BLAS thread
    // keeps the matrix product single-threaded, and stderr is discarded, so a failure leaves
    // nothing to read.
    FILE* pipe =
        ::popen(("OPENBLAS_NUM_THREADS=1 /usr/bin/python3 -c '" + script + "' " + path + " 2>/dev/null").c_str(), "r");
    double seconds = -1;
    if (pipe != nullptr) {
        // When python or numpy is missing, nothing parses and the result stays -1.
        if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
        ::pclose(pipe);
    }
    ::unlink(path);
    return seconds;
}

}  // namespace

static void BM_DiarizationErrorRateTwoHours(benchmark::State& state) {
    // With a fixed seed, and ref drawn before hyp from the same generator, both sets are the same
    // on every run but differ from each other.
    std::mt19937_64 generator(17);
    const auto ref = talk("r", generator);
    const auto hyp = talk("h", generator);
    // Only compute() is timed by hand; the sum divided by the iteration count gives the mean per
    // call.
    std::chrono::duration<double> ours{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const vokaline::DERResult result = vokaline::DiarizationDER::compute(ref, hyp, kFrameStep, 0);
        ours += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(result.der);
    }
    // numpy runs once, after the loop, outside the benchmark's timed region.
    const double numpy = numpySeconds(ref, hyp);
    state.counters["numpySeconds"] = numpy;
    // For example, numpy at 0.5 s against a mean of 0.05 s gives 10. A missing numpy makes this
    // negative.
    state.counters["numpyOverOurs"] = numpy / (ours.count() / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DiarizationErrorRateTwoHours)->Unit(benchmark::kMillisecond);
