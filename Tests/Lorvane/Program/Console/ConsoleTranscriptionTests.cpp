/*
 * Drives runConsoleTranscription in-process, end to end. It uses the real speech engine host and a
 * tone-token model set served by a test hub, plus a scripted diarizer, a fake chat server standing
 * in for the language model, and captured output and error streams. The fixture synthesises a
 * two-tone WAV, converts it to a.m4a with ffmpeg, and each run hands the console entry point the
 * same services object. Tests check which export files appear and in what order, the report lines
 * on output, the carriage-return progress lines on the error stream, and the exit status: 0, 1 for
 * failed work or writes, 2 for configuration problems. They also check that temporary imported
 * audio is removed.
 */
#include "CapturedStream.h"
#include "ConsoleRun.h"
#include "Export/ExportFixtures.h"
#include "LLMTesting/FakeChatServer.h"
#include "Lorvane/Program/Console/ConsoleTranscription.h"
#include "LorvaneCore/Diarization/DiarizationQualityConfig.h"
#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Speech/ParakeetEngine.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "LorvaneCore/Speech/WAVWriter.h"
#include "LorvaneCore/Summary/SummaryBuilder.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Log/StandardError.h"
#include "Speech/SpeechTestSupport.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"
#include "Transcript/TranscriptFixtures.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

using lorvane::testing::contains;

namespace lorvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeChatServer;

// Names are sorted so comparisons don't depend on directory iteration order.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Used to prove that imports left no WAV behind. A folder that doesn't exist counts as empty, and
// the order doesn't matter because callers only test for emptiness.
std::vector<std::string> wavsIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".wav") names.push_back(entry.path().filename().string());
    return names;
}

// What the errors stream shows once the progress line is cleared.
std::string afterProgress(const std::string& errors) {
    // Progress is redrawn in place after each \r, so the text after the last one is what a
    // terminal would still show. Without any \r the whole stream is returned.
    const size_t cleared = errors.rfind('\r');
    return cleared == std::string::npos ? errors : errors.substr(cleared + 1);
}

// A mono 16 kHz recording of 3 s: a 500 Hz tone over frames 2–4 and a 900 Hz one
// over frames 10–12 (80 ms frames), which the tone-token models read as two words.
void writeToneRecording(const fs::path& file) {
    // 3 × 16000 = 48000 samples. Each tone covers 3 frames of 1280 samples (80 ms at 16 kHz):
    // 2560–6399 for 500 Hz and 12800–16639 for 900 Hz, which is 0.16–0.40 s and 0.80–1.04 s.
    std::vector<float> samples(3 * 16000, 0.0f);
    for (const auto& [frame, frequency] : {std::pair{2, 500.0}, std::pair{10, 900.0}})
        for (int i = 0; i < 3 * 1280; ++i)
            samples[frame * 1280 + i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * frequency * i / 16000));
    // The WAV is closed before the fixture hands it to ffmpeg.
    WAVWriter writer(file, 16000, 1);
    writer.append(samples);
    writer.close();
}

// Speaker segments as the diarizer's test double gives them: S1 up to 0.6 s, S2 after.
class ScriptedDiarizer : public SpeakerDiarizer {
public:
    // Every audio path passed to process is appended to the fixture's vector, so tests can check
    // afterwards that the temporary import was deleted. When a failure text is set, process
    // reports half progress and then throws it.
    ScriptedDiarizer(std::optional<std::string> failure, std::vector<fs::path>& audios)
        : failure_(std::move(failure)), audios_(audios) {}
    void prepareModels(const ModelFetchHandler&) override {}
    std::vector<vokaline::TimedSpeakerSegment> process(const fs::path& audio, const Progress& progress,
                                                       std::stop_token) override {
        audios_.push_back(audio);
        // Throwing on a missing file makes the test fail if the pipeline hands over audio that is
        // already gone at diarization time.
        if (!fs::exists(audio)) throw std::runtime_error("no audio at " + audio.string());
        progress(1, 2);
        if (failure_) throw std::runtime_error(*failure_);
        // The split at 0.6 s falls between the two tones (0.16–0.40 s and 0.80–1.04 s), so each
        // word gets its own speaker.
        return {{"S1", {}, 0.0f, 0.6f, 1.0f}, {"S2", {}, 0.6f, 3.0f, 1.0f}};
    }

private:
    std::optional<std::string> failure_;
    // This is a reference into the fixture, so a diarizer must not outlive the test that made it.
    std::vector<fs::path>& audios_;
};

