#include "Platform/Base64.h"
#include "Platform/Files/Folders.h"
#include "Platform/UUID.h"
#include "Support/TestEnvironment.h"

#include <regex>

#include <gtest/gtest.h>

using namespace platform;

TEST(UUIDs, WrittenUpperCaseReadInAnyCase) {
    const UUID id = UUID::random();
    const std::string text = id.string();
    EXPECT_TRUE(
        std::regex_match(text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << text;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(UUID::parse(lower), id);
    for (const char* bad : {"", "not-a-uuid", "E621E1F8C36C495A93FC0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0"})
        EXPECT_FALSE(UUID::parse(bad).has_value()) << bad;
}

TEST(Base64, RoundTripsAndRejectsMalformedText) {
    const std::vector<std::string> samples = {"",     "f",     "fo",     "foo",
                                              "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)};
    for (const std::string& text : samples) {
        const std::string encoded = base64::encode(text);
        const auto decoded = base64::decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
    }
    EXPECT_EQ(base64::encode(std::string("foobar")), "Zm9vYmFy");
    for (const char* bad : {"Zm9", "Zm9v!", "Z===", "Zg==Zg=="}) EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
}

TEST(Folders, FollowTheXDGVariablesAndFallBackToHome) {
    using lorvane::testing::ScopedEnvironment;
    ScopedEnvironment home("HOME", "/home/tester");
    {
        ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
        ScopedEnvironment state("XDG_STATE_HOME", "relative/ignored");
        EXPECT_EQ(folders::applicationSupport(), "/home/tester/.local/share/Lorvane");
        EXPECT_EQ(folders::logs(), "/home/tester/.local/state/Lorvane/Logs");
    }
    ScopedEnvironment cache("XDG_CACHE_HOME", "/var/cache/x");
    ScopedEnvironment config("XDG_CONFIG_HOME", "/etc/x");
    EXPECT_EQ(folders::caches(), "/var/cache/x/Lorvane");
    EXPECT_EQ(folders::defaults(), "/etc/x/Lorvane/defaults");
}

TEST(Folders, PrivateTemporaryFolderIsMadeAndNarrowed) {
    lorvane::testing::TemporaryFolder cacheHome;
    lorvane::testing::ScopedEnvironment cache("XDG_CACHE_HOME", cacheHome.path().string());
    const std::filesystem::path expected = cacheHome / "Lorvane" / "tmp";
    EXPECT_EQ(folders::makePrivateTemporary(), expected);
    EXPECT_EQ(lorvane::testing::fileMode(expected), 0700u);
    std::filesystem::permissions(expected, std::filesystem::perms(0755));
    EXPECT_EQ(folders::makePrivateTemporary(), expected);
    EXPECT_EQ(lorvane::testing::fileMode(expected), 0700u);
}

TEST(TestSupport, KnowsTheSourceAndBuildTrees) {
    EXPECT_TRUE(std::filesystem::exists(lorvane::testing::sourceDirectory() / "CMakeLists.txt"));
    EXPECT_TRUE(std::filesystem::exists(lorvane::testing::binaryDirectory() / "CMakeCache.txt"));
}
