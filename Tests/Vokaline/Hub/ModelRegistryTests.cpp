#include "Platform/Log/RecordingSystemLog.h"
#include "Support/FreshProcess.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::ScopedEnvironment;

// In a fresh process: other tests assign the address, which then wins for good.
TEST(ModelRegistry, BaseAddressPrecedence) {
    lorvane::testing::runInFreshProcess([] {
        ScopedEnvironment registry("REGISTRY_URL", std::nullopt);
        ScopedEnvironment model("MODEL_REGISTRY_URL", std::nullopt);
        EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
        EXPECT_EQ(ModelRegistry::defaultBaseURL(), ModelRegistry::baseURL());
        {
            ScopedEnvironment onlyModel("MODEL_REGISTRY_URL", "http://model.example");
            EXPECT_EQ(ModelRegistry::baseURL(), "http://model.example");
            ScopedEnvironment both("REGISTRY_URL", "http://registry.example");
            EXPECT_EQ(ModelRegistry::baseURL(), "http://registry.example");
            ScopedEnvironment empty("REGISTRY_URL", "");
            EXPECT_EQ(ModelRegistry::baseURL(), "");
        }
        // The environment is read on every call until a value is assigned; then the
        // assigned value wins, even an empty one.
        ScopedEnvironment later("REGISTRY_URL", "http://registry.example");
        ModelRegistry::setBaseURL("");
        EXPECT_EQ(ModelRegistry::baseURL(), "");
        ModelRegistry::setBaseURL("http://assigned.example");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://assigned.example");
    });
}

TEST(ModelRegistry, AddressFormsAreConcatenatedAsGiven) {
    ModelRegistry::setBaseURL("http://hub.example:8080");
    EXPECT_EQ(ModelRegistry::apiModels("Orrisant/parakeet-tdt-0.6b-v3-coreml", "tree/main"),
              "http://hub.example:8080/api/models/Orrisant/parakeet-tdt-0.6b-v3-coreml/tree/main");
    EXPECT_EQ(ModelRegistry::resolveModel("Orrisant/silero-vad-coreml",
                                          "silero-vad-unified-256ms-v6.0.0.mlmodelc/coremldata.bin"),
              "http://hub.example:8080/Orrisant/silero-vad-coreml/resolve/main/"
              "silero-vad-unified-256ms-v6.0.0.mlmodelc/coremldata.bin");
    EXPECT_EQ(ModelRegistry::apiDatasets("o/d", "tree/main"), "http://hub.example:8080/api/datasets/o/d/tree/main");
    EXPECT_EQ(ModelRegistry::resolveDataset("o/d", "a.bin"), "http://hub.example:8080/datasets/o/d/resolve/main/a.bin");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("o/d"), "http://hub.example:8080/datasets/o/d/resolve/main");

    ModelRegistry::setBaseURL("http://hub.example/");
    EXPECT_EQ(ModelRegistry::apiModels("o/r", "tree/main"), "http://hub.example//api/models/o/r/tree/main");
}

TEST(ModelRegistry, RejectedTextsThrowInvalidURL) {
    ModelRegistry::setBaseURL("http://hub.example");
    try {
        ModelRegistry::resolveModel("o/r", "a file.bin");
        FAIL() << "a space must be rejected";
    } catch (const ModelRegistry::Error& error) {
        EXPECT_STREQ(error.what(), "Invalid URL construction: http://hub.example/o/r/resolve/main/a file.bin");
        EXPECT_EQ(error.text(), "http://hub.example/o/r/resolve/main/a file.bin");
    }
    ModelRegistry::setBaseURL("");
    EXPECT_THROW(ModelRegistry::apiModels("o/r", "tree/main"), ModelRegistry::Error);
    // Never parsed, never throws.
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("o/d"), "/datasets/o/d/resolve/main");
}

TEST(ModelRegistry, ProxySettingsFromLowerCaseVariables) {
    ScopedEnvironment httpsUpper("HTTPS_PROXY", "http://upper.example:3128");
    ScopedEnvironment httpUpper("HTTP_PROXY", "http://upper.example:3128");
    ScopedEnvironment https("https_proxy", std::nullopt);
    ScopedEnvironment http("http_proxy", std::nullopt);
    EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);

    platform::ScopedSystemLogRecorder log;
    {
        ScopedEnvironment secure("https_proxy", "http://user:secret@proxy.example:8443/path");
        auto settings = ModelRegistry::configureProxySettings();
        ASSERT_TRUE(settings);
        EXPECT_EQ(*settings,
                  (ModelRegistry::ProxySettings{
                      {"HTTPSEnable", true}, {"HTTPSProxy", std::string("proxy.example")}, {"HTTPSPort", 8443}}));
        EXPECT_TRUE(log->contains(platform::SystemLogType::info, "Configured HTTPS proxy: proxy.example:8443"));

        ScopedEnvironment plain("http_proxy", "http://plain.example:8080");
        EXPECT_EQ(ModelRegistry::configureProxySettings()->size(), 6u);
    }
    {
        // Without a port the type is left out with a warning; the other type still applies.
        ScopedEnvironment secure("https_proxy", "http://proxy.example");
        ScopedEnvironment plain("http_proxy", "http://plain.example:8080");
        auto settings = ModelRegistry::configureProxySettings();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->size(), 3u);
        EXPECT_TRUE(settings->contains("HTTPProxy"));
        EXPECT_TRUE(log->contains(platform::SystemLogType::error, "Invalid HTTPS proxy URL: http://proxy.example"));
    }
    ScopedEnvironment garbage("https_proxy", "not a url");
    EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
    EXPECT_TRUE(log->contains("Invalid HTTPS proxy URL: not a url"));
}