// A console run over the program's own engine host and pipeline, with the
// recognizer's tone-token model set served by the test hub as the
// multilingual model (reached through the "modelRegistryURL" setting), its
// own settings and templates, a scripted diarizer and captured streams.
class ConsoleTranscriptionTest : public testing::ConsoleRun {
protected:
    ConsoleTranscriptionTest() {
        // The engine verifies the tone models against their manifest. Its last dependency is a
        // callback that returns 2^50 for any path.
        engine_ = std::make_shared<ParakeetEngine>(ParakeetEngine::Dependencies{
            parakeetV3RecognizerSource(),
            testing::verifierFor(testing::manifestOf(toneModels_, {"EncoderInt4.mlmodelc"})),
            [](const fs::path&) { return std::optional<int64_t>(int64_t{1} << 50); }});
        // The detector factory returns an empty pointer, so these runs use no speech detector.
        host_ = SpeechEngineHost::create(engine_, [] { return std::shared_ptr<SpeechDetector>(); });
        fs::create_directories(folder_ / "media");
        writeToneRecording(folder_ / "tones.wav");
        // The source is an AAC encode of the tones, so every run goes through the real media
        // import. Paths are single-quoted for the shell.
        const std::string convert = "ffmpeg -nostdin -loglevel error -y -i '" + (folder_ / "tones.wav").string() +
                                    "' -c:a aac -b:a 128k '" + (media() / "a.m4a").string() + "'";
        // Every test reads a.m4a, so a failed conversion is reported here rather than as a
        // confusing later failure.
        EXPECT_EQ(std::system(convert.c_str()), 0);
        services_.output = output_.stream();
        services_.errors = &errorLines_;
        services_.host = host_.get();
        // Each diarizer it makes records the requested configuration, which is how tests see fast
        // versus accurate quality. It takes a copy of diarizerFailure_ as set when the run creates
        // it.
        services_.makeDiarizer = [this](const vokaline::OfflineDiarizerConfig& configuration) {
            qualities_.push_back(configuration);
            return std::make_unique<ScriptedDiarizer>(diarizerFailure_, diarizedAudio_);
        };
        // Relative source, output and glossary paths resolve against media/.
        services_.currentFolder = folder_ / "media";
    }

    // The model set is added to the hub on the first run only, and never when serveModels_ is
    // false, which makes engine preparation fail.
    int run(std::vector<std::string> options, const std::string& path = "a.m4a") {
        if (serveModels_ && !served_) {
            hub.addFolderFromDisk(vokaline::repo::remotePath(vokaline::Repo::parakeetV3), "", toneModels_);
            served_ = true;
        }
        std::vector<std::string> arguments = {"/usr/bin/lorvane", "--transcribe", path};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return runConsoleTranscription(path, arguments, services_);
    }

    fs::path media() const { return folder_ / "media"; }
    // Both texts accumulate over every run in a test, which is why later checks use ends_with or
    // contains instead of equality.
    std::string out() { return output_.text(); }
    std::string err() { return errors_.text(); }
    // The endpoint comes through the LORVANE_ name and the model through the QUENDRIL_ name; the
    // summary report later shows test-model.
    void useChatServer() {
        environment_["LORVANE_LLM_ENDPOINT"] = chat_.endpoint();
        environment_["QUENDRIL_LLM_MODEL"] = "test-model";
    }

    bool serveModels_ = true;
    bool served_ = false;
    fs::path toneModels_ = fs::path(VOKALINE_SCRIPTED_TDT_DIR) / "Repositories" / "toneTokens";
    std::shared_ptr<ParakeetEngine> engine_;
    std::shared_ptr<SpeechEngineHost> host_;
    testing::CapturedStream output_;
    testing::CapturedStream errors_;
    // Declared after errors_ so the stream it wraps already exists when it is constructed, because
    // members initialise in declaration order.
    platform::StandardError errorLines_{errors_.stream()};
    FakeChatServer chat_;
    std::optional<std::string> diarizerFailure_;
    std::vector<fs::path> diarizedAudio_;
    std::vector<vokaline::OfflineDiarizerConfig> qualities_;
};

