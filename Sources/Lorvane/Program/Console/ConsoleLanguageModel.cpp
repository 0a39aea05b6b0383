/*
 * Picks the language model the console talks to. Environment variables are tried first, under the
 * LORVANE_ prefix and then the QUENDRIL_ one. When they do not give a usable configuration, a
 * settings lookup supplied by the caller decides. The file also holds the help text printed when
 * neither source gives a model.
 */
#include "Lorvane/Program/Console/ConsoleLanguageModel.h"

#include "LorvaneCore/LLM/LLMConfiguration.h"
#include "LorvaneCore/LLM/OpenAICompatibleClient.h"
#include "LorvaneCore/Settings/LLMPreset.h"

#include <cstdlib>

namespace lorvane {

// Wraps std::getenv, which returns null for an unset variable; the value is copied into the string
// at each call.
EnvironmentLookup processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name.c_str())) return std::string(value);
        return std::nullopt;
    };
}

std::optional<std::string> consoleSetting(const std::string& suffix, const EnvironmentLookup& environment) {
    if (auto value = environment("LORVANE_" + suffix)) return value;
    return environment("QUENDRIL_" + suffix);
}

std::optional<ConsoleLanguageModel> consoleLanguageModel(
    const EnvironmentLookup& environment, const std::function<std::optional<ConsoleLanguageModel>()>& fromSettings) {
    // Each suffix is looked up on its own, so LORVANE_LLM_ENDPOINT can pair with
    // QUENDRIL_LLM_MODEL.
    const auto endpoint = consoleSetting("LLM_ENDPOINT", environment);
    const auto model = consoleSetting("LLM_MODEL", environment);
    const auto key = consoleSetting("LLM_KEY", environment);
    if (endpoint && model) {
        // The key may be none. When make refuses the pair, the environment values are dropped
        // entirely and the settings decide.
        if (auto configuration = LLMConfiguration::make(*endpoint, *model, key)) {
            // The name is copied before the configuration is moved into the client.
            std::string name = configuration->model();
            return ConsoleLanguageModel{std::make_shared<OpenAICompatibleClient>(std::move(*configuration)),
                                        std::move(name)};
        }
    }
    return fromSettings();
}

std::string consoleLanguageModelHelp() {
    // Only the endpoint comes from the DeepSeek preset; the model name is written into the text.
    return "Языковая модель не настроена. Задайте переменные окружения:\n"
           "  LORVANE_LLM_ENDPOINT=" +
           LLMPreset::deepseek.endpoint +
           "\n"
           "  LORVANE_LLM_MODEL=deepseek-chat\n"
           "  LORVANE_LLM_KEY=<ваш ключ>\n";
}

}  // namespace lorvane
