/*
 * Exercises OfflineDiarizerManager end to end on a synthetic 60 s recording in which two pure
 * tones stand for two speakers. The fixture builds on HubTest's models folder, temporary folder,
 * fake hub and recorded log. It either copies the fixture repository into the models folder
 * (cache) or publishes it on the hub (serve), so a load finds the models locally or downloads
 * them. Tests call prepareModels or initialize before process, or let process prepare on its own.
 * They then check the returned turns, progress calls, timings, exported embeddings, log lines and
 * errors.
 */
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Support/BusySharedPool.h"
#include "TestPaths.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "Vokaline/Diarizer/Offline/OfflineDiarizerFixtures.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/Support/AudioTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

using namespace vokaline;
using lorvane::testing::BusySharedPool;
using lorvane::testing::HubTest;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;
using lorvane::testing::diarizerFixtures;
using lorvane::testing::kBandA;
using lorvane::testing::kBandB;

namespace {

// Adds seconds × 16000 samples, truncated: a 16 kHz tone of amplitude 0.5, or silence when
// frequency is zero or negative. For example, append(audio, 0, 3) adds 48000 zeros.
void append(std::vector<float>& audio, double frequency, double seconds) {
    const auto samples = static_cast<size_t>(seconds * 16000);
    if (frequency <= 0) {
        audio.insert(audio.end(), samples, 0.0f);
        return;
    }
    const auto tone = test::sine(frequency, 16000, samples, 0.5f);
    audio.insert(audio.end(), tone.begin(), tone.end());
}

// Voice A 0–12 s, B 12–30 s, silence to 33 s, A to 47 s, B to 60 s.
std::vector<float> conversation() {
    // 12 + 18 + 3 + 14 + 13 = 60 s, i.e. 960000 samples; the 3 s gap is the only silence.
    std::vector<float> audio;
    append(audio, kBandA, 12);
    append(audio, kBandB, 18);
    append(audio, 0, 3);
    append(audio, kBandA, 14);
    append(audio, kBandB, 13);
    return audio;
}

struct Turn {
    std::string speaker;
    double start, end;
};

// Every repository path here sits under the models folder, in speaker-diarization.
class OfflineDiarizerManagerTest : public HubTest {
protected:
    fs::path repositoryFolder() const { return models.path() / "speaker-diarization"; }
    // Places the whole fixture repository in the models folder, so loading needs no download.
    void cache() {
        fs::copy(diarizerFixtures / "speaker-diarization", repositoryFolder(), fs::copy_options::recursive);
    }
    // Makes the fixture repository downloadable at the diarizer's remote path, for tests that
    // start with an empty cache.
    void serve() {
        hub.addFolderFromDisk(repo::remotePath(Repo::diarizer), "", diarizerFixtures / "speaker-diarization");
    }

    // Copies the fixture only when the folder is missing, so a second call in one test reuses the
    // existing cache; returns a manager whose models are already loaded.
    OfflineDiarizerManager prepared(OfflineDiarizerConfig config = {}) {
        if (!fs::exists(repositoryFolder())) cache();
        OfflineDiarizerManager manager(std::move(config));
        manager.prepareModels(models.path());
        return manager;
    }
    // Looks only at the OfflineDiarizer log category; used where a line ends in a measured
    // duration that cannot be matched exactly.
    bool loggedStartingWith(const std::string& prefix) {
        for (const auto& line : log->messages("OfflineDiarizer"))
            if (line.starts_with(prefix)) return true;
        return false;
    }
};

// Asserts the count first so indexing is safe. Speaker ids must then match exactly and times
// within 0.05 s, with each failure tagged by its index.
void expectTurns(const DiarizationResult& result, const std::vector<Turn>& turns) {
    ASSERT_EQ(result.segments.size(), turns.size());
    for (size_t i = 0; i < turns.size(); ++i) {
        EXPECT_EQ(result.segments[i].speakerId, turns[i].speaker) << i;
        EXPECT_NEAR(result.segments[i].startTimeSeconds, turns[i].start, 0.05) << i;
        EXPECT_NEAR(result.segments[i].endTimeSeconds, turns[i].end, 0.05) << i;
    }
}

// The 30–33 s silence gives no segment, and returning voices keep their first labels: A stays S1
// and B stays S2.
const std::vector<Turn> expectedTurns = {{"S1", 0, 12}, {"S2", 12, 30}, {"S1", 33, 47}, {"S2", 47, 60}};

}  // namespace

