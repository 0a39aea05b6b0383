/*
 * Checks the console transcription command end to end: which files it writes, what it prints, its
 * exit codes (0 on success, 1 when the work or a write fails, 2 for configuration problems) and
 * the request it passes to recognition. Each test builds the fixture, may flip its failure flags
 * or replace a service, then calls run() one or more times. The fixture wires the command to
 * captured output and error streams, a private settings and template store, a map standing in for
 * the environment, and fake recognition and speaker passes that record what they were given.
 * Because the captured streams keep everything written across runs, later checks in a test look at
 * endings or at the text after the last progress line.
 */
#include "Console/CapturedStream.h"
#include "LLMTesting/FakeChatServer.h"
#include "Lorvane/Console/ConsoleTranscription.h"
#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/TestEnvironment.h"
#include "Transcript/TranscriptFixtures.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeChatServer;

// Sorted so that comparisons against a literal list do not depend on directory order.
// std::filesystem::directory_iterator throws when the folder does not exist, so this is only used
// on folders the fixture created.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Unlike filesIn, a missing folder yields an empty list rather than an error. The names are not
// sorted because callers only check for emptiness, that is, that no imported audio was left
// behind.
std::vector<std::string> wavsIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".wav") names.push_back(entry.path().filename().string());
    return names;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the errors stream shows once the progress line is cleared.
std::string afterProgress(const std::string& errors) {
    // The progress line is redrawn after each '\r', so only the text after the last one is what
    // remains on screen. For example, "\rРаспознаю речь   42%\rОшибка: x" gives "Ошибка: x". With
    // no '\r' the whole text is returned.
    const size_t cleared = errors.rfind('\r');
    return cleared == std::string::npos ? errors : errors.substr(cleared + 1);
}

// 65 s recognised in 5 s: "доброе утро коллеги" and "мы выпустим релиз в пятницу".
Transcript twoParagraphs() {
    // Each word starts one second after the previous one and lasts half a second, so the eighth
    // word spans 7 to 7.5 s. The paragraph ranges (0, 2) and (3, 7) split the eight words three
    // and five. The report's "×13" is 65 s of audio divided by the 5 s of recognition.
    std::vector<TranscriptWord> words;
    double start = 0;
    for (const char* text : {"доброе", "утро", "коллеги", "мы", "выпустим", "релиз", "в", "пятницу"}) {
        words.push_back(testing::word(text, start, start + 0.5));
        start += 1;
    }
    return Transcript("a.m4a", 65, TranscriptionLanguage::russian, platform::dateFromUnixSeconds(0), 6, 5,
                      std::move(words), {}, {ParagraphSpan{WordRange(0, 2)}, ParagraphSpan{WordRange(3, 7)}});
}

