/*
 * Tests how the console finds a language model from the environment. consoleSetting reads one
 * setting under the LORVANE_ prefix first and the QUENDRIL_ prefix second. consoleLanguageModel
 * builds a client when both endpoint and model are usable, and otherwise calls the settings
 * fallback exactly once. consoleLanguageModelHelp gives the text shown when nothing is configured.
 * Lookups go through a map wrapped as a function, so no real variables are read.
 */
#include "Lorvane/Program/Console/ConsoleLanguageModel.h"
#include "LorvaneCore/LLM/OpenAICompatibleClient.h"
#include "LorvaneCore/Settings/LLMPreset.h"

#include <map>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// The map is moved into the lambda, so the lookup stays valid after the caller's temporary is
// gone.
EnvironmentLookup environmentOf(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(ConsoleLanguageModel, TheOwnPrefixWinsOverTheOldOne) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<std::string> value;
    };
    // Presence decides, not content. In the third case an empty LORVANE_LLM_MODEL still wins over
    // QUENDRIL_LLM_MODEL and yields "". A different setting name, or no variables at all, yields
    // nullopt.
    const Case cases[] = {
        {{{"LORVANE_LLM_MODEL", "a"}, {"QUENDRIL_LLM_MODEL", "b"}}, "a"},
        {{{"QUENDRIL_LLM_MODEL", "b"}}, "b"},
        {{{"LORVANE_LLM_MODEL", ""}, {"QUENDRIL_LLM_MODEL", "b"}}, ""},
        {{{"LORVANE_LLM_KEY", "k"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(consoleSetting("LLM_MODEL", environmentOf(test.environment)), test.value);
    }
}

// Counts its calls so a test can tell whether the environment was enough on its own.
struct SettingsFallback {
    int calls = 0;
    std::optional<ConsoleLanguageModel> operator()() {
        ++calls;
        return ConsoleLanguageModel{nullptr, "from settings"};
    }
};

// Each setting is looked up separately. Here the endpoint and key come from QUENDRIL_ and the
// model from LORVANE_, and the fallback is never called.
TEST(ConsoleLanguageModel, EndpointAndModelMayComeUnderDifferentPrefixes) {
    int fallbacks = 0;
    auto model =
        consoleLanguageModel(environmentOf({{"QUENDRIL_LLM_ENDPOINT", "http://127.0.0.1:9/v1/chat/completions"},
                                            {"LORVANE_LLM_MODEL", "local-model"},
                                            {"QUENDRIL_LLM_KEY", "secret"}}),
                             [&fallbacks] {
                                 ++fallbacks;
                                 return std::optional<ConsoleLanguageModel>();
                             });
    ASSERT_TRUE(model);
    EXPECT_EQ(fallbacks, 0);
    EXPECT_EQ(model->model, "local-model");
    // The cast checks the concrete client type before reading its configuration.
    const auto* client = dynamic_cast<const OpenAICompatibleClient*>(model->client.get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->configuration().endpoint(), "http://127.0.0.1:9/v1/chat/completions");
    EXPECT_EQ(client->configuration().apiKey(), std::optional<std::string>("secret"));
}

// Each environment falls back for one reason: no model, no endpoint, an endpoint without a scheme,
// or an ftp scheme. In the last one, the empty LORVANE_ endpoint hides the QUENDRIL_ https one
// (presence wins, as above), leaving an unusable empty endpoint.
TEST(ConsoleLanguageModel, AnIncompleteOrUnusableEnvironmentFallsBackToTheSettingsSilently) {
    const std::map<std::string, std::string> environments[] = {
        {},
        {{"LORVANE_LLM_ENDPOINT", "https://h/v1/chat/completions"}},
        {{"LORVANE_LLM_MODEL", "m"}},
        {{"LORVANE_LLM_ENDPOINT", "h/v1/chat/completions"}, {"LORVANE_LLM_MODEL", "m"}},
        {{"LORVANE_LLM_ENDPOINT", "ftp://h/x"}, {"LORVANE_LLM_MODEL", "m"}},
        {{"LORVANE_LLM_ENDPOINT", ""}, {"QUENDRIL_LLM_ENDPOINT", "https://h/x"}, {"LORVANE_LLM_MODEL", "m"}},
    };
    for (const auto& environment : environments) {
        SettingsFallback fallback;
        // std::ref passes the counter object itself rather than a copy inside the std::function,
        // so `calls` reflects the real calls.
        auto model = consoleLanguageModel(environmentOf(environment), std::ref(fallback));
        EXPECT_EQ(fallback.calls, 1);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->model, "from settings");
    }
}

// The help lists the three LORVANE_ variables, with the cloud preset's endpoint and model as
// examples.
TEST(ConsoleLanguageModel, HelpNamesTheCloudPresetsEndpoint) {
    EXPECT_EQ(consoleLanguageModelHelp(),
              "Языковая модель не настроена. Задайте переменные окружения:\n"
              "  LORVANE_LLM_ENDPOINT=" +
                  LLMPreset::deepseek.endpoint +
                  "\n"
                  "  LORVANE_LLM_MODEL=deepseek-chat\n"
                  "  LORVANE_LLM_KEY=<ваш ключ>\n");
    // Also checks the preset's endpoint, so the help text above is compared against a known value.
    EXPECT_EQ(LLMPreset::deepseek.endpoint, "https://api.deepseek.com/v1/chat/completions");
}

}  // namespace
}  // namespace lorvane
