/*
 * Runs TranscriptionPipeline end to end against a scripted engine and a choice of speech
 * detectors. The PipelineTest fixture writes a WAV with known loud blocks, builds a
 * SpeechEngineHost whose detector factory follows the Detector choice, and collects every progress
 * report under a mutex. Tests then read the engine's recorded calls, the reports, the returned
 * transcript, captured log lines and the import folder. They cover the stage sequence, condensing
 * to the speech span and mapping word times back, falling back to the whole file, keeping or
 * deleting temporary copies, failures and cancellation, and glossary substitution. A last fixture
 * runs the real ParakeetEngine on models served by a test hub.
 */
#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/Import/MediaImportError.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Pipeline/TranscriptionPipeline.h"
#include "LorvaneCore/Speech/ParakeetEngine.h"
#include "LorvaneCore/Speech/SpeechEngineError.h"
#include "LorvaneCore/Speech/WAVWriter.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Speech/SpeechTestSupport.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/VAD/VadManager.h"
#include "Vokaline/VAD/VadTestSupport.h"

#include <cmath>
#include <mutex>

using namespace lorvane;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;

namespace {

// One transcribeFile call as the engine received it.
struct EngineCall {
    fs::path file;
    TranscriptionLanguage language;
    double knownDuration;
};

// Prepares with scripted reports and answers with scripted words.
class PipelineEngine : public SpeechEngine {
public:
    bool isReady() override { return true; }
    // Sends two download fractions and three verification counts. The trimmed-run test expects
    // only 0.5 and 1.0 from the counts, so the zero-of-zero call yields no report.
    void prepare(const DownloadProgress& download, const VerificationProgress& verification) override {
        if (download) {
            download(0.5);
            download(1.0);
        }
        if (verification) {
            verification(1, 2);
            verification(2, 2);
            verification(0, 0);
        }
    }
    // Records the call and whether its file existed at that moment, and reports two progress
    // fractions. It then runs the optional hook before throwing the scripted failure or returning
    // the scripted words with a recognition time of 0.25 s.
    EngineTranscription transcribeFile(const fs::path& file, TranscriptionLanguage language, double knownDuration,
                                       const TranscriptionProgress& progress, std::stop_token) override {
        calls.push_back({file, language, knownDuration});
        existedDuringCall = fs::exists(file);
        if (progress) {
            progress(0.5);
            progress(1.0);
        }
        if (whileRecognising) whileRecognising();
        if (failure) throw *failure;
        return {words, "text", 9.0, 0.25};
    }
    void warmUp() override {}
    void unload() override {}