// A console run over captured streams, its own settings and templates, and a
// recognition that converts the source with the real media import (so a bad
// source fails there) and answers with two paragraphs of fixed words.
class ConsoleTranscriptionTest : public ::testing::Test {
protected:
    // Copies the tone fixture into media/a.m4a so that the relative path "a.m4a" resolves against
    // currentFolder. home is the temporary folder, so "~/x" options land in folder_/x.
    ConsoleTranscriptionTest()
        : defaults_("com.quarnesh.lorvane", folder_ / "defaults"),
          settings_(defaults_),
          templates_(folder_ / "Templates") {
        fs::create_directories(folder_ / "media");
        fs::copy_file(fs::path(LORVANE_IMPORT_FIXTURES_DIR) / "tone.m4a", folder_ / "media" / "a.m4a");
        services_.output = output_.stream();
        services_.errors = errors_.stream();
        services_.settings = &settings_;
        services_.templates = &templates_;
        // Reads only environment_, so tests set variables without touching the process
        // environment. A missing name gives nullopt.
        services_.environment = [this](const std::string& name) -> std::optional<std::string> {
            auto found = environment_.find(name);
            if (found == environment_.end()) return std::nullopt;
            return found->second;
        };
        services_.home = folder_.path();
        services_.currentFolder = folder_ / "media";
        // Runs the real media import on the source and cleans it up before returning, so a missing
        // source or a folder fails here just as it would in production. The throw comes after both
        // progress calls, so a failed recognition still leaves progress text on the error stream.
        services_.recognize = [this](const fs::path& source, const ConsoleRecognitionRequest& request, const LLMClient*,
                                     const ConsoleProgress& progress) {
            ++recognitions_;
            lastRequest_ = request;
            progress("Извлекаю звук", std::nullopt);
            MediaImport::importAudio(source).cleanUp();
            progress("Распознаю речь", 0.42);
            if (failRecognition_) throw std::runtime_error("распознавание сорвалось");
            return twoParagraphs();
        };
        // Records whether the audio file existed at call time. The tests compare this with its
        // existence after the run to show the command imported the audio for this pass and removed
        // it, whether the pass succeeded or threw.
        services_.speakerLayer = [this](const std::vector<TranscriptWord>& words, const fs::path& audio,
                                        DiarizationQuality quality, const std::function<void(double)>& progress) {
            speakerAudio_ = audio;
            speakerAudioExisted_ = fs::exists(audio);
            speakerQuality_ = quality;
            progress(0.5);
            if (failSpeakers_) throw std::runtime_error("диаризация сорвалась");
            // With the fixture's 8 words, last is 7, so S1 covers words 0–2 and S2 covers 3–7, the
            // same split as the paragraphs.
            const auto last = static_cast<int64_t>(words.size()) - 1;
            return std::vector<SpeakerSpan>{{WordRange(0, 2), "S1"}, {WordRange(3, last), "S2"}};
        };
    }

    // The source path is passed both inside the argument list, after "--transcribe", and on its
    // own. Options follow it in the order the test gives.
    int run(std::vector<std::string> options, const std::string& path = "a.m4a") {
        std::vector<std::string> arguments = {"/usr/bin/lorvane", "--transcribe", path};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return runConsoleTranscription(path, arguments, services_);
    }

    fs::path media() const { return folder_ / "media"; }
    std::string out() { return output_.text(); }
    std::string err() { return errors_.text(); }
    // Points the endpoint variable at the fake chat server, so model calls reach chat_ and can be
    // counted or answered.
    void useChatServer() {
        environment_["LORVANE_LLM_ENDPOINT"] = chat_.endpoint();
        environment_["QUENDRIL_LLM_MODEL"] = "test-model";
    }

    // Declared first because the initialiser list of defaults_ and templates_ builds paths from
    // it, and members are constructed in declaration order.
    testing::TemporaryFolder folder_;
    platform::UserDefaults defaults_;
    Settings settings_;
    SummaryTemplateStore templates_;
    testing::CapturedStream output_;
    testing::CapturedStream errors_;
    std::map<std::string, std::string> environment_;
    ConsoleTranscriptionServices services_;
    FakeChatServer chat_;
    // Counts calls to the fake recognition. It stays 0 when a configuration check stops the run
    // before any work starts.
    int recognitions_ = 0;
    std::optional<ConsoleRecognitionRequest> lastRequest_;
    bool failRecognition_ = false;
    bool failSpeakers_ = false;
    fs::path speakerAudio_;
    // True if the speaker pass was handed an audio file that existed at that moment.
    bool speakerAudioExisted_ = false;
    // Empty when the speaker pass never ran. That is how AccurateSpeakersAloneRunsNoSpeakerPass
    // tells it was skipped.
    std::optional<DiarizationQuality> speakerQuality_;
};

