#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace vokaline {

// Which model hub the package talks to, and how its addresses are spelled.
class ModelRegistry {
public:
    // A URL text that the URL parser rejected.
    class Error : public std::runtime_error {
    public:
        static Error invalidURL(const std::string& text) { return Error(text); }
        const std::string& text() const { return text_; }

    private:
        explicit Error(const std::string& text)
            : std::runtime_error("Invalid URL construction: " + text), text_(text) {}
        std::string text_;
    };

    // Proxy settings keyed like the platform's network-proxy dictionary:
    // "HTTPSEnable" (true), "HTTPSProxy" (host), "HTTPSPort" (port), and the same with "HTTP".
    using ProxyValue = std::variant<bool, std::string, int>;
    using ProxySettings = std::map<std::string, ProxyValue>;

    // The base address: an assigned value (even ""), else $REGISTRY_URL, else
    // $MODEL_REGISTRY_URL, else defaultBaseURL(). The environment is read on every call.
    static std::string baseURL();
    // The public hub this build was made for (an https origin without a path).
    static std::string defaultBaseURL();
    // From now on the assigned value wins over the environment.
    static void setBaseURL(std::string value);

    // base + "/api/models/" + repository + "/" + path (likewise for the others).
    // Nothing is encoded and no slash is fixed. Throws Error when the text is no URL.
    static std::string apiModels(const std::string& repository, const std::string& path);
    static std::string apiDatasets(const std::string& repository, const std::string& path);
    static std::string resolveModel(const std::string& repository, const std::string& path);
    static std::string resolveDataset(const std::string& repository, const std::string& path);
    // base + "/datasets/" + repository + "/resolve/main"; not parsed.
    static std::string resolveDatasetBase(const std::string& repository);

    // The proxies of $https_proxy and $http_proxy (lower case only), or none.
    static std::optional<ProxySettings> configureProxySettings();

private:
    static std::optional<ProxySettings> parseProxyURL(const std::string& text, const std::string& type);
};

}  // namespace vokaline
