// The online diarizer's hot paths: powerset decoding of one chunk, the
// chunk's masks, activities and timed segments, the glue of one 10-second
// chunk around the scripted models (the chunk's time minus the same
// predictions run bare), and ten minutes of two tone-band voices end to end.
#include "Platform/CoreML/MLFeatureProvider.h"
#include "TestPaths.h"
#include "Vokaline/Diarizer/Core/ChunkSpeakerSegments.h"
#include "Vokaline/Diarizer/Core/DiarizerManager.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>

#include <benchmark/benchmark.h>

namespace {

using Clock = std::chrono::steady_clock;
// The diarizer's test fixtures, including the scripted models and the pyannote and wespeaker
// models.
const std::filesystem::path fixtures = VOKALINE_DIARIZER_FIXTURES_DIR;
// Frames in one 10-second chunk.
constexpr size_t frames = 589;

// The OpenBLAS core type the figures were measured under, in the report's context.
const bool coreTypeNoted = [] {
    // Runs during static initialization, so the context is noted before any benchmark starts.
    const char* coreType = std::getenv("OPENBLAS_CORETYPE");
    benchmark::AddCustomContext("OPENBLAS_CORETYPE", coreType ? coreType : "(unset)");
    return true;
}();

double millisecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Seed 7: 589 frames of 7 uniform scores in [0, 1), the powerset classes of one chunk.
std::vector<std::vector<float>> randomScores() {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> score(0, 1);
    std::vector<std::vector<float>> rows(frames, std::vector<float>(7));
    for (auto& row : rows)
        for (auto& value : row) value = score(generator);
    return rows;
}

// Three speakers in turn, with overlaps: runs of 60 to 120 frames.
vokaline::BinarizedSegments typicalActivity() {
    // One chunk of 589 frames by 3 speakers, all off to start.
    vokaline::BinarizedSegments segments(1, std::vector<std::vector<float>>(frames, std::vector<float>(3)));
    for (size_t f = 0; f < frames; ++f) {
        segments[0][f][(f / 90) % 3] = 1.0f;
        // The last 9 frames of each 90 (f % 90 from 81 to 89) also turn on the next speaker.
        if (f % 90 > 80) segments[0][f][(f / 90 + 1) % 3] = 1.0f;
    }
    return segments;
}

// A 10-second chunk whose score table (frame f, class c at sample 7f + c)
// gives each of the three speakers a third of the frames.
std::vector<float> scriptedChunk() {
    // 160000 samples of 0.01, then the first 589 × 7 = 4123 are zeroed to form the score table.
    std::vector<float> samples(160000, 0.01f);
    std::fill_n(samples.begin(), frames * 7, 0.0f);
    // The class is 1 + f * 3 / 589: frames 0 to 196 get class 1, 197 to 392 class 2, 393 to 588
    // class 3, each scored 10.
    for (size_t f = 0; f < frames; ++f) samples[7 * f + 1 + (f * 3 / frames)] = 10.0f;
    return samples;
}

std::shared_ptr<coreml::MLMultiArray> arrayOf(std::vector<int64_t> shape, const float* values) {
    auto array = std::make_shared<coreml::MLMultiArray>(std::move(shape), coreml::MLMultiArrayDataType::Float32);
    // Copies count() floats, so values must hold at least the shape's product.
    std::copy_n(values, array->count(), static_cast<float*>(array->dataPointer()));
    return array;
}

}  // namespace

static void BM_PowersetDecoding(benchmark::State& state) {
    const auto scores = randomScores();
    const vokaline::ANEMemoryOptimizer optimizer;
    // Argument 1 runs the fallback, 0 the optimized conversion with the optimizer's scratch.
    const bool fallback = state.range(0) == 1;
    for (auto _ : state) {
        auto segments = fallback ? vokaline::SegmentationProcessor::powersetConversionFallback(scores)
                                 : vokaline::SegmentationProcessor::powersetConversionOptimized(scores, optimizer);
        benchmark::DoNotOptimize(segments);
    }
    state.SetLabel(fallback ? "fallback" : "aligned scratch");
}
BENCHMARK(BM_PowersetDecoding)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

static void BM_ChunkMasksActivitiesAndSegments(benchmark::State& state) {
    const auto activity = typicalActivity();
    const std::vector<std::vector<float>> embeddings(3, std::vector<float>(256, 0.1f));
    const std::vector<std::string> ids = {"1", "2", "3"};
    for (auto _ : state) {
        // Activities are computed before the segments because createTimedSegments takes them.
        auto masks = vokaline::speakerMasks(activity);
        const auto activities = vokaline::calculateSpeakerActivities(activity);
        auto segments = vokaline::createTimedSegments(activity, vokaline::SlidingWindow{30.0}, embeddings, ids,
                                                      activities, 10.0f, 1.0f);
        benchmark::DoNotOptimize(masks);
        benchmark::DoNotOptimize(segments);
    }
}
BENCHMARK(BM_ChunkMasksActivitiesAndSegments)->Unit(benchmark::kMicrosecond);