TEST_F(ConsoleTranscriptionTest, WithoutOptionsOnlyMarkdownWithTimecodesAppearsBesideTheSource) {
    settings_.setGlossary({GlossaryTerm{platform::UUID::random(), "Kubernetes", {}, true}});
    // Snapshot of the defaults file, compared after the run to show that a console run does not
    // write settings back.
    const std::string defaultsBefore = testing::readFile(defaults_.fileFor("com.quarnesh.lorvane"));

    EXPECT_EQ(run({}), 0) << err();

    EXPECT_EQ(filesIn(media()), (std::vector<std::string>{"a.m4a", "a.md"}));
    const std::string markdown = testing::readFile(media() / "a.md");
    EXPECT_TRUE(contains(markdown, "0:00")) << markdown;
    EXPECT_TRUE(contains(markdown, "доброе утро коллеги")) << markdown;
    EXPECT_FALSE(contains(markdown, "S1")) << markdown;
    const std::string report = out();
    // "1:05" is the 65 s duration. "8 слов" and "2 абзацев" come from the fixture transcript, and
    // "×13" is 65 / 5.
    EXPECT_TRUE(report.starts_with("Записано: " + (media() / "a.md").string() +
                                   "\nГотово: 1:05 звука, 8 слов, 2 абзацев, ×13 от реального времени\n"))
        << report;
    EXPECT_TRUE(contains(err(), "\rРаспознаю речь   42%")) << err();
    EXPECT_TRUE(err().ends_with("\r")) << err();  // the progress line is cleared

    ASSERT_TRUE(lastRequest_);
    // No --lang was given, so the request asks for automatic detection. Without --speakers,
    // diarization is off.
    EXPECT_EQ(lastRequest_->language, TranscriptionLanguage::automatic);
    EXPECT_FALSE(lastRequest_->diarizationEnabled);
    // Without --glossary, the request carries the settings glossary.
    ASSERT_EQ(lastRequest_->glossary.size(), 1u);
    EXPECT_EQ(lastRequest_->glossary[0].text, "Kubernetes");
    EXPECT_EQ(testing::readFile(defaults_.fileFor("com.quarnesh.lorvane")), defaultsBefore);
    EXPECT_TRUE(wavsIn(MediaImport::temporaryDirectory()).empty());
}

TEST_F(ConsoleTranscriptionTest, FormatsAreWrittenInTheirFixedOrder) {
    // Formats are passed as md, srt, vtt, yet the first one attempted is srt. The failure message
    // names srt, and nothing reaches the output stream because no file was written.
    EXPECT_EQ(run({"--md", "--srt", "--vtt", "--out", "~/out", "--lang", "ru"}), 1);  // ~/out does not exist
    EXPECT_TRUE(afterProgress(err()).starts_with("Не удалось записать srt: ")) << err();
    EXPECT_EQ(out(), "");

    fs::create_directory(folder_ / "out");
    EXPECT_EQ(run({"--md", "--srt", "--vtt", "--out", "~/out", "--lang", "ru"}), 0) << err();
    const fs::path outFolder = folder_ / "out";
    // The fixed order is srt, vtt, md, whatever order the switches came in.
    EXPECT_TRUE(out().starts_with("Записано: " + (outFolder / "a.srt").string() +
                                  "\nЗаписано: " + (outFolder / "a.vtt").string() +
                                  "\nЗаписано: " + (outFolder / "a.md").string() + "\nГотово: "))
        << out();
    EXPECT_EQ(lastRequest_->language, TranscriptionLanguage::russian);
    EXPECT_TRUE(testing::readFile(outFolder / "a.srt").starts_with("1\n00:00:00,000 --> "));
    EXPECT_TRUE(testing::readFile(outFolder / "a.vtt").starts_with("WEBVTT"));
}

TEST_F(ConsoleTranscriptionTest, AFailedWriteStopsAtThatFormatAndKeepsTheEarlierFiles) {
    fs::create_directory(media() / "a.md");  // a folder in the Markdown file's way
    // Only a.json exists after this run. So json is written before md, and the md failure stops
    // the run before docx.
    EXPECT_EQ(run({"--md", "--json", "--docx"}), 1);
    EXPECT_TRUE(fs::is_regular_file(media() / "a.json"));
    EXPECT_FALSE(fs::exists(media() / "a.docx"));
    EXPECT_EQ(out(), "Записано: " + (media() / "a.json").string() + "\n");
    EXPECT_TRUE(afterProgress(err()).starts_with("Не удалось записать md: ")) << err();
}

