/*
 * Runs the program binary with library commands and checks its exit status, output and error text
 * against libraries written into the test's HOME. The commands covered are --check-library,
 * --render-html and --resummarize, plus the behaviour of each command when the library folder is
 * blocked. Rebuild tests use ResummarizeFixture: a fake chat server, settings pointed at it, and
 * two templates. startHeldRebuild keeps the model's answer pending so that a test can change or
 * delete the record while a rebuild waits, then release it. The HomeStores objects used here read
 * and write the same HOME the program runs in, so settings changed through them take effect in the
 * next runProgram.
 */
#include "../ProgramRun.h"
#include "HomeStores.h"
#include "LLMTesting/FakeChatServer.h"
#include "LibraryFixture.h"
#include "LorvaneCore/Export/ExportEntryPoints.h"
#include "LorvaneCore/Export/ExportScope.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Files/Folders.h"
#include "Support/TestEnvironment.h"

#include <future>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

namespace fs = std::filesystem;

// MARK: --check-library

TEST(LibraryCheck, PrintsTheFactsOfEveryRecord) {
    // Writes the fixture's four records. The last one carries a readable version, speakers,
    // polishing and a range outside its word array, which the check flags with the warning line.
    LibraryFixture::write();
    const ProgramRun run = runProgram({"--check-library"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "Записей: 4\n"
              "\n"
              "  Итоги недели.m4a — С компьютера, 3 слов, 1 абзацев, формат 1\n"
              "  Пустой конспект.m4a — По ссылке, 4 слов, 1 абзацев, формат 1\n"
              "  IMG-file_0042.ogg — Из Telegram, от Мария, 4 слов, 1 абзацев, формат 1\n"
              "  Планёрка бюджета.m4a — С компьютера, 8 слов, 3 абзацев, формат 1, есть читаемая версия, "
              "2 говорящих, 1 причёсанных кусков, 1 подстановок словаря\n"
              "    ⚠️  1 диапазонов вне массива слов\n");
    EXPECT_EQ(run.errors, "");
}

TEST(LibraryCheck, AnEmptyLibraryIsReported) {
    const ProgramRun run = runProgram({"--check-library"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "Библиотека пуста.\n");
}

TEST(LibraryCheck, ACorruptRecordIsSkippedAndTheRestReported) {
    LibraryFixture::write();
    // A record file with truncated JSON. The check still counts the four good records and exits 0.
    writeFile(libraryFolder() / "00000000-0000-4000-8000-000000000000.json", "{\"id\": ");
    const ProgramRun run = runProgram({"--check-library"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output.starts_with("Записей: 4\n")) << run.output;
}

// MARK: Unavailable library

TEST(LibraryCommands, AnUnavailableLibraryGivesEachCommandsLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        std::string errorsPrefix;
    };
    const Case cases[] = {
        {{"--check-library"}, "", "Библиотека недоступна: "},
        {{"--try-name"}, "", "Библиотека недоступна: "},
        {{"--try-quote", "начнём с бюджета"}, "", "Ошибка: "},
        {{"--render-html"}, "Записей с конспектом в библиотеке нет.\n", ""},
        {{"--resummarize"}, "Библиотека пуста.\n", ""},
    };
    // Makes the library folder unusable. Every command then exits 1, some with a reason on the
    // error stream and some with a line on the output stream.
    blockLibraryFolder();
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments.front();
        EXPECT_EQ(run.output, c.output) << c.arguments.front();
        EXPECT_TRUE(run.errors.starts_with(c.errorsPrefix)) << run.errors;
        // When there is an error prefix, the size check makes sure a reason follows it besides the
        // trailing newline.
        if (c.errorsPrefix.empty())
            EXPECT_EQ(run.errors, "") << c.arguments.front();
        else
            EXPECT_GT(run.errors.size(), c.errorsPrefix.size() + 1) << run.errors;
    }
}

// MARK: --render-html

std::string expectedPage(const TranscriptRecord& record) {
    // The page the program should write, built from the same record with the standard export
    // options in the interface language that the HOME's settings hold.
    return TranscriptExporter::render(record.transcript, ExportFormat::html,
                                      ExportScope::standard.options(HomeStores().settings.interfaceLanguage()));
}

TEST(HtmlRender, WritesTheNewestRecordWithAStructuredSummary) {
    const LibraryFixture fixture = LibraryFixture::write();
    // The fixture's last record is the one with a structured summary, so it is the one rendered.
    const TranscriptRecord& meeting = fixture.records.back();
    const std::string page = expectedPage(meeting);
    const TemporaryFolder folder;

    struct Case {
        std::vector<std::string> arguments;
        fs::path path;
    };
    // The default destination sits in the private temporary folder. The third case uses a name
    // with a space and a percent sign to check that it is used verbatim.
    const fs::path defaultPath = platform::folders::makePrivateTemporary() / "dovuzaro.html";
    const Case cases[] = {
        {{"--render-html"}, defaultPath},
        {{"--render-html", "--resummarize"}, defaultPath},
        {{"--render-html", (folder / "страница 100%.html").string()}, folder / "страница 100%.html"},
    };
    for (const Case& c : cases) {
        // Removed first so that a file left by an earlier case cannot pass the content check.
        fs::remove(c.path);
        const ProgramRun run = runProgram(c.arguments);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output,
                  "Планёрка бюджета.m4a → " + c.path.string() + " (" + std::to_string(page.size()) + " байт)\n");
        EXPECT_EQ(readFile(c.path), page);
    }
}

