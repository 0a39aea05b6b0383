/*
 * Exercises a file-backed settings store whose domain "d" lives in d.json inside the given folder
 * and is read back by fresh instances. The tests cover round trips of every value kind, registered
 * defaults that stay in memory, typed reads that convert between kinds, unreadable or odd files
 * that read as empty and are kept in d.corrupt at the first write, reads of other domains' files,
 * clamping of out-of-range dates, cleanup of stale hidden temporaries and a writer killed
 * mid-write.
 */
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

// One value of each kind the store holds: non-ASCII text with a slash, a byte blob including 255,
// a date with microseconds, nested arrays, and a nested dictionary whose "$data" key could be
// mistaken for a tag.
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
        // Scoped so this instance is gone before the reopen, and every value must come back from
        // the file rather than from memory.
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
    // Only the owner may read and write the stored file.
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
    // Removing the stored 3.0 makes the registered 1.5 visible again.
    store.remove("speed");
    EXPECT_EQ(store.doubleValue("speed"), 1.5);
    EXPECT_FALSE(store.object("missing").has_value());
    // "name" was registered but never set, so the parsed file must not contain it.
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
    // The string YES and the integer 1 both read as true; "12" parses to 12, 7.9 truncates to 7,
    // and the integer 1 reads back as the string "1".
    EXPECT_TRUE(store.boolValue("yes"));
    EXPECT_TRUE(store.boolValue("one"));
    EXPECT_FALSE(store.boolValue("missing"));
    EXPECT_EQ(store.integer("text"), 12);
    EXPECT_EQ(store.integer("number"), 7);
    EXPECT_EQ(store.string("one"), "1");
    EXPECT_FALSE(store.string("missing").has_value());
    // A string is not converted to an array.
    EXPECT_FALSE(store.array("text").has_value());
}

TEST(UserDefaults, CorruptFileReadsEmptyAndIsKeptAsideAtTheFirstWrite) {
    TemporaryFolder folder;
    writeFile(folder / "d.json", "{not json");
    std::vector<std::string> reports;
    // Collects diagnostics so the test can require exactly one report for the unreadable file.
    setDiagnosticHandler([&](const std::string& message) { reports.push_back(message); });
    {
        UserDefaults store("d", folder.path());
        EXPECT_FALSE(store.object("anything").has_value());
        EXPECT_EQ(readFile(folder / "d.json"), "{not json") << "reading must not overwrite";
        store.set("key", "value");
    }
    // Reset before the vector goes out of scope, since the handler captures it by reference.
    setDiagnosticHandler({});
    EXPECT_EQ(reports.size(), 1u);
    // The first write keeps the unreadable contents in d.corrupt before the new settings are
    // stored.
    EXPECT_EQ(readFile(folder / "d.corrupt"), "{not json");
    EXPECT_EQ(UserDefaults("d", folder.path()).string("key"), "value");
}

TEST(UserDefaults, OddFilesReadAsEmptySettingsAndAreKeptAsideAtTheFirstWrite) {
    std::string deep;
    // 25,000 brackets each way form valid JSON nested far beyond the accepted depth, which must
    // read as empty instead of failing.
    for (int level = 0; level < 25000; ++level) deep += "[";
    for (int level = 0; level < 25000; ++level) deep += "]";
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"a top-level array", "[1, 2]"},
        {"a bare string", "\"text\""},
        {"25,000 nested arrays", "{\"key\": " + deep + "}"},
        {"nesting one level too deep", "{\"key\": " + std::string(1024, '[') + std::string(1024, ']') + "}"},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        writeFile(folder / "d.json", c.contents);
        UserDefaults store("d", folder.path());
        EXPECT_TRUE(store.dictionaryRepresentation().empty()) << c.name;
        store.set("key", "value");
        EXPECT_EQ(readFile(folder / "d.corrupt"), c.contents) << c.name;
        EXPECT_EQ(UserDefaults("d", folder.path()).string("key"), "value") << c.name;
    }
    // The deepest nesting a stored file may have still reads.
    TemporaryFolder folder;
    // Inside the top-level object, 1023 array levels still read, while the 1024-level case above
    // reads as empty.
    writeFile(folder / "d.json", "{\"key\": " + std::string(1023, '[') + std::string(1023, ']') + "}");
    EXPECT_TRUE(UserDefaults("d", folder.path()).array("key").has_value());
}

TEST(UserDefaults, ATopLevelThatLooksLikeATaggedValueIsADictionary) {
    const struct {
        const char* contents;
        const char* key;
        DefaultsValue value;
    } cases[] = {
        {R"({"$date": "2025-03-01T09:30:00Z"})", "$date", "2025-03-01T09:30:00Z"},
        {R"({"$data": "AAEC"})", "$data", "AAEC"},
        {R"({"$dict": 5})", "$dict", int64_t{5}},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        writeFile(folder / "d.json", c.contents);
        UserDefaults store("d", folder.path());
        // A top-level object with one tag-like key is not unwrapped, so "$date" keeps its string
        // and "$dict" its number.
        EXPECT_EQ(store.object(c.key), c.value) << c.contents;
        // The former product's domain is read the same way.
        EXPECT_EQ(UserDefaults("other", folder.path()).persistentDomain("d"), (DefaultsDictionary{{c.key, c.value}}))
            << c.contents;
        // Written back and read again, the one key stays a key.
        store.set(c.key, c.value);
        // A fresh instance reads the written-back file as the same single key, so writing does not
        // turn it into a tag either.
        EXPECT_EQ(UserDefaults("d", folder.path()).dictionaryRepresentation(), (DefaultsDictionary{{c.key, c.value}}))
            << c.contents;
    }
}