    // The third word starts at 2.8 s, beyond the 2.76 s speech span; the trimmed-run test uses it
    // to check how a word past its span is placed.
    std::vector<TranscriptWord> words = {{"привет", 0.0, 0.2, 0.9f}, {"мир", 1.0, 1.4, 0.8f}, {"тут", 2.8, 2.9, 0.7f}};
    std::vector<EngineCall> calls;
    // When set, transcribeFile throws it after reporting progress.
    std::optional<SpeechEngineError> failure;
    // Lets a test act in the middle of recognition, such as requesting a stop.
    std::function<void()> whileRecognising;
    bool existedDuringCall = false;
};

// Fails on its third chunk.
class FailingDetector : public SpeechDetector {
public:
    vokaline::VadStreamState makeStreamState() const override { return {}; }
    vokaline::VadStreamResult processStreamingChunk(std::span<const float>, const vokaline::VadStreamState& state,
                                                    const vokaline::VadSegmentationConfig&, bool, int) override {
        // Any other chunk returns the state unchanged with no event.
        if (++chunks == 3) throw std::runtime_error("detector broke");
        return {state, std::nullopt, 0};
    }
    int chunks = 0;
};

// scripted uses a VAD with a scripted model, failing throws mid-file, broken makes the factory
// itself throw, and absent returns no detector and never marks the host ready.
enum class Detector { scripted, failing, broken, absent };

class PipelineTest : public ::testing::Test {
protected:
    // A recording of 24 blocks of 4,096 samples, blocks 4–13 loud (speech to the scripted detector).
    fs::path recording(float quietLevel = 0.0f) {
        // One level per block: 24 × 4,096 = 98,304 samples, which the tests treat as 6.144 s.
        // Raising quietLevel to 0.9 makes every block loud.
        std::vector<float> values(24, quietLevel);
        for (int block = 4; block <= 13; ++block) values[block] = 0.9f;
        // Every call writes the same path, replacing the previous recording.
        const fs::path path = input / "talk.wav";
        lorvane::testing::writeFloatWav(path, lorvane::testing::scriptedSignal(values));
        return path;
    }
    std::shared_ptr<SpeechEngineHost> host(Detector detector) {
        // The factory is handed to the host, which calls it for a detector; the broken case shows
        // a run still completes when the factory throws.
        auto made = SpeechEngineHost::create(engine, [detector]() -> std::shared_ptr<SpeechDetector> {
            switch (detector) {
                case Detector::scripted:
                    return std::make_shared<VadSpeechDetector>(std::make_shared<vokaline::VadManager>(
                        vokaline::VadConfig::defaultConfig(), lorvane::testing::scriptedVadModel()));
                case Detector::failing: return std::make_shared<FailingDetector>();
                case Detector::broken: throw std::runtime_error("no model");
                case Detector::absent: break;
            }
            return nullptr;
        });
        // Every other choice marks the host ready before the run.
        if (detector != Detector::absent) made->ready();
        return made;
    }
    Transcript run(const fs::path& file, const PipelineOptions& options, Detector detector = Detector::scripted,
                   std::stop_token stop = {}) {
        // A new pipeline per run, sharing the fixture's engine, so its recorded calls accumulate
        // until a test clears them.
        TranscriptionPipeline pipeline(engine, nullptr, host(detector));
        return pipeline.run(
            file, options,
            [this](const PipelineProgress& value) {
                // Reports are appended under the mutex that stages() also takes.
                std::lock_guard lock(mutex);
                reports.push_back(value);
            },
            stop);
    }
    std::vector<PipelineStage> stages() {
        std::lock_guard lock(mutex);
        std::vector<PipelineStage> result;
        // Consecutive reports of one stage collapse into a single entry, giving the order of
        // stages.
        for (const auto& report : reports)
            if (result.empty() || result.back() != report.stage) result.push_back(report.stage);
        return result;
    }
    // A missing or empty import folder means the run deleted every temporary file it made.
    static bool importFolderIsEmpty() {
        const fs::path folder = MediaImport::temporaryDirectory();
        return !fs::exists(folder) || fs::is_empty(folder);
    }

    std::shared_ptr<PipelineEngine> engine = std::make_shared<PipelineEngine>();
    TemporaryFolder input;
    std::mutex mutex;
    std::vector<PipelineProgress> reports;
    // Captures log lines written during the test, read back with contains().
    LogCapture captured;
};

}  // namespace

