/*
 * Resolves the hub base address, builds request URLs from it and reads proxy settings from the
 * environment. An assigned base URL lives in a mutex-guarded global and is checked first on each
 * call. Every URL builder but one appends to baseURL() and validates the whole text, throwing on a
 * parse failure. The build must define the default hub address, or compilation stops.
 */
#include "Vokaline/Hub/Download/ModelRegistry.h"

#include "Platform/Http/URLParsing.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdlib>
#include <mutex>

#ifndef VOKALINE_DEFAULT_HUB_URL
#error "VOKALINE_DEFAULT_HUB_URL must be defined by the build"
#endif

namespace vokaline {

namespace {

std::mutex customBaseURLMutex;
std::optional<std::string> customBaseURL;

const AppLogger& modelRegistryLogger() {
    static const AppLogger instance("ModelRegistry");
    return instance;
}

std::optional<std::string> environment(const char* name) {
    // A variable that is set but empty counts as present and yields an empty string, which then
    // wins over later fallbacks in baseURL.
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string parsed(const std::string& text) {
    // Parsing only validates: the text is returned exactly as built.
    if (!platform::http::parseURL(text)) throw ModelRegistry::Error::invalidURL(text);
    return text;
}

}  // namespace

std::string ModelRegistry::baseURL() {
    {
        // The lock covers only the read of the assigned value. The environment is read outside it.
        std::lock_guard lock(customBaseURLMutex);
        if (customBaseURL) return *customBaseURL;
    }
    if (auto value = environment("REGISTRY_URL")) return *value;
    if (auto value = environment("MODEL_REGISTRY_URL")) return *value;
    return defaultBaseURL();
}

std::string ModelRegistry::defaultBaseURL() { return VOKALINE_DEFAULT_HUB_URL; }

void ModelRegistry::setBaseURL(std::string value) {
    std::lock_guard lock(customBaseURLMutex);
    customBaseURL = std::move(value);
}

std::string ModelRegistry::apiModels(const std::string& repository, const std::string& path) {
    return parsed(baseURL() + "/api/models/" + repository + "/" + path);
}

std::string ModelRegistry::apiDatasets(const std::string& repository, const std::string& path) {
    return parsed(baseURL() + "/api/datasets/" + repository + "/" + path);
}

std::string ModelRegistry::resolveModel(const std::string& repository, const std::string& path) {
    return parsed(baseURL() + "/" + repository + "/resolve/main/" + path);
}

std::string ModelRegistry::resolveDataset(const std::string& repository, const std::string& path) {
    return parsed(baseURL() + "/datasets/" + repository + "/resolve/main/" + path);
}

std::string ModelRegistry::resolveDatasetBase(const std::string& repository) {
    return baseURL() + "/datasets/" + repository + "/resolve/main";
}

std::optional<ModelRegistry::ProxySettings> ModelRegistry::configureProxySettings() {
    ProxySettings settings;
    // https_proxy entries go in first. http_proxy entries are then assigned with [], but their
    // keys start with "HTTP" rather than "HTTPS", so the two sets never collide and both survive.
    if (auto value = environment("https_proxy")) {
        if (auto entries = parseProxyURL(*value, "HTTPS")) settings.insert(entries->begin(), entries->end());
    }
    if (auto value = environment("http_proxy")) {
        if (auto entries = parseProxyURL(*value, "HTTP")) {
            for (auto& [key, entry] : *entries) settings[key] = entry;
        }
    }
    // When no proxy is usable, the result is nullopt rather than an empty map.
    if (settings.empty()) return std::nullopt;
    return settings;
}

std::optional<ModelRegistry::ProxySettings> ModelRegistry::parseProxyURL(const std::string& text,
                                                                         const std::string& type) {
    auto url = platform::http::parseURL(text);
    if (!url || !url->port) {
        modelRegistryLogger().warning("Invalid " + type + " proxy URL: " + text);
        return std::nullopt;
    }
    // The type check comes after the URL check, so an unknown type with a bad URL still logs the
    // warning.
    if (type != "HTTPS" && type != "HTTP") return std::nullopt;
    modelRegistryLogger().info("Configured " + type + " proxy: " + url->host + ":" + std::to_string(*url->port));
    // Keys join the type and a suffix; type "HTTPS" gives HTTPSEnable, HTTPSProxy and HTTPSPort.
    return ProxySettings{{type + "Enable", true}, {type + "Proxy", url->host}, {type + "Port", *url->port}};
}

}  // namespace vokaline