TEST_F(ConsoleTranscriptionTest, AnExportIsNeverWrittenOverItsOwnSource) {
    // A copy of the audio named like the Markdown export. Exporting next to it would overwrite the
    // very source being transcribed.
    fs::copy_file(media() / "a.m4a", media() / "talk.md");
    fs::create_directory_symlink(media(), folder_ / "linked");
    const std::string before = testing::readFile(media() / "talk.md");
    struct Case {
        std::vector<std::string> options;
        std::string path;
    };
    // The same file reached three ways: directly, through a symlinked --out folder, and through a
    // path with "." and "..". All three must be recognised as the source.
    const Case cases[] = {
        {{}, "talk.md"},
        {{"--out", (folder_ / "linked").string()}, "talk.md"},
        {{"--out", "."}, "./../media/talk.md"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(run(test.options, test.path), 1) << test.path;
        EXPECT_TRUE(err().ends_with("Не удалось записать md: это исходный файл записи\n")) << err();
    }
    EXPECT_EQ(testing::readFile(media() / "talk.md"), before);
    EXPECT_EQ(out(), "");
}

TEST_F(ConsoleTranscriptionTest, ConfigurationProblemsExitWithTwoInTheirOrderBeforeAnyWork) {
    // An unreadable glossary file is reported first, even though this run also asks for polishing
    // with no model configured and names an unknown template.
    testing::writeFile(folder_ / "bad.txt", "caf\xe9");
    testing::writeFile(folder_ / "terms.txt", "Kubernetes\r\n# c\r\n\r\n  Графана\t\r\n");
    const std::string help =
        "Языковая модель не настроена. Задайте переменные окружения:\n"
        "  LORVANE_LLM_ENDPOINT=https://api.deepseek.com/v1/chat/completions\n"
        "  LORVANE_LLM_MODEL=deepseek-chat\n"
        "  LORVANE_LLM_KEY=<ваш ключ>\n";
    const std::string unknownTemplate =
        "Шаблон «nosuch» не найден. Есть: meeting, digest, lecture, interview, hiring, plain\n";

    // Exit code 2 marks a configuration error. The first run checks with EXPECT_EQ because the
    // error stream is still empty. Later runs add to it, so they check endings.
    EXPECT_EQ(run({"--glossary", "~/bad.txt", "--polish", "--summary", "nosuch"}), 2);
    EXPECT_EQ(err(), "Не удалось прочитать словарь: " + (folder_ / "bad.txt").string() + "\n");

    EXPECT_EQ(run({"--glossary", "~/missing.txt"}), 2);
    EXPECT_TRUE(err().ends_with("Не удалось прочитать словарь: " + (folder_ / "missing.txt").string() + "\n"));

    // A valid glossary of 2 terms (the comment line and the blank line are skipped, the tab and
    // spaces trimmed) gets past the first check. The next problem is the missing model, reported
    // before the unknown template. The glossary line is still printed to output.
    EXPECT_EQ(run({"--glossary", "~/terms.txt", "--polish", "--summary", "nosuch"}), 2);
    EXPECT_TRUE(err().ends_with(help)) << err();
    EXPECT_EQ(out(), "Словарь: 2 терминов из " + (folder_ / "terms.txt").string() + "\n");

    // An endpoint with no scheme is ignored in favour of settings. Settings still have the model
    // disabled, so the same help text appears.
    environment_["LORVANE_LLM_ENDPOINT"] = "api.example.com/v1/chat/completions";  // no scheme: settings are used
    environment_["LORVANE_LLM_MODEL"] = "m";
    EXPECT_EQ(run({"--summary"}), 2);
    EXPECT_TRUE(err().ends_with(help)) << err();

    // With the model enabled in settings, only the unknown template remains. It is the last check,
    // and still no recognition, chat request or file happened.
    settings_.setLLMEnabled(true);
    EXPECT_EQ(run({"--summary", "nosuch", "--polish"}), 2);
    EXPECT_TRUE(err().ends_with(unknownTemplate)) << err();
    EXPECT_EQ(recognitions_, 0);
    EXPECT_EQ(chat_.requestCount(), 0u);
    EXPECT_EQ(filesIn(media()), std::vector<std::string>{"a.m4a"});
}

TEST_F(ConsoleTranscriptionTest, AGlossaryFileReplacesTheSettingsGlossaryEvenWhenEmpty) {
    settings_.setGlossary({GlossaryTerm{platform::UUID::random(), "Kubernetes", {}, true}});
    testing::writeFile(folder_ / "terms.txt", "Kubernetes\r\n# c\r\n\r\n  Графана\t\r\n");
    testing::writeFile(folder_ / "empty.txt", "");
    // "../terms.txt" resolves against currentFolder (media), so it reads folder_/terms.txt. Its
    // two terms replace the single settings term rather than being merged with it.
    EXPECT_EQ(run({"--glossary", "../terms.txt"}), 0) << err();
    ASSERT_EQ(lastRequest_->glossary.size(), 2u);
    EXPECT_EQ(lastRequest_->glossary[0].text, "Kubernetes");
    EXPECT_EQ(lastRequest_->glossary[1].text, "Графана");

    // An empty file still replaces the settings glossary, leaving none, and it is reported as 0
    // terms.
    EXPECT_EQ(run({"--glossary", "~/empty.txt", "--no-fillers"}), 0) << err();
    EXPECT_TRUE(lastRequest_->glossary.empty());
    EXPECT_TRUE(lastRequest_->removeFillerWords);
    EXPECT_TRUE(contains(out(), "Словарь: 0 терминов из " + (folder_ / "empty.txt").string() + "\n")) << out();
}

TEST_F(ConsoleTranscriptionTest, TheSpeakerPassLabelsTheExportAndCleansItsImportUp) {
    // With --accurate-speakers the pass gets accurate quality. The fake pass labels S1 and S2,
    // which must appear in the Markdown and as "2 говорящих" in the report.
    EXPECT_EQ(run({"--speakers", "--accurate-speakers"}), 0) << err();
    EXPECT_TRUE(speakerAudioExisted_);
    EXPECT_FALSE(fs::exists(speakerAudio_));
    EXPECT_EQ(speakerQuality_, DiarizationQuality::accurate);
    EXPECT_TRUE(lastRequest_->diarizationEnabled);
    EXPECT_TRUE(contains(err(), "\rРазделяю говорящих  …")) << err();
    const std::string markdown = testing::readFile(media() / "a.md");
    EXPECT_TRUE(contains(markdown, "S1") && contains(markdown, "S2")) << markdown;
    EXPECT_TRUE(contains(out(), " 2 абзацев, 2 говорящих, ×13")) << out();

    failSpeakers_ = true;
    fs::remove(media() / "a.md");
    // Without --accurate-speakers the quality falls back to fast. A failing speaker pass exits 1,
    // still removes its audio, and writes no export.
    EXPECT_EQ(run({"--speakers"}), 1);
    EXPECT_EQ(speakerQuality_, DiarizationQuality::fast);
    EXPECT_TRUE(speakerAudioExisted_);
    EXPECT_FALSE(fs::exists(speakerAudio_));
    EXPECT_TRUE(err().ends_with("Ошибка: диаризация сорвалась\n")) << err();
    EXPECT_EQ(filesIn(media()), std::vector<std::string>{"a.m4a"});
}

TEST_F(ConsoleTranscriptionTest, AccurateSpeakersAloneRunsNoSpeakerPass) {
    EXPECT_EQ(run({"--accurate-speakers"}), 0) << err();
    EXPECT_FALSE(speakerQuality_);
    EXPECT_FALSE(lastRequest_->diarizationEnabled);
}

TEST_F(ConsoleTranscriptionTest, PolishingAndSummaryGoThroughTheModelAndAreReported) {
    useChatServer();
    // The polishing request is told apart by the "[[1]]" paragraph markers in its body. Any other
    // request is treated as the summary and gets a JSON answer.
    chat_.setResponder([](const FakeChatServer::Request& request) {
        if (contains(request.body, "[[1]]")) {
            return FakeChatServer::Reply::content("[[1]] Доброе утро, коллеги.\n\n[[2]] Мы выпустим релиз в пятницу.");
        }
        return FakeChatServer::Reply::content(
            R"({"overview": "Итог встречи", "decisions": [{"text": "Выпустить релиз", "assignee": "Анна"}, {"text": "Отдохнуть", "assignee": ""}], "speakers": {"S1": "Пётр", "S2": "Ольга"}})");
    });
    // Wraps the normal recognition so that S1 already has a name. The summary's proposal S1 → Пётр
    // must then be ignored, while S2 → Ольга is applied.
    services_.recognize = [inner = services_.recognize](const fs::path& source,
                                                        const ConsoleRecognitionRequest& request,
                                                        const LLMClient* client, const ConsoleProgress& progress) {
        Transcript transcript = inner(source, request, client, progress);
        transcript.setSpeakerNames({{"S1", "Анна"}});
        return transcript;
    };
    // Shared by pointer so that every copy of the clock lambda advances the same time point.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    services_.clock = [now] { return *now += std::chrono::seconds(1); };  // every fraction shows

    EXPECT_EQ(run({"--polish", "--summary", "--speakers"}), 0) << err();

    EXPECT_TRUE(contains(err(), "\rПричёсываю текст    0%")) << err();
    EXPECT_TRUE(contains(err(), "\rСобираю краткое содержание  …")) << err();
    // The decision with an empty assignee is printed without brackets. The summary has no quotes,
    // so its closing line says none were found in the transcript's words.
    EXPECT_EQ(out(), "Записано: " + (media() / "a.md").string() +
                         "\n"
                         "Готово: 1:05 звука, 8 слов, 2 абзацев, 2 говорящих, ×13 от реального времени\n"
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
    const std::string markdown = testing::readFile(media() / "a.md");
    EXPECT_TRUE(contains(markdown, "Анна") && contains(markdown, "Ольга")) << markdown;
    EXPECT_FALSE(contains(markdown, "Пётр")) << markdown;
    EXPECT_TRUE(contains(markdown, "Итог встречи")) << markdown;
}

TEST_F(ConsoleTranscriptionTest, FailuresOfTheWorkWriteNothing) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::string path;
    };
    useChatServer();
    // Polishing succeeds but every summary request gets HTTP 500, so the "summary 500" case fails
    // only after recognition and polishing are done.
    chat_.setResponder([](const FakeChatServer::Request& request) {
        if (contains(request.body, "[[1]]")) return FakeChatServer::Reply::content("[[1]] a\n\n[[2]] b");
        return FakeChatServer::Reply::raw(500, R"({"error": "down"})");
    });
    // Each case fails at a different stage: the summary, the import of a missing file, the import
    // of a folder, and recognition itself.
    const Case cases[] = {
        {"summary 500", {"--summary", "lecture"}, "a.m4a"},
        {"missing source", {}, "nosuch.m4a"},
        {"folder as source", {}, "."},
        {"recognition", {"--srt"}, "a.m4a"},
    };
    for (const auto& test : cases) {
        // Reset on every case so that only the recognition case throws.
        failRecognition_ = test.name == "recognition";
        EXPECT_EQ(run(test.options, test.path), 1) << test.name;
        EXPECT_TRUE(afterProgress(err()).starts_with("Ошибка: ")) << test.name << ": " << err();
        EXPECT_EQ(filesIn(media()), std::vector<std::string>{"a.m4a"}) << test.name;
        EXPECT_EQ(out(), "") << test.name;
    }
    // The import's temporary WAVs are removed even when a run fails.
    EXPECT_TRUE(wavsIn(MediaImport::temporaryDirectory()).empty());
}

}  // namespace
}  // namespace lorvane
