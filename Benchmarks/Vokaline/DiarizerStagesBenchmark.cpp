// The diarizer stages' own work around trivial fixture models: window
// preparation of the segmentation (rolling fill and copy into the batch
// array) over ten minutes of audio, and mask preparation plus resampling of
// the embedding extraction (589 segmentation frames to the 200-frame model),
// read from the stages' own timing lines.
#include "Platform/Log/RecordingSystemLog.h"
#include "TestPaths.h"
#include "Vokaline/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "Vokaline/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"
#include "Vokaline/Shared/ArrayAudioSampleSource.h"

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

namespace {

// Directory of the test fixtures, fixed at build time.
const std::filesystem::path fixtures = VOKALINE_DIARIZER_FIXTURES_DIR;

// The number after `key` in the first recorded line that holds it.
double numberAfter(platform::RecordingSystemLog& log, const std::string& key) {
    // Lines are scanned in recording order and the first match wins. strtod reads from just past
    // the key and stops at the first non-numeric character, so "(perWindow=0.42ms)" gives 0.42.
    for (const auto& line : log.messages()) {
        const size_t at = line.find(key);
        if (at != std::string::npos) return std::strtod(line.c_str() + at + key.size(), nullptr);
    }
    // No recorded line holds the key.
    return -1;
}

}  // namespace

static void BM_SegmentationWindowPreparation(benchmark::State& state) {
    const auto model = coreml::MLModel::load(fixtures / "segmentation" / "Scripted.mlmodelc");
    // Ten minutes of a constant 0.1 at 16 kHz: 9,600,000 samples.
    const vokaline::ArrayAudioSampleSource source(std::vector<float>(600 * 16000, 0.1f));
    double perWindow = 0;
    for (auto _ : state) {
        // A new recorder in each iteration means only that run's lines are searched; the counter
        // keeps the last iteration's value.
        platform::ScopedSystemLogRecorder recorder;
        const auto output = vokaline::OfflineSegmentationProcessor().process(source, *model, {});
        benchmark::DoNotOptimize(output.numChunks);
        perWindow = numberAfter(recorder.log(), "(perWindow=");  // the preparation's, first in the line
    }
    state.counters["preparePerWindowMs"] = perWindow;
}
BENCHMARK(BM_SegmentationWindowPreparation)->Unit(benchmark::kMillisecond)->Iterations(2);

static void BM_EmbeddingMaskPreparation(benchmark::State& state) {
    const auto repository = fixtures / "speaker-diarization";
    auto plda = std::make_shared<vokaline::PLDATransform>(coreml::MLModel::load(repository / "PldaRho.mlmodelc"),
                                                          std::vector<double>(128, 1.0));
    auto extractor = vokaline::OfflineEmbeddingExtractor::make(
        coreml::MLModel::load(fixtures / "extraction" / "FBank-200.mlmodelc"),
        coreml::MLModel::load(fixtures / "extraction" / "Embedding-200.mlmodelc"), plda, {});
    vokaline::SegmentationOutput segmentation;
    // Thirty chunks of 589 frames spanning 10 s each, placed 2 s apart: the last covers 58 to 68
    // s, inside the 70 s of audio below.
    segmentation.numChunks = 30;
    segmentation.numFrames = 589;
    segmentation.frameDuration = 10.0 / 589;
    for (int i = 0; i < 30; ++i) {
        segmentation.chunkOffsets.push_back(2.0 * i);
        std::vector<std::vector<float>> weights(589, std::vector<float>(3, 0.0f));
        // Frame f goes wholly to speaker f/200: frames 0–199 to speaker 0, 200–399 to speaker 1,
        // and 400–588 to speaker 2.
        for (int f = 0; f < 589; ++f) weights[static_cast<size_t>(f)][static_cast<size_t>(f / 200)] = 1.0f;
        segmentation.speakerWeights.push_back(weights);
    }
    const std::vector<float> audio(70 * 16000, 0.1f);
    double maskPerEvaluation = 0, resamplePerValid = 0;
    for (auto _ : state) {
        platform::ScopedSystemLogRecorder recorder;
        const auto results = extractor->extractEmbeddings(audio, segmentation);
        benchmark::DoNotOptimize(results.data());
        maskPerEvaluation = numberAfter(recorder.log(), "(perEval=");
        // The number is read on the line holding "resampleTotal=", starting 10 characters (the
        // length of "(perValid=") past that marker. When several lines match, the last one wins.
        for (const auto& line : recorder->messages()) {
            const size_t resample = line.find("resampleTotal=");
            if (resample == std::string::npos) continue;
            const size_t per = line.find("(perValid=", resample);
            resamplePerValid = std::strtod(line.c_str() + per + 10, nullptr);
        }
    }
    state.counters["maskPrepPerEvalMs"] = maskPerEvaluation;
    state.counters["resamplePerValidMs"] = resamplePerValid;
}
BENCHMARK(BM_EmbeddingMaskPreparation)->Unit(benchmark::kMillisecond)->Iterations(3);