TEST_F(ConsoleTranscriptionTest, WithoutOptionsOnlyMarkdownWithTimecodesAppearsBesideTheSource) {
    // A settings glossary and a snapshot of the defaults file taken before the run let the test
    // prove the console run leaves stored settings untouched.
    settings_.setGlossary({GlossaryTerm{platform::UUID::random(), "Kubernetes", {}, true}});
    const fs::path defaultsFile = defaults_.fileFor("com.quarnesh.lorvane");
    const std::string defaultsBefore = testing::readFile(defaultsFile);

    EXPECT_EQ(run({}), 0) << err();

    EXPECT_EQ(filesIn(media()), (std::vector<std::string>{"a.m4a", "a.md"}));
    const std::string markdown = testing::readFile(media() / "a.md");
    EXPECT_TRUE(contains(markdown, "0:00")) << markdown;
    // Without --speakers the export carries no speaker labels.
    EXPECT_FALSE(contains(markdown, "S1")) << markdown;
    const std::string report = out();
    // One Записано line per written file, then the Готово line with 0:03 of audio and 2 words, one
    // per tone. That makes exactly two newlines in total.
    EXPECT_TRUE(report.starts_with("Записано: " + (media() / "a.md").string() + "\nГотово: 0:03 звука, 2 слов, "))
        << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
    EXPECT_TRUE(contains(err(), "\rГотовлю модель")) << err();
    EXPECT_TRUE(contains(err(), "\rСобираю текст  …")) << err();
    EXPECT_TRUE(err().ends_with("\r")) << err();  // the progress line is cleared

    EXPECT_EQ(testing::readFile(defaultsFile), defaultsBefore);
    // The run persists no queue or post-processing state anywhere under the test home.
    for (const auto& entry : fs::recursive_directory_iterator(testing::testHome())) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name, "queue.json");
        EXPECT_NE(name, "post-processing.json");
    }
    EXPECT_TRUE(wavsIn(MediaImport::temporaryDirectory()).empty());
}

TEST_F(ConsoleTranscriptionTest, FormatsAreWrittenInTheirFixedOrder) {
    // --lang xx falls back to automatic rather than failing. The missing output folder makes srt,
    // the first format in the fixed order, fail with status 1, and no Записано line is printed.
    EXPECT_EQ(run({"--md", "--srt", "--vtt", "--out", "~/out", "--lang", "xx"}), 1);  // ~/out does not exist
    EXPECT_TRUE(afterProgress(err()).starts_with("Не удалось записать srt: ")) << err();
    EXPECT_EQ(out(), "");

    fs::create_directory(folder_ / "out");
    // Once the folder exists, the files are written in srt, vtt, md order whatever the flag order.
    // --out keeps them out of media/.
    EXPECT_EQ(run({"--md", "--srt", "--vtt", "--out", "~/out", "--lang", "ru"}), 0) << err();
    const fs::path outFolder = folder_ / "out";
    EXPECT_TRUE(out().starts_with("Записано: " + (outFolder / "a.srt").string() +
                                  "\nЗаписано: " + (outFolder / "a.vtt").string() +
                                  "\nЗаписано: " + (outFolder / "a.md").string() + "\nГотово: "))
        << out();
    EXPECT_TRUE(testing::readFile(outFolder / "a.srt").starts_with("1\n00:00:00,"));
    EXPECT_TRUE(testing::readFile(outFolder / "a.vtt").starts_with("WEBVTT"));
    EXPECT_EQ(filesIn(media()), std::vector<std::string>{"a.m4a"});
}

TEST_F(ConsoleTranscriptionTest, AFailedWriteStopsAtThatFormatAndKeepsTheEarlierFiles) {
    // Markdown comes after json in the fixed order, so json is written, md hits the folder and
    // fails, and docx is never attempted.
    fs::create_directory(media() / "a.md");  // a folder in the Markdown file's way
    EXPECT_EQ(run({"--md", "--json", "--docx"}), 1);
    EXPECT_TRUE(fs::is_regular_file(media() / "a.json"));
    EXPECT_FALSE(fs::exists(media() / "a.docx"));
    EXPECT_EQ(out(), "Записано: " + (media() / "a.json").string() + "\n");
    EXPECT_TRUE(afterProgress(err()).starts_with("Не удалось записать md: ")) << err();
}