TEST_F(PipelineTest, TrimmedRunReportsEachStageAndMapsTheWordsBack) {
    const fs::path file = recording();
    PipelineOptions options;
    options.language = TranscriptionLanguage::russian;
    const Transcript transcript = run(file, options);

    using S = PipelineStage;
    // Preparing sends one report with no fraction, then the engine's two download fractions and
    // its verification counts as 0.5 and 1.0. Importing reports 0 and 1, and detecting starts at
    // 0.
    std::vector<PipelineProgress> expectedStart = {
        {S::preparingModel, std::nullopt}, {S::preparingModel, 0.5},  {S::preparingModel, 1.0},
        {S::preparingModel, 0.5},          {S::preparingModel, 1.0},  {S::importingAudio, 0.0},
        {S::importingAudio, 1.0},          {S::detectingSpeech, 0.0},
    };
    // The engine's 0.5 and 1.0 follow a leading 0, and assembling ends the run with no fraction.
    std::vector<PipelineProgress> expectedEnd = {
        {S::transcribing, 0.0}, {S::transcribing, 0.5}, {S::transcribing, 1.0}, {S::assembling, std::nullopt}};
    // Strictly greater, so detecting reports must sit between the two fixed ends.
    ASSERT_GT(reports.size(), expectedStart.size() + expectedEnd.size());
    EXPECT_EQ(std::vector<PipelineProgress>(reports.begin(), reports.begin() + expectedStart.size()), expectedStart);
    EXPECT_EQ(std::vector<PipelineProgress>(reports.end() - expectedEnd.size(), reports.end()), expectedEnd);
    std::vector<double> detecting;
    for (const auto& report : reports)
        if (report.stage == S::detectingSpeech) detecting.push_back(*report.fraction);
    // The 24 reports after the initial 0 match the recording's 24 blocks.
    EXPECT_EQ(detecting.size(), 25u) << "0, then one per chunk";
    EXPECT_TRUE(std::is_sorted(detecting.begin(), detecting.end()));
    EXPECT_DOUBLE_EQ(detecting.back(), 1.0);

    // The engine read the condensed file, whose length it was told.
    ASSERT_EQ(engine->calls.size(), 1u);
    EXPECT_TRUE(engine->calls[0].file.filename().string().ends_with("-speech.wav"));
    EXPECT_TRUE(engine->existedDuringCall);
    // The known duration is the condensed file's length, not the recording's 6.144 s.
    EXPECT_NEAR(engine->calls[0].knownDuration, 2.91, 1e-9);
    EXPECT_EQ(engine->calls[0].language, TranscriptionLanguage::russian);

    // Condensed times back on the recording: the span starts at 0.924 s and lasts 2.76 s.
    const auto& words = transcript.words();
    ASSERT_EQ(words.size(), 3u);
    // Engine times are shifted by the span start: 0.0 becomes 0.924 and 1.0 becomes 1.924, with
    // the end 1.4 becoming 2.324.
    EXPECT_NEAR(words[0].startSeconds, 0.924, 1e-9);
    EXPECT_NEAR(words[1].startSeconds, 1.924, 1e-9);
    EXPECT_NEAR(words[1].endSeconds, 2.324, 1e-9);
    // The third word at 2.8 lies past the 2.76 s span, so it starts at the span's end, 0.924 +
    // 2.76 = 3.684, and keeps its 0.1 s length, ending at 3.784.
    EXPECT_NEAR(words[2].startSeconds, 3.684, 1e-9) << "past its span: the span's end";
    EXPECT_NEAR(words[2].endSeconds, 3.784, 1e-9) << "and its own length";

    EXPECT_EQ(transcript.schemaVersion(), 1);
    EXPECT_EQ(transcript.sourceFileName(), "talk.wav");
    // Duration and name describe the original file, while recognition time is the engine's
    // reported 0.25 s.
    EXPECT_NEAR(transcript.durationSeconds(), 6.144, 1e-3) << "the whole recording";
    EXPECT_EQ(transcript.language(), TranscriptionLanguage::russian);
    EXPECT_EQ(transcript.recognitionSeconds(), 0.25);
    EXPECT_GT(transcript.processingSeconds(), 0.0);
    EXPECT_FALSE(transcript.paragraphs().empty());
    EXPECT_TRUE(transcript.speakers().empty());
    EXPECT_TRUE(transcript.glossary().empty());
    EXPECT_TRUE(importFolderIsEmpty()) << "both temporary files are gone";
}

