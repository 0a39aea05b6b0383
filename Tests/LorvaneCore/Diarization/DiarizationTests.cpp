/*
 * Tests Diarization, which splits a transcript's words among speakers. assignSpeakers gives each
 * word to the segment it overlaps most. speakerLayer makes one diarizer per call through a
 * factory, prepares its models and runs it, then sorts the segments. It also turns progress counts
 * into fractions, logs one Russian summary line, and wraps processing failures as DiarizationError
 * with localised reasons. Most tests use ScriptedDiarizer, which replays a shared DiarizerScript
 * and records what the factory received. The end-to-end tests run the package's own diarizer on
 * fixture models served by a test hub, over synthetic tone audio written to a WAV file.
 */
#include "LorvaneCore/Diarization/Diarization.h"
#include "LorvaneCore/Diarization/DiarizationError.h"
#include "LorvaneCore/Diarization/DiarizationQualityConfig.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Speech/WAVWriter.h"
#include "Platform/DescriptionLanguage.h"
#include "Platform/LocalizedDescription.h"
#include "TestPaths.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Diarizer/Offline/Extraction/ExportedSpeakerEmbedding.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <cmath>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace lorvane;
using Segment = Diarization::Segment;
using vokaline::OfflineDiarizerConfig;

namespace {

// Only timing matters here; text and confidence are fixed.
TranscriptWord timedWord(double start, double end) { return {"w", start, end, 0.9f}; }

// What the scripted diarizers of one test saw and answer.
struct DiarizerScript {
    // Returned unchanged by process, so their order is the diarizer's order.
    std::vector<vokaline::TimedSpeakerSegment> segments;
    // Pairs of (completed, total), reported in order before any failure is thrown, so a failing
    // run still reports progress.
    std::vector<std::pair<int64_t, int64_t>> progress;
    // When set, it is thrown from prepareModels as a std::runtime_error.
    std::optional<std::string> preparationFailure;
    std::optional<std::string> processingFailure;
    std::exception_ptr processingError;  // thrown as it is, before `processingFailure`
    // One entry per diarizer the factory builds, so its size counts diarizers made per test.
    std::vector<OfflineDiarizerConfig> made;
    // Counts prepareModels calls.
    int prepared = 0;
};

// Holds a reference to the fixture's script, so every diarizer made in a test reads and writes the
// same script.
class ScriptedDiarizer : public SpeakerDiarizer {
public:
    explicit ScriptedDiarizer(DiarizerScript& script) : script_(script) {}
    void prepareModels(const ModelFetchHandler&) override {
        ++script_.prepared;
        if (script_.preparationFailure) throw std::runtime_error(*script_.preparationFailure);
    }
    std::vector<vokaline::TimedSpeakerSegment> process(const std::filesystem::path&, const Progress& progress,
                                                       std::stop_token) override {
        for (const auto& [completed, total] : script_.progress) progress(completed, total);
        if (script_.processingError) std::rethrow_exception(script_.processingError);
        if (script_.processingFailure) throw std::runtime_error(*script_.processingFailure);
        return script_.segments;
    }

private:
    DiarizerScript& script_;
};

class DiarizationTest : public ::testing::Test {
protected:
    SpeakerDiarizerFactory factory() {
        // Records the config before building the diarizer, so a test can check both the quality
        // settings and the number of diarizers made.
        return [this](const OfflineDiarizerConfig& config) {
            script.made.push_back(config);
            return std::make_unique<ScriptedDiarizer>(script);
        };
    }
    std::vector<SpeakerSpan> run(const std::vector<TranscriptWord>& words,
                                 DiarizationQuality quality = DiarizationQuality::fast,
                                 const Diarization::Progress& progress = {}) {
        return Diarization::speakerLayer(words, "/recording.wav", quality, progress, {}, factory());
    }
    static vokaline::TimedSpeakerSegment segment(const std::string& id, float start, float end) {
        return {id, {}, start, end, 1.0f};
    }
    // The first and last word indices are inclusive: span(0, 1, "S1") covers the first two words.
    static SpeakerSpan span(int first, int last, const std::string& id) { return {{first, last}, id}; }

