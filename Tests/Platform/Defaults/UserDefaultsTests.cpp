#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Log/Diagnostics.h"
#include "Support/TestEnvironment.h"

#include <csignal>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace platform;
using lorvane::testing::readFile;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

DefaultsDictionary everyKind() {
    return {
        {"bool", true},
        {"integer", int64_t{-42}},
        {"double", 2.5},
        {"string", "тест/slash"},
        {"data", DefaultsData{{0, 1, 2, 255}}},
        {"date", dateFromUnixSeconds(1740821400) + std::chrono::microseconds(123456)},
        {"array", DefaultsArray{1, "two", DefaultsArray{false}}},
        {"dictionary", DefaultsDictionary{{"nested", 3.0}, {"$data", "looks like a tag"}}},
    };
}

}  // namespace

TEST(UserDefaults, EveryValueKindSurvivesAFreshStore) {
    TemporaryFolder folder;
    {
        UserDefaults store("com.example.test", folder.path());
        for (const auto& [key, value] : everyKind()) store.set(key, value);
    }
    UserDefaults reopened("com.example.test", folder.path());
    for (const auto& [key, value] : everyKind()) {
        ASSERT_TRUE(reopened.object(key).has_value()) << key;
        EXPECT_EQ(*reopened.object(key), value) << key;
    }
    struct stat status {};
    ::stat(reopened.fileFor("com.example.test").c_str(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ::stat(folder.path().c_str(), &status);
}

TEST(UserDefaults, LookupFallsBackToRegisteredDefaultsAndRemovalRevealsThem) {
    TemporaryFolder folder;
    UserDefaults store("d", folder.path());
    store.registerDefaults({{"speed", 1.5}, {"name", "default"}});
    EXPECT_EQ(store.doubleValue("speed"), 1.5);
    store.set("speed", 3.0);
    EXPECT_EQ(store.doubleValue("speed"), 3.0);
    store.remove("speed");
    EXPECT_EQ(store.doubleValue("speed"), 1.5);
    EXPECT_FALSE(store.object("missing").has_value());
    const auto file = nlohmann::json::parse(readFile(store.fileFor("d")));
    EXPECT_FALSE(file.contains("name")) << "registered defaults are never written";
}

TEST(UserDefaults, TypedReadsConvertLikeThePlatform) {
    TemporaryFolder folder;
    UserDefaults store("d", folder.path());
    store.set("yes", "YES");
    store.set("one", int64_t{1});
    store.set("text", "12");
    store.set("number", 7.9);
    EXPECT_TRUE(store.boolValue("yes"));
    EXPECT_TRUE(store.boolValue("one"));
    EXPECT_FALSE(store.boolValue("missing"));
    EXPECT_EQ(store.integer("text"), 12);
    EXPECT_EQ(store.integer("number"), 7);
    EXPECT_EQ(store.string("one"), "1");
    EXPECT_FALSE(store.string("missing").has_value());
    EXPECT_FALSE(store.array("text").has_value());
}

TEST(UserDefaults, CorruptFileReadsEmptyAndIsKeptAsideAtTheFirstWrite) {
    TemporaryFolder folder;
    writeFile(folder / "d.json", "{not json");
    std::vector<std::string> reports;
    setDiagnosticHandler([&](const std::string& message) { reports.push_back(message); });
    {
        UserDefaults store("d", folder.path());
        EXPECT_FALSE(store.object("anything").has_value());
        EXPECT_EQ(readFile(folder / "d.json"), "{not json") << "reading must not overwrite";
        store.set("key", "value");
    }
    setDiagnosticHandler({});
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(readFile(folder / "d.corrupt"), "{not json");
    EXPECT_EQ(UserDefaults("d", folder.path()).string("key"), "value");
}

TEST(UserDefaults, OtherDomainsAreReadAndWrittenBesideTheOwnOne) {
    TemporaryFolder folder;
    UserDefaults store("current", folder.path());
    EXPECT_FALSE(store.persistentDomain("former").has_value());
    store.setPersistentDomain({{"k", int64_t{5}}}, "former");
    ASSERT_TRUE(store.persistentDomain("former").has_value());
    EXPECT_EQ(store.persistentDomain("former")->at("k"), DefaultsValue(int64_t{5}));
    store.removePersistentDomain("former");
    EXPECT_FALSE(store.persistentDomain("former").has_value());
}

TEST(UserDefaults, AKillDuringAWriteLeavesTheOldFileWhole) {
    TemporaryFolder folder;
    UserDefaults("d", folder.path()).set("payload", std::string(1000, 'a'));
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            UserDefaults writer("d", folder.path());
            for (int i = 0;; ++i) writer.set("payload", std::string(200000 + i, static_cast<char>('b' + i % 20)));
        }
        ::usleep(20000 + round * 7000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        UserDefaults reader("d", folder.path());
        const auto payload = reader.string("payload");
        ASSERT_TRUE(payload.has_value()) << "round " << round;
        EXPECT_TRUE(payload->size() == 1000 || payload->size() >= 200000);
    }
}