TEST_F(PipelineTest, TheWholeFileWhenNotCondensed) {
    const struct {
        const char* name;
        bool trimSilence;
        Detector detector;
        float quietLevel;
        bool detects;
        std::optional<std::string> line;
    } cases[] = {
        {"trimming off", false, Detector::scripted, 0.0f, false, std::nullopt},
        {"no detector", true, Detector::broken, 0.0f, false, std::nullopt},
        {"too little silence", true, Detector::scripted, 0.9f, true, std::nullopt},
        {"a detector failing mid-file", true, Detector::failing, 0.0f, true,
         "VAD: detector broke — распознаю файл целиком"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's engine and reports persist across cases, so each case starts them empty.
        engine->calls.clear();
        reports.clear();
        const fs::path file = recording(c.quietLevel);
        PipelineOptions options;
        options.trimSilence = c.trimSilence;
        const Transcript transcript = run(file, options, c.detector);
        const auto seen = stages();
        // Trimming off and a detector that cannot be built both skip detection. In the other two
        // cases detection runs, and the pipeline still falls back to the whole file.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), PipelineStage::detectingSpeech) != seen.end(), c.detects);
        ASSERT_EQ(engine->calls.size(), 1u);
        // The engine reads the imported copy in the import folder, not a condensed file, and is
        // told the full 6.144 s.
        EXPECT_EQ(engine->calls[0].file.parent_path(), MediaImport::temporaryDirectory());
        EXPECT_FALSE(engine->calls[0].file.filename().string().ends_with("-speech.wav"));
        EXPECT_NEAR(engine->calls[0].knownDuration, 6.144, 1e-3);
        EXPECT_EQ(transcript.words()[1].startSeconds, 1.0) << "the engine's own times";
        if (c.line) {
            EXPECT_TRUE(captured.contains(*c.line));
        }
        EXPECT_TRUE(importFolderIsEmpty());
    }
}

TEST_F(PipelineTest, TheImportedCopyStaysWhenTheRunIsToldToKeepIt) {
    // The settings file says delete (its default); the run's own options say keep.
    platform::UserDefaults::standard().set("deleteTemporaryCopies", true);
    // The run's own option overrides the stored setting.
    PipelineOptions options;
    options.deleteTemporaryCopies = false;
    run(recording(), options);
    ASSERT_EQ(engine->calls.size(), 1u);
    const fs::path condensed = engine->calls[0].file;
    EXPECT_FALSE(fs::exists(condensed)) << "the condensed file always goes";
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(MediaImport::temporaryDirectory())) left.push_back(entry.path());
    // Only the imported copy remains, and a log line names it.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(captured.contains("Импорт: временный файл оставлен по настройке — " + left[0].filename().string()));
    // Removes the kept copy and the stored setting, so later tests find the import folder empty
    // and the default back.
    fs::remove(left[0]);
    platform::UserDefaults::standard().remove("deleteTemporaryCopies");
}

TEST_F(PipelineTest, FailuresPassUnchangedAndLeaveNoFiles) {
    const fs::path file = recording();

    // An engine error reaches the caller unchanged, with its Russian text, and the temporary files
    // are still removed.
    engine->failure = SpeechEngineError(SpeechEngineError::Kind::emptyResult);
    const auto empty = thrownBy<SpeechEngineError>([&] { run(file, PipelineOptions()); });
    EXPECT_STREQ(empty.what(), "В записи не нашлось речи");
    EXPECT_TRUE(importFolderIsEmpty());
    engine->failure.reset();
    engine->calls.clear();

    // Bytes that are not a media file make the import fail with ffmpegFailed before the engine is
    // reached.
    lorvane::testing::writeFile(input / "noise.mp3", std::string(4096, '\x7f'));
    const auto import = thrownBy<MediaImportError>([&] { run(input / "noise.mp3", PipelineOptions()); });
    EXPECT_EQ(import.kind(), MediaImportError::Kind::ffmpegFailed);
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_TRUE(importFolderIsEmpty());

    // A stop while the engine works, which then answers normally.
    std::stop_source stop;
    // The stop comes while the engine works and the engine returns normally, yet the run still
    // ends in CancellationError, so the stop is checked after recognition.
    engine->whileRecognising = [&] { stop.request_stop(); };
    EXPECT_THROW(run(file, PipelineOptions(), Detector::scripted, stop.get_token()), platform::CancellationError);
    EXPECT_TRUE(importFolderIsEmpty());
    engine->whileRecognising = nullptr;

    // A stop during the import ends the run at the check after it.
    std::stop_source early;
    engine->calls.clear();
    // The pipeline is built directly here, so the progress callback can request the stop when
    // import reaches 1.0.
    TranscriptionPipeline pipeline(engine, nullptr, host(Detector::scripted));
    EXPECT_THROW(pipeline.run(
                     file, PipelineOptions(),
                     [&](const PipelineProgress& value) {
                         if (value.stage == PipelineStage::importingAudio && value.fraction == 1.0)
                             early.request_stop();
                     },
                     early.get_token()),
                 platform::CancellationError);
    // The run stops before recognition and leaves no temporary file.
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_TRUE(importFolderIsEmpty());
}