TEST_F(ConsoleTranscriptionTest, AnExportIsNeverWrittenOverItsOwnSource) {
    // talk.md is a copy of the recording and acts as the source. Its default export name is the
    // same file, and each case reaches it another way: directly, through a symlinked output
    // folder, and through a path with ... All must be recognised as the source itself.
    fs::copy_file(media() / "a.m4a", media() / "talk.md");
    fs::create_directory_symlink(media(), folder_ / "linked");
    const std::string before = testing::readFile(media() / "talk.md");
    struct Case {
        std::vector<std::string> options;
        std::string path;
    };
    const Case cases[] = {
        {{}, "talk.md"},
        {{"--out", (folder_ / "linked").string()}, "talk.md"},
        {{"--out", "."}, "./../media/talk.md"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(run(test.options, test.path), 1) << test.path;
        EXPECT_TRUE(err().ends_with("Не удалось записать md: это исходный файл записи\n")) << err();
    }
    // The source's bytes are unchanged after all three attempts.
    EXPECT_EQ(testing::readFile(media() / "talk.md"), before);
    EXPECT_EQ(out(), "");
}

// Checks run in the order glossary, language model, template. Each later run removes the problem
// before it to expose the next, and every one ends with status 2.
TEST_F(ConsoleTranscriptionTest, ConfigurationProblemsExitWithTwoInTheirOrderBeforeAnyDownload) {
    testing::writeFile(folder_ / "bad.txt", "caf\xe9");
    testing::writeFile(folder_ / "terms.txt", "Kubernetes\r\n# c\r\n\r\n  Графана\t\r\n");
    const std::string help =
        "Языковая модель не настроена. Задайте переменные окружения:\n"
        "  LORVANE_LLM_ENDPOINT=https://api.deepseek.com/v1/chat/completions\n"
        "  LORVANE_LLM_MODEL=deepseek-chat\n"
        "  LORVANE_LLM_KEY=<ваш ключ>\n";
    const std::string unknownTemplate =
        "Шаблон «nosuch» не найден. Есть: meeting, digest, lecture, interview, hiring, plain\n";

    // The bad glossary is reported although the model and template are also wrong. The message
    // shows the expanded path.
    EXPECT_EQ(run({"--glossary", "~/bad.txt", "--polish", "--summary", "nosuch"}), 2);
    EXPECT_EQ(err(), "Не удалось прочитать словарь: " + (folder_ / "bad.txt").string() + "\n");

    EXPECT_EQ(run({"--glossary", "~/missing.txt"}), 2);
    EXPECT_TRUE(err().ends_with("Не удалось прочитать словарь: " + (folder_ / "missing.txt").string() + "\n"));

    // The valid glossary is counted on output before the model check stops the run.
    EXPECT_EQ(run({"--glossary", "~/terms.txt", "--polish", "--summary", "nosuch"}), 2);
    EXPECT_TRUE(err().ends_with(help)) << err();
    EXPECT_EQ(out(), "Словарь: 2 терминов из " + (folder_ / "terms.txt").string() + "\n");

    environment_["LORVANE_LLM_ENDPOINT"] = "api.example.com/v1/chat/completions";  // no scheme: settings are used
    environment_["LORVANE_LLM_MODEL"] = "m";
    // --summary with no id still needs the model, so the same help text appears.
    EXPECT_EQ(run({"--summary"}), 2);
    EXPECT_TRUE(err().ends_with(help)) << err();

    settings_.setLLMEnabled(true);
    // With the model enabled in settings, the model check passes, and the unknown template is the
    // first problem left.
    EXPECT_EQ(run({"--summary", "nosuch", "--polish"}), 2);
    EXPECT_TRUE(err().ends_with(unknownTemplate)) << err();
    // None of these runs fetched models, called the chat server or wrote an export.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(chat_.requestCount(), 0u);
    EXPECT_EQ(filesIn(media()), std::vector<std::string>{"a.m4a"});
}

TEST_F(ConsoleTranscriptionTest, AGlossaryFileIsCountedAndAnEmptyOneIsAllowed) {
    testing::writeFile(folder_ / "terms.txt", "Kubernetes\r\n# c\r\n\r\n  Графана\t\r\n");
    testing::writeFile(folder_ / "empty.txt", "");
    // The glossary path resolves against media/ and is printed with .. left in.
    EXPECT_EQ(run({"--glossary", "../terms.txt"}), 0) << err();
    EXPECT_TRUE(out().starts_with("Словарь: 2 терминов из " + (media() / "../terms.txt").string() + "\n")) << out();
    // An empty glossary is accepted and reported as 0 terms.
    EXPECT_EQ(run({"--glossary", "~/empty.txt", "--no-fillers"}), 0) << err();
    EXPECT_TRUE(contains(out(), "Словарь: 0 терминов из " + (folder_ / "empty.txt").string() + "\n")) << out();
}

TEST_F(ConsoleTranscriptionTest, TheSpeakerPassLabelsTheExportAndCleansItsImportUp) {
    // The diarizer received one temporary WAV in the import folder, and the run deleted it
    // afterwards.
    EXPECT_EQ(run({"--speakers", "--accurate-speakers"}), 0) << err();
    ASSERT_EQ(diarizedAudio_.size(), 1u);
    EXPECT_FALSE(fs::exists(diarizedAudio_[0]));
    EXPECT_EQ(diarizedAudio_[0].parent_path(), MediaImport::temporaryDirectory());
    ASSERT_EQ(qualities_.size(), 1u);
    EXPECT_EQ(qualities_[0], config(DiarizationQuality::accurate));
    EXPECT_TRUE(contains(err(), "\rРазделяю говорящих  …")) << err();
    const std::string markdown = testing::readFile(media() / "a.md");
    EXPECT_TRUE(contains(markdown, "S1") && contains(markdown, "S2")) << markdown;
    EXPECT_TRUE(contains(out(), ", 2 говорящих")) << out();

    // The second run's diarizer fails after half progress. The run ends with status 1, writes no
    // export and still removes its temporary WAV.
    diarizerFailure_ = "диаризация сорвалась";
    fs::remove(media() / "a.md");
    EXPECT_EQ(run({"--speakers"}), 1);
    // --speakers without --accurate-speakers asks for fast quality.
    EXPECT_EQ(qualities_.back(), config(DiarizationQuality::fast));
    ASSERT_EQ(diarizedAudio_.size(), 2u);
    EXPECT_FALSE(fs::exists(diarizedAudio_[1]));
    EXPECT_TRUE(afterProgress(err()).starts_with("Ошибка: ")) << err();
    EXPECT_EQ(filesIn(media()), std::vector<std::string>{"a.m4a"});
    EXPECT_TRUE(wavsIn(MediaImport::temporaryDirectory()).empty());
}

TEST_F(ConsoleTranscriptionTest, AccurateSpeakersAloneRunsNoSpeakerPass) {
    EXPECT_EQ(run({"--accurate-speakers"}), 0) << err();
    EXPECT_TRUE(qualities_.empty());
    EXPECT_FALSE(contains(testing::readFile(media() / "a.md"), "S1"));
    EXPECT_FALSE(contains(out(), "говорящих")) << out();
}

TEST_F(ConsoleTranscriptionTest, PolishingAndSummaryGoThroughTheModelAndAreReported) {
    useChatServer();
    // The fake server tells requests apart by the [[1]] paragraph marker. Polishing gets two
    // rewritten paragraphs back; anything else gets the summary JSON with overview, decisions and
    // speaker names.
    chat_.setResponder([](const FakeChatServer::Request& request) {
        if (contains(request.body, "[[1]]")) return FakeChatServer::Reply::content("[[1]] W300.\n\n[[2]] W302.");
        return FakeChatServer::Reply::content(
            R"({"overview": "Итог встречи", "decisions": [{"text": "Выпустить релиз", "assignee": "Анна"}, )"
            R"({"text": "Отдохнуть", "assignee": ""}], "speakers": {"S1": "Пётр", "S2": "Ольга"}})");
    });
    // S1 already has a name when the summary proposes one.
    services_.makeDiarizer = [this](const vokaline::OfflineDiarizerConfig&) {
        return std::make_unique<ScriptedDiarizer>(std::nullopt, diarizedAudio_);
    };
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    services_.clock = [now] { return *now += std::chrono::seconds(1); };  // every fraction shows

    EXPECT_EQ(run({"--polish", "--summary", "--speakers", "--json"}), 0) << err();

    EXPECT_TRUE(contains(err(), "\rПричёсываю текст    0%")) << err();
    EXPECT_TRUE(contains(err(), "\rСобираю краткое содержание  …")) << err();
    const std::string report = out();
    const size_t ready = report.find("Готово: ");
    ASSERT_NE(ready, std::string::npos) << report;
    // Everything after the Готово line: the polishing count, the template title with the model
    // name, the overview, and decisions with an assignee in brackets only when one is given. Last
    // comes a note that no quote matched the recording's words.
    EXPECT_EQ(report.substr(report.find('\n', ready) + 1),
              "Причёсывание: 2 из 2 абзацев причёсано\n"
              "\n"
              "Конспект «Планёрка» (test-model):\n"
              "Итог встречи\n"
              "\n"
              "Решили:\n"
              "  — Выпустить релиз [Анна]\n"
              "  — Отдохнуть\n"
              "\n"
              "Цитат нет: ни одна не нашлась в словах записи.\n");
    const std::string json = testing::readFile(media() / "a.json");
    // Speaker names proposed by the summary reach the JSON export.
    EXPECT_TRUE(contains(json, "Пётр") && contains(json, "Ольга")) << json;
}

TEST(ConsoleSummaryMerge, TheModelsNamesFillOnlySpeakersWithoutOne) {
    Transcript transcript =
        testing::transcriptOfParagraphs({{"S1", "доброе утро"}, {"S2", "привет"}}, {{"S1", "Анна"}});
    SummaryBuilder::Built built;
    built.summary.overview = "Итог";
    built.speakerNames = {{"S1", "Пётр"}, {"S2", "Ольга"}};
    applyBuiltSummary(transcript, std::move(built));
    // The existing name for S1 is kept and only S2 takes the proposed one. The summary itself is
    // stored on the transcript.
    EXPECT_EQ(transcript.speakerNames(), (Transcript::SpeakerNames{{"S1", "Анна"}, {"S2", "Ольга"}}));
    ASSERT_TRUE(transcript.structuredSummary());
    EXPECT_EQ(transcript.structuredSummary()->overview, "Итог");
}

TEST_F(ConsoleTranscriptionTest, FailuresOfTheWorkWriteNothing) {
    useChatServer();
    chat_.setDefaultReply(FakeChatServer::Reply::raw(500, R"({"error": "down"})"));
    testing::writeFile(media() / "notes.txt", "just text");
    // Each case fails during the work: the chat server answers 500, the source is missing, the
    // source is a folder, or it is plain text. All end with status 1, no new files, no report and
    // no leftover WAVs.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--summary", "lecture"}, "a.m4a"},
        {{}, "nosuch.m4a"},
        {{}, "."},
        {{"--srt"}, "notes.txt"},
    };
    for (const auto& [options, path] : cases) {
        EXPECT_EQ(run(options, path), 1) << path;
        EXPECT_TRUE(afterProgress(err()).starts_with("Ошибка: ")) << path << ": " << err();
        EXPECT_EQ(filesIn(media()), (std::vector<std::string>{"a.m4a", "notes.txt"})) << path;
        EXPECT_EQ(out(), "") << path;
    }
    EXPECT_TRUE(wavsIn(MediaImport::temporaryDirectory()).empty());
}

