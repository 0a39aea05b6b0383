/*
 * Tests the console's trial commands. --try-glossary, --try-name and --try-quote are run as the
 * program, and their exact status, output and errors are compared. --telegram-check is tested by
 * calling checkTelegramToken directly against a local BotAPIServer. Tests that need records write
 * LibraryFixture first. A missing argument gives status 2 with usage on errors, an empty library
 * for --try-quote gives 1, and a result gives 0.
 */
#include "../ProgramRun.h"
#include "BotAPIServer/BotAPIServer.h"
#include "LibraryFixture.h"
#include "Lorvane/Program/Commands/GlossaryTrialCommand.h"
#include "Lorvane/Program/Commands/TelegramCheckCommand.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "Transcript/TranscriptFixtures.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

// MARK: --try-glossary

TEST(GlossaryTrial, TheWordsAreThePhrasesPiecesAtFixedTimes) {
    // Doubled and trailing spaces give no empty words. Word i spans 0.3·i to 0.3·i + 0.28 s, e.g.
    // the third runs 0.6 to 0.88, each with confidence 1.
    const std::vector<TranscriptWord> words = glossaryTrialWords("пери  имплант ит ");
    const std::vector<TranscriptWord> expected = {
        {"пери", 0.0, 0.28, 1.0f}, {"имплант", 0.3, 0.58, 1.0f}, {"ит", 0.6, 0.88, 1.0f}};
    ASSERT_EQ(words.size(), expected.size());
    for (size_t index = 0; index < words.size(); ++index) {
        EXPECT_EQ(words[index].text, expected[index].text);
        EXPECT_DOUBLE_EQ(words[index].startSeconds, expected[index].startSeconds);
        EXPECT_DOUBLE_EQ(words[index].endSeconds, expected[index].endSeconds);
        EXPECT_EQ(words[index].confidence, 1.0f);
    }
}

TEST(GlossaryTrial, ShowsTheKeysTheSimilarityAndTheSubstitution) {
    struct Case {
        std::string phrase;
        std::string term;
        std::string output;
    };
    // In the second case the printf-style "%s", "%d" and "%n" are treated as plain text: the keys
    // keep their letters. The output shows whole-phrase similarity 0.857 beside a separate score
    // of 0.923 for the substituted words. The third case shows a tab and nested guillemets printed
    // unchanged.
    const Case cases[] = {
        {"пери имплант ит", "периимплантит",
         "услышано:  «пери имплант ит» → ключ пиримплантит\n"
         "термин:    «периимплантит» → ключ пиримплантит\n"
         "похожесть: 1.000 (порог 0.85)\n"
         "→ подставлено: «пери имплант ит» → «периимплантит» (1.000)\n"},
        {"%s пери имплант ит %d", "периимплантит %n",
         "услышано:  «%s пери имплант ит %d» → ключ sпиримплантитd\n"
         "термин:    «периимплантит %n» → ключ пиримплантитn\n"
         "похожесть: 0.857 (порог 0.85)\n"
         "→ подставлено: «пери имплант ит» → «периимплантит %n» (0.923)\n"},
        {"кот\tв «сапогах»", "периимплантит",
         "услышано:  «кот\tв «сапогах»» → ключ катфсапаках\n"
         "термин:    «периимплантит» → ключ пиримплантит\n"
         "похожесть: 0.083 (порог 0.85)\n"
         "→ не подставлено\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram({"--try-glossary", c.phrase, "--term", c.term});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, "");
    }
}

// The last case puts --try-glossary at the end with no value after it, so it also gets the usage.
TEST(GlossaryTrial, AMissingValueGivesTheUsage) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--try-glossary"},
                                                      {"--try-glossary", "пери"},
                                                      {"--try-glossary", "--term"},
                                                      {"--term", "x", "--try-glossary"}}) {
        const ProgramRun run = runProgram(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, "Нужно два аргумента:\n  --try-glossary \"пери имплант ит\" --term \"периимплантит\"\n");
    }
}

// MARK: --try-name

TEST(NameTrial, ListsEveryRecordsNameAndCountsTheSourcesThatOccurred) {
    LibraryFixture::write();
    const ProgramRun run = runProgram({"--try-name"});
    EXPECT_EQ(run.status, 0);
    // The counts list each source that gave a name, in the order title, source name, date.
    EXPECT_EQ(run.output,
              "Записей: 4\n"
              "\n"
              "  Итоги недели.m4a\n"
              "    → «Итоги недели»  (имя исходника)\n"
              "  Пустой конспект.m4a\n"
              "    → «Пустой конспект»  (имя исходника)\n"
              "  IMG-file_0042.ogg\n"
              "    → «Расшифровка 19 февраля в 22-20»  (дата)\n"
              "  Планёрка бюджета.m4a\n"
              "    → «Q&A <notes>»  (заголовок конспекта)\n"
              "\n"
              "  заголовок конспекта: 1\n"
              "  имя исходника: 2\n"
              "  дата: 1\n");
    EXPECT_EQ(run.errors, "");
}