TEST_F(PipelineTest, GlossaryLayerAndItsLogLine) {
    const fs::path file = recording();
    PipelineOptions options;
    // Without trimming, engine times pass through unchanged.
    options.trimSilence = false;
    run(file, options);
    // A run with no glossary writes no glossary log line.
    EXPECT_FALSE(lorvane::testing::anyLineStartsWith(captured.messages(), "Словарь:"));

    options.glossary = {GlossaryTerm{platform::UUID::random(), "Kubernetes", {"кубер"}, true}};
    // Russian plural forms: 1 takes термин, 3 and 22 take термина, 11 and 25 take терминов.
    const std::vector<std::pair<int, std::string>> counts = {
        {1, "1 термин"}, {3, "3 термина"}, {11, "11 терминов"}, {22, "22 термина"}, {25, "25 терминов"}};
    for (const auto& [count, text] : counts) {
        // Each pass makes the engine say кубер count times, each followed by и.
        engine->words.clear();
        for (int i = 0; i < count; ++i) {
            engine->words.push_back({"кубер", i * 1.0, i * 1.0 + 0.4, 0.9f});
            engine->words.push_back({"и", i * 1.0 + 0.5, i * 1.0 + 0.6, 0.9f});
        }
        // A capture created just before this pass's run.
        LogCapture line;
        const Transcript transcript = run(file, options);
        EXPECT_TRUE(line.contains("Словарь: подставлено " + text)) << text;
        // One glossary entry per substituted word.
        EXPECT_EQ(transcript.glossary().size(), static_cast<std::size_t>(count));
    }
}

namespace {

// The recognizer's tone-token model set served by the test hub as the multilingual model.
class PipelineEndToEnd : public lorvane::testing::HubTest {
protected:
    // The tone-token model files the hub serves in place of the multilingual model.
    fs::path toneModels = fs::path(VOKALINE_SCRIPTED_TDT_DIR) / "Repositories" / "toneTokens";
    // Points XDG_DATA_HOME at the hub fixture's models folder for as long as the fixture lives.
    lorvane::testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
};

}  // namespace

TEST_F(PipelineEndToEnd, AWavBecomesTheScriptedWords) {
    // Serves the tone-token folder at the multilingual repository's remote path.
    hub.addFolderFromDisk(vokaline::repo::remotePath(vokaline::Repo::parakeetV3), "", toneModels);
    // The verifier expects the manifest of those files, and the free-space source reports 2^50
    // bytes so the disk guard never refuses.
    auto engine = std::make_shared<ParakeetEngine>(ParakeetEngine::Dependencies{
        parakeetV3RecognizerSource(),
        lorvane::testing::verifierFor(lorvane::testing::manifestOf(toneModels, {"EncoderInt4.mlmodelc"})),
        [](const fs::path&) { return std::optional<int64_t>(int64_t{1} << 50); }});

    // A 500 Hz tone over frames 2–4 and a 900 Hz one over frames 10–12 (80 ms frames), silence around.
    std::vector<float> samples(3 * 16000, 0.0f);
    // Each frame is 1,280 samples, 80 ms at 16,000 per second. Each tone fills three frames
    // starting at frames 2 and 10, eight frames or 0.64 s apart, which is the gap checked between
    // the two words.
    for (const auto& [frame, frequency] : {std::pair{2, 500.0}, std::pair{10, 900.0}})
        for (int i = 0; i < 3 * 1280; ++i)
            samples[frame * 1280 + i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * frequency * i / 16000));
    TemporaryFolder folder;
    // Mono at 16,000 samples per second and three seconds long, matching the expected 3.0 s
    // duration.
    WAVWriter writer(folder / "tones.wav", 16000, 1);
    writer.append(samples);
    writer.close();

    PipelineOptions options;
    options.trimSilence = false;
    // The host is created from the engine alone, and trimming is off anyway.
    TranscriptionPipeline pipeline(engine, nullptr, SpeechEngineHost::create(engine));
    const Transcript transcript = pipeline.run(folder / "tones.wav", options);
    ASSERT_EQ(transcript.words().size(), 2u);
    EXPECT_EQ(transcript.words()[0].text, "w300");
    EXPECT_EQ(transcript.words()[1].text, "w302");
    EXPECT_LT(transcript.words()[0].startSeconds, transcript.words()[1].startSeconds);
    EXPECT_NEAR(transcript.words()[1].startSeconds - transcript.words()[0].startSeconds, 8 * 0.08, 1e-6);
    EXPECT_NEAR(transcript.durationSeconds(), 3.0, 1e-3);
    EXPECT_EQ(transcript.sourceFileName(), "tones.wav");
}