TEST(UserDefaults, ANamedPipeInPlaceOfTheFileIsRefusedWithoutBlocking) {
    TemporaryFolder folder;
    ASSERT_EQ(::mkfifo((folder / "d.json").c_str(), 0600), 0);
    UserDefaults store("d", folder.path());
    // The FIFO must be refused rather than opened, since an ordinary open for reading would wait
    // for a writer; the write below still stores the value.
    EXPECT_FALSE(store.object("key").has_value());
    EXPECT_TRUE(UserDefaults("other", folder.path()).persistentDomain("d").value_or(DefaultsDictionary{}).empty());
    store.set("key", "value");
    EXPECT_EQ(UserDefaults("d", folder.path()).string("key"), "value");
}

TEST(UserDefaults, StoredDatesBeyondTheClockRangeAreClampedNotWrapped) {
    TemporaryFolder folder;
    writeFile(folder / "d.json",
              R"({"early": {"$date": "0000-01-01T00:00:00Z"}, "late": {"$date": "9999-12-31T23:59:59Z"}})");
    UserDefaults store("d", folder.path());
    const std::optional<DefaultsValue> earlyValue = store.object("early");
    const std::optional<DefaultsValue> lateValue = store.object("late");
    ASSERT_TRUE(earlyValue && lateValue);
    const Date* early = earlyValue->get<Date>();
    const Date* late = lateValue->get<Date>();
    ASSERT_TRUE(early && late);
    EXPECT_EQ(formatISO8601(*early), "1677-09-21T00:12:44Z");
    EXPECT_EQ(formatISO8601(*late), "2262-04-11T23:47:15Z");
    // A wrapped value could put the early date after the late one, so clamping keeps their order.
    EXPECT_LT(*early, *late);
}

TEST(UserDefaults, WritingRemovesOnlyItsOwnStaleTemporarySiblings) {
    TemporaryFolder folder;
    // Two hours puts these files past the one-hour age limit, while the fresh file stays young.
    const auto makeOld = [](const fs::path& path) { lorvane::testing::backdate(path, std::chrono::hours(2)); };
    const std::vector<std::string> stale = {".d.json.0A1B2C3D.tmp", ".other.json.FFFFFFFF.tmp"};
    const std::vector<std::string> kept = {
        ".d.json.0a1b2c3d.tmp",  // lower-case tag: not the writer's pattern
        ".d.json.0A1B2C3.tmp",   // seven digits
        "d.json.0A1B2C3D.tmp",   // not hidden
        ".notes.txt.0A1B2C3D.tmp", ".d.json.0A1B2C3D.tmp.bak",
    };
    for (const auto& name : stale) writeFile(folder / name, "partial");
    for (const auto& name : kept) writeFile(folder / name, "partial");
    writeFile(folder / ".fresh.json.12345678.tmp", "a write in progress");
    fs::create_directory(folder / ".folder.json.12345678.tmp");
    writeFile(folder / "target", "kept");
    // A link matching the pattern must be left alone, and so must its target.
    fs::create_symlink(folder / "target", folder / ".link.json.ABCDEF01.tmp");
    for (const auto& name : stale) makeOld(folder / name);
    for (const auto& name : kept) makeOld(folder / name);
    makeOld(folder / ".folder.json.12345678.tmp");
    makeOld(folder / ".link.json.ABCDEF01.tmp");

    UserDefaults("d", folder.path()).set("key", "value");
    // symlink_status is used so that a dangling link left behind would still count as existing.
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << name;
    // Each kept name breaks the pattern: lower-case hex, seven digits, not hidden, a non-json name
    // or an extra suffix.
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::exists(folder / ".fresh.json.12345678.tmp")) << "younger than an hour";
    EXPECT_TRUE(fs::is_directory(folder / ".folder.json.12345678.tmp"));
    EXPECT_TRUE(fs::is_symlink(folder / ".link.json.ABCDEF01.tmp"));
    EXPECT_EQ(readFile(folder / "target"), "kept");
}

TEST(UserDefaults, OtherDomainsAreReadAndWrittenBesideTheOwnOne) {
    TemporaryFolder folder;
    UserDefaults store("current", folder.path());
    // Another domain starts absent, exists once set through this store, and is absent again after
    // removal.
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
        // A child rewrites the payload in an endless loop with strings of 200,000 bytes or more
        // and is killed at a varying moment.
        const pid_t child = ::fork();
        if (child == 0) {
            UserDefaults writer("d", folder.path());
            // The loop never ends, so the child only stops when it is killed.
            for (int i = 0;; ++i) writer.set("payload", std::string(200000 + i, static_cast<char>('b' + i % 20)));
        }
        ::usleep(20000 + round * 7000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        UserDefaults reader("d", folder.path());
        const auto payload = reader.string("payload");
        ASSERT_TRUE(payload.has_value()) << "round " << round;
        // Any size between 1000 and 200,000 would mean the reader saw a partly written file.
        EXPECT_TRUE(payload->size() == 1000 || payload->size() >= 200000);
    }
}