static void BM_ChunkGlue(benchmark::State& state) {
    const auto segmentation = coreml::MLModel::load(fixtures / "segmentation" / "Scripted.mlmodelc");
    const auto embedding = coreml::MLModel::load(fixtures / "embedding" / "Scripted.mlmodelc");
    vokaline::DiarizerManager manager;
    manager.initialize({segmentation, embedding, 0});
    const auto chunk = scriptedChunk();

    // The same predictions, bare: one segmentation and one embedding per speaker.
    const coreml::MLDictionaryFeatureProvider audio({{"audio", arrayOf({1, 1, 160000}, chunk.data())}});
    // Three rows of 160000, the chunk in the first and zeros in the other two.
    std::vector<float> waveform(3 * 160000, 0.0f);
    std::copy(chunk.begin(), chunk.end(), waveform.begin());
    std::vector<std::shared_ptr<coreml::MLFeatureProvider>> masks;
    for (size_t s = 0; s < 3; ++s) {
        std::vector<float> mask(3 * frames, 0.0f);
        // Only the first row's 589 entries are set: speaker s gets its third of the frames, the
        // same split as the score table.
        for (size_t f = 0; f < frames; ++f) mask[f] = f * 3 / frames == s ? 1.0f : 0.0f;
        masks.push_back(
            std::make_shared<coreml::MLDictionaryFeatureProvider>(std::map<std::string, coreml::MLFeatureValue>{
                {"waveform", arrayOf({3, 160000}, waveform.data())},
                {"mask", arrayOf({3, static_cast<int64_t>(frames)}, mask.data())}}));
    }

    double chunkMilliseconds = 0;
    double modelMilliseconds = 0;
    for (auto _ : state) {
        // Each iteration times the full diarization, then the bare predictions, back to back.
        const auto started = Clock::now();
        auto result = manager.performCompleteDiarization(chunk);
        const auto diarized = Clock::now();
        benchmark::DoNotOptimize(result);
        auto scores = segmentation->prediction(audio);
        benchmark::DoNotOptimize(scores);
        for (const auto& input : masks) {
            auto output = embedding->prediction(*input);
            benchmark::DoNotOptimize(output);
        }
        chunkMilliseconds += millisecondsBetween(started, diarized);
        modelMilliseconds += millisecondsBetween(diarized, Clock::now());
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["chunkMs"] = chunkMilliseconds / iterations;
    state.counters["modelsMs"] = modelMilliseconds / iterations;
    // The recognizer's own work: chunk time minus the bare predictions' time, averaged per
    // iteration.
    state.counters["glueMs"] = (chunkMilliseconds - modelMilliseconds) / iterations;
}
BENCHMARK(BM_ChunkGlue)->Unit(benchmark::kMillisecond);

static void BM_TenMinutesOfTwoVoices(benchmark::State& state) {
    const auto repository = fixtures / "speaker-diarization";
    const auto models = vokaline::DiarizerModels::load(repository / "pyannote_segmentation.mlmodelc",
                                                       repository / "wespeaker_v2.mlmodelc");
    std::vector<float> audio(600 * 16000);
    for (size_t i = 0; i < audio.size(); ++i) {
        // The tone switches every 7 s (7 × 16000 samples), between 80000 / 272 (about 294 Hz) and
        // 1000 Hz, so two voices take turns.
        const double frequency = (i / (7 * 16000)) % 2 == 0 ? 16000.0 * 5 / 272 : 1000.0;
        audio[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i / 16000));
    }
    size_t speakers = 0;
    double milliseconds = 0;
    for (auto _ : state) {
        // A new manager each iteration, so no speakers carry over from the previous pass.
        vokaline::DiarizerManager manager;
        manager.initialize(models);
        // The clock starts after initialize, so loading the models is left out.
        const auto started = Clock::now();
        auto result = manager.performCompleteDiarization(audio);
        milliseconds += millisecondsBetween(started, Clock::now());
        benchmark::DoNotOptimize(result);
        // The speaker count from the last iteration.
        speakers = manager.speakerManager.speakerCount();
    }
    // The divisor 60 is the 600 seconds taken as 10-second chunks.
    state.counters["msPerChunk"] = milliseconds / (60.0 * static_cast<double>(state.iterations()));
    state.counters["speakers"] = static_cast<double>(speakers);
}
// Two iterations, since each one is ten minutes of audio.
BENCHMARK(BM_TenMinutesOfTwoVoices)->Unit(benchmark::kMillisecond)->Iterations(2);