TEST_F(OfflineDiarizerManagerTest, TellsTheTwoVoicesApartFromSamples) {
    auto manager = prepared();
    // The callback may run on another thread, so its records are guarded.
    std::vector<std::pair<int64_t, int64_t>> progress;
    std::mutex progressMutex;
    const DiarizationResult result = manager.process(conversation(), [&](int64_t done, int64_t total) {
        std::lock_guard lock(progressMutex);
        progress.emplace_back(done, total);
    });
    expectTurns(result, expectedTurns);
    // One call per segmentation window, in order, each with the same total: 60 s gives 30 here and
    // 20 s gives 10 in the no-speech test.
    ASSERT_EQ(progress.size(), 30u);
    for (int64_t i = 0; i < 30; ++i)
        EXPECT_EQ(progress[static_cast<size_t>(i)], (std::pair<int64_t, int64_t>{i + 1, 30}));
    ASSERT_TRUE(result.speakerDatabase.has_value());
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    // The database keeps one embedding per speaker, and S1's equals the embedding of its first
    // segment.
    EXPECT_EQ(result.speakerDatabase->at("S1"), result.segments[0].embedding);
    EXPECT_FALSE(result.chunkEmbeddings.has_value());
    ASSERT_TRUE(result.timings.has_value());
    const PipelineTimings& t = *result.timings;
    // Samples were passed in memory, so there is no loading time; the file test expects a positive
    // one.
    EXPECT_EQ(t.audioLoadingSeconds, 0);
    EXPECT_EQ(t.modelCompilationSeconds, manager.models()->compilationDuration);
    // Total inference is exactly the sum of the three stage times, compared for equality rather
    // than nearness.
    EXPECT_EQ(t.totalInferenceSeconds,
              t.segmentationSeconds + t.embeddingExtractionSeconds + t.speakerClusteringSeconds);
    EXPECT_GE(t.postProcessingSeconds, 0);
    // The time is printed with platform::doubleText, so the message can be rebuilt exactly from
    // the returned timing.
    EXPECT_TRUE(
        log->contains("Segmentation completed in " + platform::doubleText(t.segmentationSeconds) + "s (async)"));
    EXPECT_TRUE(loggedStartingWith("Clustering completed in "));
    EXPECT_TRUE(loggedStartingWith("Embedding extraction produced "));
}