TEST(HtmlRender, AWriteFailureIsReportedInTheInterfaceLanguage) {
    LibraryFixture::write();
    const TemporaryFolder folder;
    struct Case {
        InterfaceLanguage language;
        const char* reason;
    };
    const Case cases[] = {
        {InterfaceLanguage::russian, "Не удалось завершить операцию. (Ошибка POSIX 2 — Нет такого файла или каталога)"},
        {InterfaceLanguage::english,
         "The operation couldn’t be completed. (POSIX error 2 - No such file or directory)"},
    };
    // Made once and reused. Changing its interface language between runs changes the language of
    // the error reason. The prefix text of the message stays the same in both.
    HomeStores home;
    for (const Case& c : cases) {
        home.settings.setInterfaceLanguage(c.language);
        // The "missing" folder does not exist, so the write fails with POSIX error 2.
        const ProgramRun run = runProgram({"--render-html", (folder / "missing" / "page.html").string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, std::string("Собрать страницу не удалось: ") + c.reason + "\n");
    }
}

TEST(HtmlRender, NoRecordWithASummaryIsReported) {
    const ProgramRun run = runProgram({"--render-html"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "Записей с конспектом в библиотеке нет.\n");
}

// MARK: --resummarize

const char* const ANSWER = R"({"overview": "Обсудили бюджет", "title": "Бюджет на квартал", "kind": "планёрка",
  "decisions": [{"text": "Купить сервер", "due": "пятница"}, {"text": "Нанять стажёра"}],
  "risks": ["Сроки"],
  "speakers": {"A": "Другая Анна", "B": "Борис"}})";

// A chat-completions server, the settings that point the program at it, and
// two templates of the test's own.
struct ResummarizeFixture {
    // The library is written as a member initialiser, so the records exist before the constructor
    // body sets the model settings and the two templates.
    FakeChatServer server;
    HomeStores home;
    LibraryFixture library = LibraryFixture::write();

    ResummarizeFixture() {
        Settings& settings = home.settings;
        // The default template is version 3, and the other is version 7. The version numbers show
        // up in the "версия промпта" line, which tells the templates apart.
        settings.setLLMEnabled(true);
        settings.setLLMEndpoint(server.endpoint());
        settings.setLLMModel("test-model");
        settings.setDefaultTemplateID("test-meeting");
        writeTemplate(home.templates, "test-meeting", "Тестовая планёрка", 3);
        writeTemplate(home.templates, "test-other", "Другой шаблон", 7);
    }

    // Static so that a test can write a template without starting a server. It writes the
    // template's JSON straight into the store's folder.
    static void writeTemplate(const SummaryTemplateStore& templates, const std::string& id, const std::string& title,
                              int64_t version) {
        const SummaryTemplate summaryTemplate(
            id, title, "", version, "Составь конспект.",
            {{"decisions", "Решения", false}, {"risks", "Риски", true}, {"empty", "Пусто", true}}, false,
            SummaryTemplate::Layout::rubrics);
        writeFile(templates.directory() / (id + ".json"), summaryTemplate.toJSON().dump());
    }