TEST(NameTrial, OnlySourcesThatGaveANameAreCounted) {
    // A single record saved under the fixture's own name, with no summary.
    TranscriptStore(libraryFolder())
        .save(transcriptOfParagraphs({{std::nullopt, "один два"}}), std::nullopt, RecordOrigin::local);
    const ProgramRun run = runProgram({"--try-name"});
    EXPECT_EQ(run.status, 0);
    // Only the source that named a record is counted: no title or date line follows.
    EXPECT_TRUE(run.output.ends_with("»  (имя исходника)\n\n  имя исходника: 1\n")) << run.output;
}

TEST(NameTrial, AnEmptyLibraryIsReported) {
    // No fixture is written here, so the library has no records; this still ends with status 0.
    const ProgramRun run = runProgram({"--try-name"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "Библиотека пуста.\n");
}

// MARK: --telegram-check

std::pair<int, std::string> check(const std::string& token, const std::string& baseURL) {
    // open_memstream collects what checkTelegramToken prints into a growing buffer. text and
    // length are read only after fclose, and the buffer is freed once copied.
    char* text = nullptr;
    size_t length = 0;
    std::FILE* output = open_memstream(&text, &length);
    const int status = checkTelegramToken(token, baseURL, output);
    std::fclose(output);
    std::string printed(text, length);
    std::free(text);
    return {status, printed};
}

TEST(TelegramCheck, TheBotsNameOrTheFailureIsPrinted) {
    BotAPIServer server;
    // Two replies are queued for getMe, one per call in order: the first check gets the bot, the
    // second gets 401.
    server.replyOnce("getMe", BotAPIServer::Reply::ok(R"({"id": 7, "is_bot": true, "username": "lorvane_bot"})"));
    server.replyOnce("getMe", BotAPIServer::Reply::answer(401, R"({"ok": false, "error_code": 401,
        "description": "Unauthorized"})"));

    EXPECT_EQ(check("123:good", server.baseURL()), std::make_pair(0, std::string("✓ связь есть, бот @lorvane_bot\n")));
    EXPECT_EQ(check("123:wrong", server.baseURL()), std::make_pair(1, std::string("✗ Токен бота не подошёл\n")));
    ASSERT_EQ(server.calls("getMe").size(), 2u);
    EXPECT_EQ(server.calls("getMe")[0].token, "123:good");
}

TEST(TelegramCheck, ATokenIsRequired) {
    const ProgramRun run = runProgram({"--telegram-check"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "Нужен токен: --telegram-check <токен>\n");
}

// MARK: --try-quote

TEST(QuoteTrial, FindsAPhraseOfThreeWordsOrMore) {
    LibraryFixture::write();
    const ProgramRun run = runProgram({"--try-quote", "начнём с бюджета"});
    EXPECT_EQ(run.status, 0);
    // The found word range is printed as 2…4, and the matched word is marked in angle brackets.
    EXPECT_EQ(run.output,
              "✓ найдена в «Планёрка бюджета.m4a»: «Начнём с <бюджета>.»\n"
              "  слова 2…4, время 0:01\n");
}

TEST(QuoteTrial, APhraseFoundNowhereIsReportedWithZero) {
    LibraryFixture::write();
    // "Начнём с" occurs in the meeting record yet is reported as absent, as the test's name asks
    // for three words or more.
    for (const std::string& phrase : {std::string("Начнём с"), std::string("сто процентов %s")}) {
        const ProgramRun run = runProgram({"--try-quote", phrase});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "✗ ни в одной из 4 записей нет — такая цитата была бы отброшена\n");
    }
}

TEST(QuoteTrial, AnEmptyLibraryOrNoPhraseFails) {
    const ProgramRun empty = runProgram({"--try-quote", "начнём с бюджета"});
    // This failure is written to output, not to errors, with status 1.
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.output, "В библиотеке нет записей — сначала распознайте что-нибудь.\n");

    const ProgramRun missing = runProgram({"--try-quote"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.errors, "Нужна цитата: --try-quote \"фраза из записи\"\n");
}

}  // namespace
}  // namespace lorvane::testing