    DiarizerScript script;
    // Collects the log lines written during the test, for the summary-line checks.
    LogCapture captured;
};

}  // namespace

TEST_F(DiarizationTest, WordsGoToTheSpeakerTheyOverlapMost) {
    const struct {
        const char* name;
        std::vector<Segment> segments;
        std::vector<TranscriptWord> words;
        std::vector<SpeakerSpan> spans;
    } cases[] = {
        {"larger overlap, then no overlap with the first",
         {{"S1", 0, 10}, {"S2", 9.5, 20}},
         {timedWord(9.0, 10.0), timedWord(10.0, 10.4)},
         {span(0, 0, "S1"), span(1, 1, "S2")}},
        {"a tie keeps the earlier segment", {{"S1", 0, 5}, {"S2", 5, 10}}, {timedWord(4.5, 5.5)}, {span(0, 0, "S1")}},
        {"a word in a pause keeps the speaker before it",
         {{"S1", 0, 5}, {"S2", 10, 15}},
         {timedWord(1, 2), timedWord(6, 7), timedWord(11, 12)},
         {span(0, 1, "S1"), span(2, 2, "S2")}},
        {"words before the first segment get no speaker",
         {{"S1", 2.0, 8.0}},
         {timedWord(0.5, 1.0), timedWord(1.2, 1.9), timedWord(2.5, 3.0), timedWord(9.0, 9.5)},
         {span(2, 3, "S1")}},
        {"segments that end before they start never win",
         {{"S1", 0, 4}, {"S2", 5, 4.5}, {"S3", 6, 9}},
         {timedWord(1, 2), timedWord(4.6, 4.8), timedWord(7, 8)},
         {span(0, 1, "S1"), span(2, 2, "S3")}},
        {"words past the last segment keep the last speaker",
         {{"S1", 0, 1}, {"S2", 1, 2}},
         {timedWord(0.2, 0.4), timedWord(1.2, 1.4), timedWord(5, 6), timedWord(7, 8)},
         {span(0, 0, "S1"), span(1, 3, "S2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Diarization::assignSpeakers(c.segments, c.words), c.spans);
    }
}

TEST_F(DiarizationTest, RunsOneDiarizerPerCallAndSortsItsSegments) {
    // Out of order, with equal starts kept in the diarizer's order.
    script.segments = {segment("S2", 5, 10), segment("S1", 0, 5), segment("S3", 5, 10)};
    // These give 1/4 = 0.25 and 4/4 = 1.0; the pair with a zero total reports no fraction.
    script.progress = {{1, 4}, {2, 0}, {4, 4}};
    std::vector<double> fractions;
    const auto spans = run({timedWord(1, 2), timedWord(6, 7)}, DiarizationQuality::accurate,
                           [&](double value) { fractions.push_back(value); });
    EXPECT_EQ(spans, (std::vector<SpeakerSpan>{span(0, 0, "S1"), span(1, 1, "S2")}));
    EXPECT_EQ(fractions, (std::vector<double>{0.25, 1.0}));
    ASSERT_EQ(script.made.size(), 1u);
    // Accurate quality segments with a 0.1 step.
    EXPECT_EQ(script.made[0].segmentation.stepRatio, 0.1);
    EXPECT_EQ(script.prepared, 1);
    const auto lines = captured.messages();
    ASSERT_EQ(lines.size(), 1u);
    // Three intervals and three voices, because all three ids differ.
    EXPECT_TRUE(lines[0].starts_with("Диаризация (accurate): 3 интервалов, 3 голоса за ")) << lines[0];

    // A second call builds a second diarizer, so nothing carries over between calls.
    run({timedWord(1, 2)});
    EXPECT_EQ(script.made.size(), 2u) << "a new diarizer for every call";
}

TEST_F(DiarizationTest, NothingToDoOrNothingFound) {
    // With no words, no diarizer is built and nothing is logged.
    EXPECT_TRUE(run({}).empty());
    EXPECT_TRUE(script.made.empty());
    EXPECT_TRUE(captured.messages().empty());

    // Words but no segments give no spans, and the line still reports zero.
    EXPECT_TRUE(run({timedWord(0, 1)}).empty());
    ASSERT_EQ(captured.messages().size(), 1u);
    EXPECT_TRUE(captured.messages()[0].starts_with("Диаризация (fast): 0 интервалов, 0 голосов за "));
}

TEST_F(DiarizationTest, LogLineCountsVoicesAndSpeed) {
    const std::vector<std::pair<int, std::string>> counts = {
        {1, "1 голос"},     {2, "2 голоса"},  {4, "4 голоса"},   {5, "5 голосов"},     {11, "11 голосов"},
        {12, "12 голосов"}, {21, "21 голос"}, {22, "22 голоса"}, {111, "111 голосов"},
    };
    for (const auto& [voices, text] : counts) {
        script.segments.clear();
        // One one-second segment per voice with distinct ids, so the voice count equals the
        // interval count.
        for (int i = 0; i < voices; ++i)
            script.segments.push_back(segment("S" + std::to_string(i + 1), static_cast<float>(i), i + 1.0f));
        LogCapture line;
        run({timedWord(0, 0.5)});
        ASSERT_EQ(line.messages().size(), 1u);
        EXPECT_TRUE(std::regex_match(
            line.messages()[0], std::regex("Диаризация \\(fast\\): " + std::to_string(voices) + " интервалов, " + text +
                                           " за \\d+\\.\\d с( \\(×\\d+ от реального времени\\))?")))
            << line.messages()[0];
    }
    // A last word ending at 0 leaves out the speed.
    LogCapture line;
    run({timedWord(0, 0)});
    ASSERT_EQ(line.messages().size(), 1u);
    EXPECT_EQ(line.messages()[0].find("реального"), std::string::npos);
}

TEST_F(DiarizationTest, Failures) {
    script.preparationFailure = "models missing";
    // DiarizationError is caught first so that a preparation error that had been wrapped is told
    // apart from one passed through unchanged.
    try {
        run({timedWord(0, 1)});
        FAIL() << "no error";
    } catch (const DiarizationError&) {
        FAIL() << "a preparation error passes unchanged";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "models missing");
    }

    script.preparationFailure.reset();
    // Processing failures, unlike preparation failures, come back as DiarizationError of kind
    // audioUnreadable, with the Russian opening before the original text.
    script.processingFailure = "bad audio";
    try {
        run({timedWord(0, 1)});
        FAIL() << "no error";
    } catch (const DiarizationError& error) {
        EXPECT_EQ(error.kind(), DiarizationError::Kind::audioUnreadable);
        EXPECT_STREQ(error.what(), "Диаризация не смогла прочитать звук: bad audio");
    }
}

// What the speech package says of audio the speaker embedding cannot take,
// or of a recording with no speech, follows the opening of a failed
// diarization in the interface language.
TEST_F(DiarizationTest, AudioTheSpeakerEmbeddingCannotTakeIsDescribedInTheInterfaceLanguage) {
    // Runs the body and keeps whatever it throws, so each case can hold a real error from the
    // speech package.
    const auto errorOf = [](const std::function<void()>& body) {
        try {
            body();
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "nothing thrown";
        return std::exception_ptr();
    };
    // A zero-byte file cannot start a file-system path.
    const vokaline::ExportedSpeakerEmbedding embedding(nullptr);
    const std::string opening = "Диаризация не смогла прочитать звук: ";
    const struct {
        const char* name;
        std::exception_ptr error;
        std::string russian;
        std::string english;
    } cases[] = {
        {"a window shorter than one filterbank frame",
         errorOf([] { (void)vokaline::ExportedSpeakerEmbedding::filterbank(std::vector<float>(301, 0.1f)); }),
         "отрезок звука для модели голосов — 301 отсчёт, короче одного её кадра (400 отсчётов, 25 мс)",
         "the stretch of audio given to the speaker-embedding model is 301 samples, shorter than one of its frames "
         "(400 samples, 25 ms)"},
        {"no weights for the speaker's frames",
         errorOf([&] { (void)embedding.embed(std::vector<float>(16000, 0.1f), std::vector<float>{}); }),
         "модели голосов не передано ни одного кадра говорящего",
         "the speaker-embedding model was given none of the speaker's frames"},
        {"no speech", std::make_exception_ptr(vokaline::OfflineDiarizationError::noSpeechDetected()),
         "в записи не нашлось речи", "no speech was found in the recording"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script.processingError = c.error;
        // Each case runs in both languages. The opening stays Russian, and only the reason after
        // it follows the language set.
        for (const auto& [language, reason] : {std::pair{platform::DescriptionLanguage::russian, c.russian},
                                               std::pair{platform::DescriptionLanguage::english, c.english}}) {
            platform::setDescriptionLanguage(language);
            const auto error = lorvane::testing::thrownBy<DiarizationError>([&] { run({timedWord(0, 1)}); });
            EXPECT_EQ(error.kind(), DiarizationError::Kind::audioUnreadable);
            EXPECT_EQ(error.what(), opening + reason);
        }
    }
    // English is set back so that later tests run in that language.
    platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
}

TEST_F(DiarizationTest, QualitiesAndTheShortestRecording) {
    const OfflineDiarizerConfig fast = config(DiarizationQuality::fast);
    EXPECT_EQ(fast.segmentation, OfflineDiarizerConfig::Segmentation::community());
    EXPECT_EQ(fast.embedding, OfflineDiarizerConfig::Embedding::community());
    EXPECT_EQ(fast.clustering, OfflineDiarizerConfig::Clustering::community());
    EXPECT_EQ(fast.vbx, OfflineDiarizerConfig::VBx::community());
    EXPECT_EQ(fast.postProcessing, OfflineDiarizerConfig::PostProcessing::community());
    EXPECT_EQ(fast.exportOptions, OfflineDiarizerConfig::Export::none());
    EXPECT_FALSE(fast.exposeChunkEmbeddings);
    EXPECT_EQ(fast.segmentation.stepRatio, 0.2);
    // Fast quality uses community presets throughout, exports nothing, steps by 0.2 and ignores
    // segments under 1 s for embedding.
    EXPECT_EQ(fast.embedding.minSegmentDurationSeconds, 1.0);

    OfflineDiarizerConfig accurate = config(DiarizationQuality::accurate);
    EXPECT_EQ(accurate.segmentation.stepRatio, 0.1);
    EXPECT_EQ(accurate.embedding.minSegmentDurationSeconds, 0.0);
    // Copying fast's two values into accurate shows that these two fields are the only differences
    // in segmentation, embedding and clustering.
    accurate.segmentation.stepRatio = fast.segmentation.stepRatio;
    accurate.embedding.minSegmentDurationSeconds = fast.embedding.minSegmentDurationSeconds;
    EXPECT_EQ(accurate.segmentation, fast.segmentation);
    EXPECT_EQ(accurate.embedding, fast.embedding);
    EXPECT_EQ(accurate.clustering, fast.clustering);

    // Diarization is worthwhile from 120 s of recording upwards.
    EXPECT_FALSE(Diarization::isWorthwhile(119.9));
    EXPECT_TRUE(Diarization::isWorthwhile(120));
}

namespace {

// The package's own diarizer over its compiled fixture repository, served by the test hub.
class DiarizationEndToEnd : public lorvane::testing::HubTest {
protected:
    // Points XDG_DATA_HOME at the test's models folder for the fixture's lifetime.
    lorvane::testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
};

// One voice as a steady tone in the fixture models' band.
void appendVoice(std::vector<float>& audio, double frequency, double seconds) {
    // 16 000 samples per second, so 12 s gives 192 000 samples; a zero frequency writes silence.
    for (std::size_t i = 0, count = static_cast<std::size_t>(seconds * 16000); i < count; ++i)
        audio.push_back(frequency > 0 ? 0.5f * static_cast<float>(std::sin(2 * M_PI * frequency * i / 16000)) : 0.0f);
}

}  // namespace

TEST_F(DiarizationEndToEnd, TheCompiledBundleDiarizerGivesEachWordItsVoice) {
    hub.addFolderFromDisk(vokaline::repo::remotePath(vokaline::Repo::diarizer), "",
                          std::filesystem::path(VOKALINE_DIARIZER_FIXTURES_DIR) / "speaker-diarization");
    // Voice A 0–12 s, B 12–30 s, silence to 33 s, A to 47 s, B to 60 s.
    const double bandA = 16000.0 * 5 / 272;
    // bandA ≈ 294.1 Hz and bandB ≈ 1000 Hz.
    const double bandB = 16000.0 * 17 / 272;
    std::vector<float> audio;
    appendVoice(audio, bandA, 12);
    appendVoice(audio, bandB, 18);
    appendVoice(audio, 0, 3);
    appendVoice(audio, bandA, 14);
    appendVoice(audio, bandB, 13);
    lorvane::testing::TemporaryFolder folder;
    WAVWriter writer(folder / "talk.wav", 16000, 1);
    writer.append(audio);
    writer.close();

    // The word at 31–32 s falls in the silence from 30 to 33 s, so it keeps the speaker before it,
    // S2, and joins the 20–21 s word in span {1, 2}.
    const std::vector<TranscriptWord> words = {timedWord(5, 6), timedWord(20, 21), timedWord(31, 32), timedWord(40, 41),
                                               timedWord(55, 56)};
    LogCapture captured;
    const auto spans = Diarization::speakerLayer(words, folder / "talk.wav", DiarizationQuality::fast, {}, {},
                                                 compiledBundleSpeakerDiarizerFactory());
    EXPECT_EQ(spans, (std::vector<SpeakerSpan>{{{0, 0}, "S1"}, {{1, 2}, "S2"}, {{3, 3}, "S1"}, {{4, 4}, "S2"}}));
    ASSERT_EQ(captured.messages().size(), 1u);
    EXPECT_TRUE(captured.messages()[0].starts_with("Диаризация (fast): 4 интервалов, 2 голоса за "));
}

// The hub's diarizer models as published: compiled for another platform (its
// program, no graph). The refusal says so plainly in the interface language.
TEST_F(DiarizationEndToEnd, ModelsCompiledForAnotherPlatformAreRefusedAsSuch) {
    lorvane::testing::TemporaryFolder published;
    // The fixture is copied so that it can be altered without touching the original folder.
    std::filesystem::copy(std::filesystem::path(VOKALINE_DIARIZER_FIXTURES_DIR) / "speaker-diarization",
                          published.path(), std::filesystem::copy_options::recursive);
    for (const auto& entry : std::filesystem::directory_iterator(published.path())) {
        if (entry.path().extension() != ".mlmodelc") continue;
        // Each .mlmodelc loses its model.onnx and gains a model.mil of text, so the bundle looks
        // as if it was built for another runtime.
        std::filesystem::remove(entry.path() / "model.onnx");
        lorvane::testing::writeFile(entry.path() / "model.mil", "program of another runtime");
    }
    hub.addFolderFromDisk(vokaline::repo::remotePath(vokaline::Repo::diarizer), "", published.path());
    lorvane::testing::TemporaryFolder folder;
    WAVWriter writer(folder / "talk.wav", 16000, 1);
    // One second of silence is the audio for the call.
    writer.append(std::vector<float>(16000, 0.0f));
    writer.close();

    const struct {
        platform::DescriptionLanguage language;
        std::string said;
    } cases[] = {
        {platform::DescriptionLanguage::russian,
         "Скачанная модель разделения говорящих в формате, который эта сборка не умеет запускать"},
        {platform::DescriptionLanguage::english, "The downloaded speaker model is in a format this build cannot run"},
    };
    LogCapture captured;
    for (const auto& c : cases) {
        platform::setDescriptionLanguage(c.language);
        const auto error = lorvane::testing::thrownBy<DiarizationError>([&] {
            Diarization::speakerLayer({timedWord(0, 1)}, folder / "talk.wav", DiarizationQuality::fast, {}, {},
                                      compiledBundleSpeakerDiarizerFactory());
        });
        EXPECT_EQ(error.kind(), DiarizationError::Kind::modelFormatUnsupported);
        // localizedDescription gives the message in the language set above.
        EXPECT_EQ(platform::localizedDescription(error), c.said);
    }
    platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
    ASSERT_FALSE(captured.messages().empty());
    // The log line is in Russian whatever the interface language, and it names the .mlmodelc
    // folder and the reason.
    EXPECT_TRUE(std::regex_match(captured.messages()[0],
                                 std::regex("Диаризация: .*\\.mlmodelc.*compiled for another platform.*")))
        << captured.messages()[0];
}