TEST_F(ConsoleTranscriptionTest, AKeyThatCannotGoIntoAHeaderFailsTheRunWithoutARequest) {
    useChatServer();
    // One key carries CR/LF and a header line; the other has an embedded NUL, kept by the explicit
    // length 7. Both must fail before any request is sent.
    for (const std::string& key : {std::string("abc\r\nX-Injected: 1"), std::string("abc\0def", 7)}) {
        environment_["LORVANE_LLM_KEY"] = key;
        EXPECT_EQ(run({"--polish"}), 1);
        EXPECT_TRUE(afterProgress(err()).starts_with("Ошибка: ")) << err();
    }
    EXPECT_EQ(chat_.requestCount(), 0u);
    EXPECT_EQ(filesIn(media()), std::vector<std::string>{"a.m4a"});
}

TEST_F(ConsoleTranscriptionTest, AnEngineThatCannotBePreparedFailsTheRun) {
    // With no models on the hub, engine preparation fails and the run ends with status 1 before
    // writing anything.
    serveModels_ = false;
    EXPECT_EQ(run({}), 1);
    EXPECT_TRUE(afterProgress(err()).starts_with("Ошибка: ")) << err();
    EXPECT_EQ(filesIn(media()), std::vector<std::string>{"a.m4a"});
    EXPECT_EQ(out(), "");
}

}  // namespace
}  // namespace lorvane
