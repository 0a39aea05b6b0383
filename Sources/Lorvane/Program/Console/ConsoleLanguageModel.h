#pragma once

#include "LorvaneCore/LLM/LLMClient.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lorvane {

// Reads one environment variable: its value (an empty one too), or none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvironmentLookup processEnvironment();

// "LORVANE_" + suffix when set, else "QUENDRIL_" + suffix, else none.
std::optional<std::string> consoleSetting(const std::string& suffix, const EnvironmentLookup& environment);

// The client the console command talks to and the model name it labels work with.
struct ConsoleLanguageModel {
    std::shared_ptr<const LLMClient> client;
    std::string model;
};

// The environment's LLM_ENDPOINT, LLM_MODEL and LLM_KEY (each under either
// prefix) when endpoint and model are both there and make a configuration;
// otherwise what `fromSettings` gives (the settings' client and model), which
// may be none.
std::optional<ConsoleLanguageModel> consoleLanguageModel(
    const EnvironmentLookup& environment, const std::function<std::optional<ConsoleLanguageModel>()>& fromSettings);

// The four lines (each ending in a line feed) printed when there is no model to use.
std::string consoleLanguageModelHelp();

}  // namespace lorvane
