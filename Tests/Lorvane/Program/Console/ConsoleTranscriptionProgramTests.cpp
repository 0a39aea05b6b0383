/*
 * Runs the built executable as a separate process with a chosen environment, and checks the exact
 * error text of three configuration failures. The noModel map lists all four endpoint and model
 * variables under both the LORVANE_ and QUENDRIL_ prefixes with no value. withModel then fills one
 * from each prefix.
 */
#include "../ProgramRun.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// The built program on the paths that need no speech model: configuration
// problems end it with status 2 before anything is downloaded or written.
TEST(ConsoleTranscriptionProgram, ConfigurationProblemsEndWithStatusTwo) {
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "a.m4a", "not really audio");
    // The glossary holds a byte sequence the glossary reader refuses. The first case is also
    // missing a model, yet it reports the glossary, because the glossary is checked before the
    // model.
    testing::writeFile(folder / "bad.txt", "caf\xe9");
    const std::string source = (folder / "a.m4a").string();
    const std::map<std::string, std::optional<std::string>> noModel = {{"LORVANE_LLM_ENDPOINT", std::nullopt},
                                                                       {"QUENDRIL_LLM_ENDPOINT", std::nullopt},
                                                                       {"LORVANE_LLM_MODEL", std::nullopt},
                                                                       {"QUENDRIL_LLM_MODEL", std::nullopt}};
    std::map<std::string, std::optional<std::string>> withModel = noModel;
    // Endpoint and model come from different prefixes. The third case gets past the model check to
    // the template error, which shows that both were picked up.
    withModel["QUENDRIL_LLM_ENDPOINT"] = "http://127.0.0.1:9/v1/chat/completions";
    withModel["LORVANE_LLM_MODEL"] = "m";
    struct Case {
        std::vector<std::string> arguments;
        std::map<std::string, std::optional<std::string>> environment;
        std::string errors;
        std::string output;
    };
    const Case cases[] = {
        {{"--transcribe", source, "--polish", "--glossary", (folder / "bad.txt").string()},
         noModel,
         "Не удалось прочитать словарь: " + (folder / "bad.txt").string() + "\n",
         ""},
        {{"--transcribe", source, "--polish"},
         noModel,
         "Языковая модель не настроена. Задайте переменные окружения:\n"
         "  LORVANE_LLM_ENDPOINT=https://api.deepseek.com/v1/chat/completions\n"
         "  LORVANE_LLM_MODEL=deepseek-chat\n"
         "  LORVANE_LLM_KEY=<ваш ключ>\n",
         ""},
        {{"--summary", "nosuch", "--transcribe", source},
         withModel,
         "Шаблон «nosuch» не найден. Есть: meeting, digest, lecture, interview, hiring, plain\n",
         ""},
    };
    // Each case must end with status 2, print exactly the expected message on the error stream and
    // leave standard output empty.
    for (const auto& test : cases) {
        const auto run = testing::runProgram({test.arguments, std::nullopt, test.environment});
        EXPECT_EQ(run.status, 2) << test.errors;
        EXPECT_EQ(run.errors, test.errors);
        EXPECT_EQ(run.output, test.output);
    }
    // No Markdown export appears beside the source, since none of the cases got as far as
    // transcribing.
    EXPECT_FALSE(std::filesystem::exists(folder / "a.md"));
}

}  // namespace
}  // namespace lorvane
