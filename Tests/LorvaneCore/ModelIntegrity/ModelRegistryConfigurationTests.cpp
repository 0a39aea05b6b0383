/*
 * Tests how configureModelRegistry turns a configured text into ModelRegistry's base URL and what
 * it logs. A trimmed http or https address is taken. Blank text falls back to the built-in hub
 * without a log line. Any other text falls back with a refusal line. REGISTRY_URL and
 * MODEL_REGISTRY_URL are reported by name and never win over the setting, and a download made
 * afterwards comes from the configured hub, verifies against the fixture manifest and can be
 * removed again. ScopedEnvironment sets or clears a variable for the test's scope, and LogCapture
 * gathers the messages that registryLines filters.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ModelIntegrity.h"
#include "LorvaneCore/ModelIntegrity/ModelRegistryConfiguration.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelCache.h"
#include "ModelHub/ModelHub.h"
#include "ModelIntegrity/ModelFixtureTree.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::ScopedEnvironment;
using vokaline::ModelRegistry;
namespace fs = std::filesystem;

namespace {

// Keeps only messages with the registry prefix, in their logged order, so other log output cannot
// disturb the exact comparison of lines.
std::vector<std::string> registryLines(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& message : log.messages()) {
        if (message.starts_with("Реестр моделей: ")) lines.push_back(message);
    }
    return lines;
}

}  // namespace

TEST(ModelRegistryConfiguration, ConfiguredTextPicksTheHub) {
    // Both variables are cleared so that no line about ignored variables joins the expected lines
    // of the cases below.
    ScopedEnvironment registry("REGISTRY_URL", std::nullopt);
    ScopedEnvironment model("MODEL_REGISTRY_URL", std::nullopt);
    const std::string builtIn = ModelRegistry::defaultBaseURL();
    ASSERT_EQ(defaultModelRegistryURL(), builtIn);
    const auto refused = [](const std::string& text) {
        return std::vector<std::string>{"Реестр моделей: «" + text + "» не похож на адрес — беру HuggingFace"};
    };
    struct Case {
        std::string configured;
        std::string baseURL;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"  http://127.0.0.1:8080\t", "http://127.0.0.1:8080", {"Реестр моделей: http://127.0.0.1:8080"}},
        {"https://hub.example/mirror", "https://hub.example/mirror", {"Реестр моделей: https://hub.example/mirror"}},
        {"   ", builtIn, {}},
        {"", builtIn, {}},
        {"HTTPS://x.org", builtIn, refused("HTTPS://x.org")},
        {"ftp://x.org", builtIn, refused("ftp://x.org")},
        {"x.org", builtIn, refused("x.org")},
        {"http://x.org\n", builtIn, refused("http://x.org\n")},
        {"\thttps://\t", builtIn, refused("https://")},
        {"https://x.org/a b", builtIn, refused("https://x.org/a b")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("configured \"" + c.configured + "\"");
        // Each case starts from a distinct URL, so a fallback case proves that builtIn was
        // assigned rather than left over from the previous case.
        ModelRegistry::setBaseURL("http://previous.example");
        LogCapture log;
        EXPECT_NO_THROW(configureModelRegistry(c.configured));
        EXPECT_EQ(ModelRegistry::baseURL(), c.baseURL);
        EXPECT_EQ(registryLines(log), c.lines);
    }
}

TEST(ModelRegistryConfiguration, EnvironmentIsLoggedAndOverruled) {
    ScopedEnvironment registry("REGISTRY_URL", "http://registry.example");
    // An empty value still counts as set. The ignore line names both variables with
    // MODEL_REGISTRY_URL first, and it is logged before the chosen address.
    ScopedEnvironment model("MODEL_REGISTRY_URL", "");
    LogCapture log;
    configureModelRegistry("http://127.0.0.1:8080");
    EXPECT_EQ(registryLines(log),
              (std::vector<std::string>{"Реестр моделей: переменные окружения MODEL_REGISTRY_URL, REGISTRY_URL "
                                        "проигнорированы — адрес задаётся настройками приложения",
                                        "Реестр моделей: http://127.0.0.1:8080"}));
    EXPECT_EQ(ModelRegistry::baseURL(), "http://127.0.0.1:8080");

    // A blank setting still assigns the built-in hub, so the variables never take over.
    configureModelRegistry(" ");
    EXPECT_EQ(ModelRegistry::baseURL(), defaultModelRegistryURL());
}

TEST(ModelRegistryConfiguration, HostileVariablesAreFoundByName) {
    using Environment = std::map<std::string, std::string>;
    using Names = std::vector<std::string>;
    // Matching is by exact name: lowercase registry_url does not count, an empty value does,
    // unrelated names are skipped, and the names come out in sorted order.
    EXPECT_EQ(detectedHostileRegistryEnvVars({}), Names{});
    EXPECT_EQ(detectedHostileRegistryEnvVars(Environment{{"PATH", "/bin"}, {"registry_url", "x"}}), Names{});
    EXPECT_EQ(detectedHostileRegistryEnvVars(Environment{{"REGISTRY_URL", ""}}), Names{"REGISTRY_URL"});
    EXPECT_EQ(detectedHostileRegistryEnvVars(
                  Environment{{"REGISTRY_URL", "a"}, {"MODEL_REGISTRY_URL", "b"}, {"HOME", "/root"}}),
              (Names{"MODEL_REGISTRY_URL", "REGISTRY_URL"}));
}

// The configured hub is where the speech package downloads from, whatever the
// environment says; the downloaded folder verifies and can be removed again.
TEST(ModelRegistryConfiguration, DownloadsComeFromTheConfiguredHub) {
    lorvane::testing::TemporaryFolder source;
    // The fixture tree is written to a temporary folder, and its manifest is kept for the
    // integrity check after the download.
    const ModelManifest manifest = lorvane::testing::ModelFixtureTree::write(source.path());
    lorvane::testing::ModelHub hub;
    // The local hub serves the fixture folder at the remote path of the parakeetV3 repository, so
    // the download finds it there.
    hub.addFolderFromDisk(vokaline::repo::remotePath(vokaline::Repo::parakeetV3), "", source.path());

    // Both variables name another address. Because the hub records requests, a request count above
    // zero shows that the padded, trimmed setting was used.
    ScopedEnvironment registry("REGISTRY_URL", "http://127.0.0.1:9");
    ScopedEnvironment model("MODEL_REGISTRY_URL", "http://127.0.0.1:9");
    configureModelRegistry(" " + hub.baseURL() + " ");
    vokaline::DownloadUtils::downloadRepo(vokaline::Repo::parakeetV3, speechModelCacheBaseDirectory());
    EXPECT_GT(hub.requests().size(), 0u);

    const fs::path cache = speechModelCacheDirectory(SpeechModelProfile::multilingualV3);
    ASSERT_TRUE(speechModelCacheExists(SpeechModelProfile::multilingualV3));
    EXPECT_NO_THROW(ModelIntegrity::verifyModel(cache, manifest, ModelIntegrity::parakeetV3Repository,
                                                ModelIntegrity::parakeetV3RepositoryCommit));

    // Removal yields a future whose value is true once the folder is deleted. The base directory
    // above it must survive.
    EXPECT_TRUE(removeSpeechModelCacheDirectory(cache).get());
    EXPECT_FALSE(speechModelCacheExists(SpeechModelProfile::multilingualV3));
    EXPECT_TRUE(fs::is_directory(speechModelCacheBaseDirectory()));
}