TEST_F(OfflineDiarizerManagerTest, AFileIsConvertedOnceAndItsTemporaryFileRemoved) {
    auto manager = prepared();
    // The conversation as 44.1 kHz stereo, made by sox from a 16 kHz mono WAV.
    const auto bytes = AudioWAV::data(conversation(), 16000, false);
    // The mono source is deleted after conversion, so only the converted file and anything process
    // leaves behind stay in the folder.
    const fs::path mono = temporary.path() / "conversation-16k.wav";
    const fs::path file = temporary.path() / "conversation.wav";
    std::ofstream(mono, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::string command = "sox -q '" + mono.string() + "' -r 44100 -c 2 '" + file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "sox is installed by scripts/bootstrap";
    fs::remove(mono);
    // The same turns as from raw samples show that process brings the 44.1 kHz stereo file into
    // the form the pipeline needs.
    const DiarizationResult result = manager.process(file);
    expectTurns(result, expectedTurns);
    EXPECT_GT(result.timings->audioLoadingSeconds, 0);
    // Counts files named vokaline-streaming-… in the temporary folder; none may remain after
    // process returns.
    size_t leftovers = 0;
    for (const auto& entry : fs::directory_iterator(temporary.path()))
        leftovers += entry.path().filename().string().starts_with("vokaline-streaming-") ? 1 : 0;
    EXPECT_EQ(leftovers, 0u);

    // An unreadable file: the factory's error, no progress call.
    int calls = 0;
    // A missing file throws before segmentation starts, so progress is never reported.
    EXPECT_ANY_THROW(manager.process(temporary.path() / "missing.wav", [&](int64_t, int64_t) { ++calls; }));
    EXPECT_EQ(calls, 0);
}

TEST_F(OfflineDiarizerManagerTest, NoSpeechFailsAfterOrBeforeTheProgress) {
    auto manager = prepared();
    int calls = 0;
    const auto count = [&](int64_t, int64_t) { ++calls; };
    std::vector<float> silence;
    // 20 s of zeros: segmentation still reports all 10 windows before the no-speech error.
    append(silence, 0, 20);
    EXPECT_EQ(std::string(thrownBy<OfflineDiarizationError>([&] { manager.process(silence, count); }).what()),
              "No speech detected in audio");
    EXPECT_EQ(calls, 10);
    calls = 0;
    // An empty buffer fails with the same kind of error, but before any progress call.
    EXPECT_EQ(thrownBy<OfflineDiarizationError>([&] { manager.process(std::vector<float>{}, count); }).kind(),
              OfflineDiarizationError::Kind::noSpeechDetected);
    EXPECT_EQ(calls, 0);

    // A clustering threshold of 0 is refused at process time, not at construction. Because
    // initialize shares the loaded models, only the configuration differs.
    OfflineDiarizerConfig invalid;
    invalid.clustering.threshold = 0;
    OfflineDiarizerManager refused(invalid);
    refused.initialize(*manager.models());
    EXPECT_EQ(thrownBy<OfflineDiarizationError>([&] { refused.process(conversation()); }).kind(),
              OfflineDiarizationError::Kind::invalidConfiguration);
}

TEST_F(OfflineDiarizerManagerTest, ExportsEmbeddingsAndExposesChunkEmbeddings) {
    OfflineDiarizerConfig config;
    config.exportOptions.embeddingsPath = (temporary.path() / "embeddings.json").string();
    config.exposeChunkEmbeddings = true;
    auto manager = prepared(config);
    const DiarizationResult result = manager.process(conversation());
    ASSERT_TRUE(result.chunkEmbeddings.has_value());
    const nlohmann::json exported =
        platform::parseJson(platform::readFileContents(temporary.path() / "embeddings.json"));
    // One exported entry per chunk embedding, in the same order.
    EXPECT_EQ(exported.size(), result.chunkEmbeddings->size());
    EXPECT_GT(exported.size(), 20u);
    // Exported clusters count from 0 and speaker ids from S1, so cluster 0 is S1 and cluster 1 is
    // S2.
    for (size_t i = 0; i < exported.size(); ++i)
        EXPECT_EQ("S" + std::to_string(exported[i]["cluster"].get<int64_t>() + 1),
                  (*result.chunkEmbeddings)[i].speakerId);

    // When the parent folder does not exist, the export fails, and so does process.
    config.exportOptions.embeddingsPath = (temporary.path() / "missing" / "embeddings.json").string();
    OfflineDiarizerManager failing(config);
    failing.initialize(*manager.models());
    EXPECT_ANY_THROW(failing.process(conversation()));
}

TEST_F(OfflineDiarizerManagerTest, PreparesOnceAndReloadsWhenForced) {
    // Nothing is cached, so the first prepareModels downloads from the hub.
    serve();
    OfflineDiarizerManager manager({});
    manager.prepareModels(models.path());
    EXPECT_TRUE(log->contains("Offline diarizer models loaded from " + models.path().string()));
    EXPECT_TRUE(loggedStartingWith("Segmentation model prewarmed in "));
    EXPECT_TRUE(loggedStartingWith("Embedding stack prewarmed in "));
    manager.prepareModels(models.path());
    EXPECT_TRUE(log->contains("Offline diarizer models already prepared; skipping load"));

    // A stray file shows that the forced reload (third argument true) wipes the repository folder:
    // the file is gone while the models are back.
    std::ofstream(repositoryFolder() / "marker") << "x";
    manager.prepareModels(models.path(), std::nullopt, true);
    EXPECT_FALSE(fs::exists(repositoryFolder() / "marker"));
    EXPECT_TRUE(fs::exists(repositoryFolder() / "PldaRho.mlmodelc"));
}

TEST_F(OfflineDiarizerManagerTest, ABrokenCachedPsiFallsBackToAFreshDownload) {
    serve();
    cache();
    // The cached parameters file is valid JSON but has no psi tensor, so the initial load fails
    // while decoding psi.
    std::ofstream(repositoryFolder() / "plda-parameters.json") << "{\"tensors\": {}}";
    OfflineDiarizerManager manager({});
    manager.prepareModels(models.path());
    const auto lines = log->messages("OfflineDiarizer");
    const auto initial =
        std::find(lines.begin(), lines.end(),
                  "Initial offline diarizer model load failed: Processing failed: Failed to decode PLDA "
                  "psi parameters");
    ASSERT_NE(initial, lines.end());
    // The fallback line must directly follow the failure line, so the position after it must exist
    // before it is read.
    ASSERT_LT(initial + 1, lines.end());
    EXPECT_EQ(*(initial + 1), "Attempting fallback download and compilation");
    EXPECT_TRUE(loggedStartingWith("Fallback download + compile completed in "));
    expectTurns(manager.process(conversation()), expectedTurns);
}

TEST_F(OfflineDiarizerManagerTest, OtherStepsAndAFixedSpeakerCount) {
    OfflineDiarizerConfig finer;
    // A step ratio of 0.1 doubles the windows on the same 60 s: 60 progress calls instead of 30.
    finer.segmentation.stepRatio = 0.1;
    auto manager = prepared(finer);
    int64_t calls = 0, last = 0, total = 0;
    const DiarizationResult result = manager.process(conversation(), [&](int64_t done, int64_t estimated) {
        ++calls;
        last = done;
        total = estimated;
    });
    EXPECT_EQ(calls, 60);
    EXPECT_EQ(last, 60);
    EXPECT_EQ(total, 60);
    expectTurns(result, expectedTurns);

    // Clustering first finds two speakers, then re-clusters to fit [1, 1]; the silence still
    // splits the result into two turns.
    auto single = prepared(OfflineDiarizerConfig().withSpeakers(1));
    expectTurns(single.process(conversation()), {{"S1", 0, 30}, {"S1", 33, 60}});
    EXPECT_TRUE(log->contains("Speaker count 2 outside bounds [1, 1]; re-clustering to 1"));
}

TEST_F(OfflineDiarizerManagerTest, OneEmbeddingGivesOneSpeakerWithoutAgglomerativeClustering) {
    auto manager = prepared();
    std::vector<float> audio;
    // 3 s of one voice yields a single embedding, so agglomerative clustering (log category
    // OfflineAHC) never runs.
    append(audio, kBandA, 3);
    const DiarizationResult result = manager.process(audio);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].speakerId, "S1");
    EXPECT_TRUE(log->contains("Clustering will use 1/1 embeddings (NaN filtered)"));
    EXPECT_TRUE(log->messages("OfflineAHC").empty());
}

