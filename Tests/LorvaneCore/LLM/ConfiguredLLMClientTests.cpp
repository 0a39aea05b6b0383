/*
 * Checks the factory that turns the stored language-model settings into a client. It returns null
 * unless the feature is switched on and the endpoint is an http or https address; otherwise it
 * returns an OpenAICompatibleClient built from the endpoint, model and key that Settings reads.
 * Each fixture builds its own defaults store, secrets file and Settings inside a fresh temporary
 * folder, and clears the proxy variables for the fixture's lifetime so requests reach the local
 * fake server. The tests read the built configuration back by downcasting the client. One test
 * also sends a real request to see the stored key and model on the wire.
 */
#include "LLM/LLMTestSupport.h"
#include "LLMTesting/FakeChatServer.h"
#include "LorvaneCore/LLM/ConfiguredLLMClient.h"
#include "LorvaneCore/LLM/OpenAICompatibleClient.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Defaults/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::FakeChatServer;
using lorvane::testing::TemporaryFolder;

namespace {

class ConfiguredLLMClientTest : public ::testing::Test {
protected:
    lorvane::testing::WithoutProxies withoutProxies;
    // Declared before defaults and secrets because members are built in declaration order and both
    // of those take folder.path(); settings comes last because it is built from defaults and
    // secrets.
    TemporaryFolder folder;
    platform::UserDefaults defaults{"com.quarnesh.lorvane", folder.path()};
    SecretStore secrets{folder.path() / "secrets.dat"};
    Settings settings{defaults, secrets};

    // Yields null both for a null client and for any other LLMClient type, since dynamic_cast of a
    // null pointer is null. The pointer lives inside the client, so it goes stale once that client
    // is replaced, as happens when `client` is reassigned in the defaults test.
    const LLMConfiguration* configurationOf(const std::unique_ptr<LLMClient>& client) {
        auto* openAI = dynamic_cast<const OpenAICompatibleClient*>(client.get());
        return openAI ? &openAI->configuration() : nullptr;
    }
};

}  // namespace

TEST_F(ConfiguredLLMClientTest, NoneWhenSwitchedOffOrTheEndpointIsNoWebAddress) {
    settings.setLLMEndpoint("https://api.example.com/v1/chat/completions");
    settings.setLLMModel("m");
    settings.setLLMAPIKey("sk-1");
    // A complete endpoint, model and key are not enough: an llmEnabled that was never stored
    // counts as off, just like an explicit false.
    EXPECT_EQ(makeConfiguredLLMClient(settings), nullptr) << "llmEnabled was never written";
    settings.setLLMEnabled(false);
    EXPECT_EQ(makeConfiguredLLMClient(settings), nullptr);

    settings.setLLMEnabled(true);
    // None of these is trimmed or repaired: an empty endpoint, one with no scheme, one with a
    // non-http scheme and one with a leading blank are all refused, and isPostProcessingReady
    // agrees with the factory for each.
    for (const char* endpoint : {"", "localhost:11434/v1", "ftp://h/x", " https://h/x"}) {
        settings.setLLMEndpoint(endpoint);
        EXPECT_EQ(makeConfiguredLLMClient(settings), nullptr) << endpoint;
        EXPECT_FALSE(settings.isPostProcessingReady()) << endpoint;
    }
    // The scheme is matched without regard to case.
    settings.setLLMEndpoint("HTTP://h/v1");
    EXPECT_NE(makeConfiguredLLMClient(settings), nullptr);
    // The overload without arguments reads the shared settings, not this fixture's, so nothing
    // written above reaches it.
    EXPECT_EQ(makeConfiguredLLMClient(), nullptr) << "the shared settings file never switched the model on";
    EXPECT_TRUE(settings.isPostProcessingReady());
}

// Only llmEnabled is written here, so the endpoint, model and key all fall back: the preset's
// endpoint, its model name, no key, and a timeout of 120.
TEST_F(ConfiguredLLMClientTest, DefaultsToTheDeepSeekPresetAndNeedsNoKey) {
    settings.setLLMEnabled(true);
    auto client = makeConfiguredLLMClient(settings);
    ASSERT_NE(configurationOf(client), nullptr);
    EXPECT_EQ(configurationOf(client)->endpoint(), LLMPreset::deepseek.endpoint);
    EXPECT_EQ(configurationOf(client)->model(), "deepseek-chat");
    EXPECT_EQ(configurationOf(client)->apiKey(), std::nullopt) << "no secrets entry";
    EXPECT_EQ(configurationOf(client)->timeout, 120);

    // saveAll writes the secrets file around Settings, so forgetCachedSecrets comes before the
    // next read to make the new entry the one that is seen.
    secrets.saveAll({{"llm-api-key", ""}});
    settings.forgetCachedSecrets();
    // An empty model that was written explicitly is kept as empty rather than replaced with the
    // default; an absent one is not.
    settings.setLLMModel("");
    client = makeConfiguredLLMClient(settings);
    ASSERT_NE(configurationOf(client), nullptr);
    EXPECT_EQ(configurationOf(client)->apiKey(), std::nullopt) << "an empty stored key";
    EXPECT_EQ(configurationOf(client)->model(), "") << "a stored empty model is sent as it is";
}

TEST_F(ConfiguredLLMClientTest, TheMadeClientTalksToTheConfiguredEndpointWithTheStoredKey) {
    FakeChatServer server;
    server.enqueue(FakeChatServer::Reply::content("готово"));
    settings.setLLMEnabled(true);
    settings.setLLMEndpoint(server.endpoint("/v1/chat/completions"));
    settings.setLLMModel("local-model");
    secrets.saveAll({{"llm-api-key", "sk-stored"}});
    settings.forgetCachedSecrets();

    auto client = makeConfiguredLLMClient(settings);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->complete("s", "u"), "готово");
    // at(0) throws if the call never reached the server, which fails the test instead of reading
    // past the end.
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-stored");
    EXPECT_EQ(nlohmann::json::parse(request.body).at("model"), "local-model");
}