    const TranscriptRecord& meeting() const { return library.records.back(); }

    // Starts a rebuild of the meeting whose answer waits until release().
    std::future<ProgramRun> startHeldRebuild() {
        // Held replies are sent only on release(). Waiting for one request in flight ensures the
        // rebuild has already read the record before the test changes it.
        FakeChatServer::Reply reply = FakeChatServer::Reply::content(ANSWER);
        reply.hold = true;
        server.enqueue(reply);
        auto run = std::async(std::launch::async, [] { return runProgram({"--resummarize", "планёрка"}); });
        EXPECT_TRUE(server.waitForInFlight(1));
        return run;
    }
    // The meeting's JSON file, named after its id. Tests compare its bytes or check that it is
    // absent.
    fs::path meetingFile() const { return libraryFolder() / (meeting().id.string() + ".json"); }
};

TEST(Resummarize, RebuildsTheRecordPickedByNameAndKeepsEarlierSpeakerNames) {
    ResummarizeFixture fixture;
    fixture.server.enqueue(FakeChatServer::Reply::content(ANSWER));
    // The name is matched regardless of case. The stored A name "Анна & Ко" wins over the answer's
    // "Другая Анна", while B, which the answer names, becomes Борис.
    const ProgramRun run = runProgram({"--resummarize", "ПЛАНЁРКА"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output,
              "Пересобираю «Планёрка бюджета.m4a» по шаблону «Тестовая планёрка» (версия промпта 3)…\n"
              "  тип записи: планёрка\n"
              "  заголовок: Бюджет на квартал\n"
              "  разделов: 2, из них с временем: 0\n"
              "  пунктов со сроком: 1\n"
              "  цитат: 0, чек-лист: 0\n"
              "  имена говорящих: A → Анна & Ко, B → Борис\n");
    EXPECT_EQ(run.errors, "");

    const auto stored = fixture.home.library.record(fixture.meeting().id);
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(stored->transcript.structuredSummary().has_value());
    EXPECT_EQ(stored->transcript.structuredSummary()->overview, "Обсудили бюджет");
    EXPECT_EQ(stored->transcript.speakerNames(), (Transcript::SpeakerNames{{"A", "Анна & Ко"}, {"B", "Борис"}}));
    // Only the summary and the speaker names change: words, origin and source path stay as stored.
    EXPECT_EQ(stored->transcript.words(), fixture.meeting().transcript.words());
    EXPECT_EQ(stored->origin, RecordOrigin::local);
    EXPECT_EQ(stored->sourceURLPath, fixture.meeting().sourceURLPath);
    ASSERT_EQ(fixture.server.requestCount(), 1u);
    EXPECT_EQ(nlohmann::json::parse(fixture.server.requests()[0].body)["model"], "test-model");
}

TEST(Resummarize, AFailedBuildLeavesTheRecordFileAsItWas) {
    ResummarizeFixture fixture;
    // Every request gets HTTP 500. The header line is printed before the failure, and the record
    // file keeps its exact bytes.
    fixture.server.setDefaultReply(FakeChatServer::Reply::raw(500, R"({"error": {"message": "overloaded"}})"));
    const std::string before = readFile(fixture.meetingFile());
    const ProgramRun run = runProgram({"--resummarize", "бюджета"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "Пересобираю «Планёрка бюджета.m4a» по шаблону «Тестовая планёрка» (версия промпта 3)…\n");
    EXPECT_TRUE(run.errors.starts_with("Конспект собрать не удалось: ")) << run.errors;
    EXPECT_EQ(readFile(fixture.meetingFile()), before);
}

TEST(Resummarize, AChangeMadeWhileTheModelAnswersIsKept) {
    ResummarizeFixture fixture;
    auto run = fixture.startHeldRebuild();
    TranscriptStore& store = fixture.home.library;
    TranscriptRecord changed = *store.record(fixture.meeting().id);
    // Edited while the model's answer is held. After release, the rebuild keeps these names and
    // the sender, and only adds the new summary.
    changed.transcript.setSpeakerNames({{"A", "Анна & Ко"}, {"B", "Бэла"}});
    changed.senderName = "добавлено во время сборки";
    store.update(changed);
    fixture.server.release();

    const ProgramRun finished = run.get();
    EXPECT_EQ(finished.status, 0) << finished.errors;
    EXPECT_NE(finished.output.find("  имена говорящих: A → Анна & Ко, B → Бэла\n"), std::string::npos)
        << finished.output;
    const auto stored = store.record(fixture.meeting().id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->senderName, "добавлено во время сборки");
    EXPECT_EQ(stored->transcript.speakerNames().at("B"), "Бэла");
    EXPECT_EQ(stored->transcript.structuredSummary()->title, "Бюджет на квартал");
}

TEST(Resummarize, ARecordDeletedWhileTheModelAnswersIsNotMadeAgain) {
    ResummarizeFixture fixture;
    auto run = fixture.startHeldRebuild();
    // Deleted while the answer is held. The rebuild must report that the record disappeared rather
    // than write its file back.
    fixture.home.library.deleteRecord(fixture.meeting().id);
    fixture.server.release();

    const ProgramRun finished = run.get();
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.errors, "Конспект собрать не удалось: запись исчезла из библиотеки\n");
    EXPECT_FALSE(fs::exists(fixture.meetingFile()));
}

TEST(Resummarize, TheTemplateComesFromTheSwitchOrFallsBack) {
    ResummarizeFixture fixture;
    // Every build fails, so each run prints only the header line, which names the chosen template.
    fixture.server.setDefaultReply(FakeChatServer::Reply::raw(500, "{}"));
    const SummaryTemplate first = fixture.home.templates.all().front();
    struct Case {
        std::vector<std::string> arguments;
        std::string title;
        int64_t version;
    };
    // The cases are an existing id, "--template" with no value (falls back to the default template
    // from settings), and an unknown id (falls back to the first template the store lists).
    const Case cases[] = {
        {{"--resummarize", "планёрка", "--template", "test-other"}, "Другой шаблон", 7},
        {{"--resummarize", "планёрка", "--template"}, "Тестовая планёрка", 3},
        {{"--resummarize", "планёрка", "--template", "no-such-template"}, first.title(), first.promptVersion()},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(c.arguments);
        EXPECT_EQ(run.output, "Пересобираю «Планёрка бюджета.m4a» по шаблону «" + c.title + "» (версия промпта " +
                                  std::to_string(c.version) + ")…\n");
    }
}

TEST(Resummarize, NothingToRebuildIsReported) {
    struct Case {
        bool library;
        bool languageModel;
        std::vector<std::string> arguments;
        std::string output;
    };
    HomeStores home;
    ResummarizeFixture::writeTemplate(home.templates, "test-meeting", "Тестовая планёрка", 3);
    // The cases are no name match in a full library, a name with "%" and quotes echoed verbatim
    // against an empty library, an empty library, and a model that is not enabled. Every one of
    // them exits 1 with an empty error stream.
    const Case cases[] = {
        {true, true, {"--resummarize", "x"}, "Записи с «x» в имени нет.\n"},
        {false, true, {"--resummarize", "50% «x»"}, "Записи с «50% «x»» в имени нет.\n"},
        {false, true, {"--resummarize"}, "Библиотека пуста.\n"},
        {true, false, {"--resummarize"}, "Языковая модель не настроена — нужен ключ (--set-llm-key).\n"},
    };
    for (const Case& c : cases) {
        // Cleared before every case, so a case writes the fixture only when its library flag is
        // set.
        fs::remove_all(libraryFolder());
        if (c.library) LibraryFixture::write();
        home.settings.setLLMEnabled(c.languageModel);
        home.settings.setLLMEndpoint("http://127.0.0.1:9/v1/chat/completions");
        const ProgramRun run = runProgram(c.arguments);
        EXPECT_EQ(run.status, 1) << c.output;
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, "") << c.output;
    }
}

}  // namespace
}  // namespace lorvane::testing
