/*
 * Sets the speech package's model hub address from the application's setting and logs the
 * environment variables that would otherwise choose it. processRegistryEnvironment collects the
 * ones that are set, and detectedHostileRegistryEnvVars names them. configureModelRegistry logs
 * those names, then assigns either the trimmed custom address or the default.
 */
#include "LorvaneCore/ModelIntegrity/ModelRegistryConfiguration.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Text/SpacesAndTabs.h"
#include "Platform/Http/URLParsing.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"

#include <algorithm>
#include <cstdlib>

namespace lorvane {

namespace {

// The scheme is compared as written (the parser lower-cases the one it returns).
bool isWebAddress(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string scheme = text.substr(0, colon);
    if (scheme != "https" && scheme != "http") return false;
    // A right scheme still needs a URL the parser accepts.
    return platform::http::parseURL(text).has_value();
}

std::map<std::string, std::string> processRegistryEnvironment() {
    std::map<std::string, std::string> environment;
    for (const char* name : HOSTILE_REGISTRY_ENV_VARS) {
        // Only the listed names are read. A variable that is set but empty still counts.
        if (const char* value = std::getenv(name)) environment.emplace(name, value);
    }
    return environment;
}

}  // namespace

std::vector<std::string> detectedHostileRegistryEnvVars(const std::map<std::string, std::string>& environment) {
    std::vector<std::string> names;
    for (const char* name : HOSTILE_REGISTRY_ENV_VARS) {
        if (environment.contains(name)) names.emplace_back(name);
    }
    // Sorted so the log line does not depend on the array's order: MODEL_REGISTRY_URL comes before
    // REGISTRY_URL.
    std::sort(names.begin(), names.end());
    return names;
}

std::string defaultModelRegistryURL() { return vokaline::ModelRegistry::defaultBaseURL(); }

void configureModelRegistry(const std::string& customURL) {
    const auto hostile = detectedHostileRegistryEnvVars(processRegistryEnvironment());
    if (!hostile.empty()) {
        std::string names;
        for (const auto& name : hostile) names += (names.empty() ? "" : ", ") + name;
        log("Реестр моделей: переменные окружения " + names +
            " проигнорированы — адрес задаётся настройками приложения");
    }

    const std::string address(trimmedSpacesAndTabs(customURL));
    if (address.empty()) {
        vokaline::ModelRegistry::setBaseURL(defaultModelRegistryURL());
    } else if (isWebAddress(address)) {
        vokaline::ModelRegistry::setBaseURL(address);
        log("Реестр моделей: " + address);
    } else {
        log("Реестр моделей: «" + address + "» не похож на адрес — беру HuggingFace");
        vokaline::ModelRegistry::setBaseURL(defaultModelRegistryURL());
    }
}

}  // namespace lorvane