TEST_F(OfflineDiarizerManagerTest, ProcessPreparesMissingModelsOnceFromTheHub) {
    serve();
    OfflineDiarizerManager manager({});
    // Without prepareModels, process loads the models itself by downloading from the hub.
    expectTurns(manager.process(conversation()), expectedTurns);
    const size_t requests = hub.requests().size();
    EXPECT_GT(requests, 0u);
    // The second run must neither request from the hub nor log a fresh load.
    log->clear();
    expectTurns(manager.process(conversation()), expectedTurns);
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_FALSE(loggedStartingWith("Offline diarizer models loaded from "));
}

TEST_F(OfflineDiarizerManagerTest, AFailedFallbackKeepsTheEarlierModels) {
    auto earlier = prepared();
    // The hub serves the four model bundles but a parameters file without psi, so the download
    // succeeds and reading psi then fails.
    hub.addFile(repo::remotePath(Repo::diarizer), "plda-parameters.json", "{\"tensors\": {}}");
    for (const char* bundle : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"})
        hub.addFolderFromDisk(repo::remotePath(Repo::diarizer), bundle,
                              diarizerFixtures / "speaker-diarization" / bundle);
    OfflineDiarizerManager manager({});
    manager.initialize(*earlier.models());
    EXPECT_TRUE(log->contains("Offline diarizer models initialized"));
    EXPECT_THROW(manager.prepareModels(models.path(), std::nullopt, true), OfflineDiarizationError);
    EXPECT_TRUE(loggedStartingWith("Fallback offline diarizer model load failed: "));
    ASSERT_TRUE(manager.models().has_value());
    // The failed fallback leaves the earlier models in place: the PLDA model pointer is the very
    // same one.
    EXPECT_EQ(manager.models()->pldaRhoModel, earlier.models()->pldaRhoModel);
}

TEST_F(OfflineDiarizerManagerTest, ExtractionRunsWhileSegmentationStillDecodes) {
    OfflineDiarizerConfig config;
    // Batch size 1 puts each window in its own FBank batch.
    config.embedding.batchSize = 1;
    auto manager = prepared(config);
    const auto fbank = manager.models()->fbankModel;
    // Counts from zero for this run; the run's warm-up adds one, hence the check for two.
    fbank->resetPredictionCount();
    // The last window's progress call waits until the FBank model has seen a
    // real window (beyond the run's own warm-up): only a concurrent
    // extraction can get there.
    bool overlapped = false;
    manager.process(conversation(), [&](int64_t done, int64_t total) {
        // Only the last window's call waits; earlier calls return at once.
        if (done != total) return;
        // Waits at most 60 s, so the test ends even when extraction does not overlap.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fbank->predictionCount() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        overlapped = fbank->predictionCount() >= 2;
    });
    EXPECT_TRUE(overlapped);
}

TEST_F(OfflineDiarizerManagerTest, NonFiniteEmbeddingsStayOutOfTrainingButAreAssigned) {
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    auto base = prepared(config);
    struct Case {
        const char* embeddingModel;
        bool allNonFinite;
    };
    for (const Case& c : std::vector<Case>{{"Embedding-nan.mlmodelc", true}, {"Embedding-nan-short.mlmodelc", false}}) {
        // A copy of the prepared models with only the embedding model swapped for a fixture that
        // emits non-finite values.
        OfflineDiarizerModels variant = *base.models();
        variant.embeddingModel = coreml::MLModel::load(diarizerFixtures / "extraction" / c.embeddingModel);
        OfflineDiarizerManager manager(config);
        manager.initialize(variant);
        // Cleared so the clustering line checked below comes from this run.
        log->clear();
        const DiarizationResult result = manager.process(conversation());
        ASSERT_TRUE(result.chunkEmbeddings.has_value()) << c.embeddingModel;
        const auto total = result.chunkEmbeddings->size();
        ASSERT_GT(total, 0u);
        size_t finite = 0;
        for (const auto& chunk : *result.chunkEmbeddings) {
            bool allFinite = true;
            for (float value : chunk.embedding256) allFinite = allFinite && std::isfinite(value);
            finite += allFinite ? 1 : 0;
            EXPECT_TRUE(chunk.speakerId.starts_with("S")) << "every embedding gets an assignment";
        }
        // When every embedding is non-finite, all of them are reported as used; otherwise only
        // finite ones are, e.g. 20 finite of 25 gives "Clustering will use 20/25 …".
        const size_t training = c.allNonFinite ? total : finite;
        EXPECT_TRUE(log->contains("Clustering will use " + std::to_string(training) + "/" + std::to_string(total) +
                                  " embeddings (NaN filtered)"))
            << c.embeddingModel;
        // The short variant must leave some embeddings finite and some not.
        if (!c.allNonFinite) {
            EXPECT_GT(finite, 0u);
            EXPECT_LT(finite, total);
        }
    }
}

TEST_F(OfflineDiarizerManagerTest, AFailedSegmentationWarmUpIsOnlyLogged) {
    cache();
    // Only the segmentation bundle is replaced, by a fixture whose warm-up fails while loading
    // still succeeds.
    fs::remove_all(repositoryFolder() / "Segmentation.mlmodelc");
    fs::copy(diarizerFixtures / "segmentation" / "ToneBandFixedThirty.mlmodelc",
             repositoryFolder() / "Segmentation.mlmodelc", fs::copy_options::recursive);
    OfflineDiarizerManager manager({});
    manager.prepareModels(models.path());
    EXPECT_TRUE(loggedStartingWith("Segmentation prewarm skipped: "));
    EXPECT_TRUE(loggedStartingWith("Embedding stack prewarmed in "));
    expectTurns(manager.process(conversation()), expectedTurns);
}

TEST_F(OfflineDiarizerManagerTest, ARunFinishesWhileEveryPoolWorkerIsBusy) {
    auto manager = prepared();
    // Holds every shared pool worker busy for as long as it lives, i.e. the rest of the test.
    const BusySharedPool busy;
    // Neither stage can start on a worker: the waiting caller runs both.
    expectTurns(manager.process(conversation()), expectedTurns);
}
