/*
 * Tests the cache that loads us_lexicon_cache.json from a folder into a lower-case phoneme table
 * and a case-sensitive one, keeping only tokens found in an allowed set. A helper turns a failed
 * load into its message and checks that each failure is a processingFailed TTSError. The tests
 * cover which entries survive filtering, when a later ensureLoaded call reads the file again,
 * which failures keep the old tables and which empty them, and that concurrent first calls read
 * the file once.
 */
#include "Platform/Files/PosixError.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/Shared/LexiconAssetCache.h"
#include "Vokaline/TTS/Shared/TTSError.h"

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
using Tokens = std::vector<std::string>;
using Table = LexiconAssetCache::Table;

namespace {

// Tokens are matched whole, so "ɛs" is dropped although "ɛ" and "s" are both allowed. "X", "k",
// "æ", "f", "Q" and "R" are dropped too.
const std::set<std::string> allowed = {"h", "ə", "l", "ˈ", "oʊ", "w", "ɜː", "d", "eɪ", "ɛ", "é", "ju", "s"};

// Stress marks, a length mark, a decomposed key and token, capital letters.
const char* goodLexicon = R"({
  "lower": {"hello": ["h", "ə", "l", "ˈ", "oʊ", "X"], "world": ["w", "ˈ", "ɜː", "l", "d"],
            "cafe\u0301": ["k", "æ", "f", "e\u0301"], "zzz": ["Q", "R"]},
  "caseSensitive": {"A": ["ˈ", "eɪ"], "US": ["ju", "ɛs"]},
  "comment": "ignored"
})";

// Returns "loaded" when no error is thrown, so a test can tell success from failure by the string
// alone.
std::string describeFailure(LexiconAssetCache& cache, const std::filesystem::path& folder) {
    try {
        cache.ensureLoaded(folder, allowed);
    } catch (const TTSError& error) {
        EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
        return error.what();
    }
    return "loaded";
}

}  // namespace

TEST(LexiconAssetCache, LoadsBothTablesKeepingOnlyAllowedTokens) {
    TemporaryFolder folder;
    writeFile(folder / "us_lexicon_cache.json", goodLexicon);
    LexiconAssetCache cache;
    // Before any load both tables exist and are empty, so dereferencing them is valid.
    EXPECT_TRUE(cache.lexicons().wordToPhonemes->empty());
    EXPECT_TRUE(cache.lexicons().caseSensitiveWordToPhonemes->empty());

    platform::ScopedSystemLogRecorder log;
    cache.ensureLoaded(folder.path(), allowed);
    const auto lexicons = cache.lexicons();
    // "zzz" keeps its entry with an empty list after all of its tokens are dropped, and the
    // "comment" member is ignored.
    const Table lower = {{"hello", {"h", "ə", "l", "ˈ", "oʊ"}},
                         {"world", {"w", "ˈ", "ɜː", "l", "d"}},
                         {"café", {"e\u0301"}},  // key in form C, token as written
                         {"zzz", {}}};
    EXPECT_EQ(*lexicons.wordToPhonemes, lower);
    EXPECT_EQ(*lexicons.caseSensitiveWordToPhonemes, (Table{{"A", {"ˈ", "eɪ"}}, {"US", {"ju"}}}));
    // The logged count matches the four words of the lower table.
    EXPECT_TRUE(log->contains("Loaded lexicon cache: 4 entries"));
    EXPECT_EQ(log->entries().front().category, "LexiconAssetCache");

    // Loaded with a case-sensitive table: later calls change nothing, whatever they name.
    cache.ensureLoaded(folder / "elsewhere", {"h"});
    // Equal pointers show that the same table object is still shared.
    EXPECT_EQ(cache.lexicons().wordToPhonemes, lexicons.wordToPhonemes);
}

// An empty case-sensitive table does not mark the cache as loaded, so the second call sees the
// rewritten file's two words.
TEST(LexiconAssetCache, WithoutCaseSensitiveEntriesEveryCallReadsTheFileAgain) {
    TemporaryFolder folder;
    writeFile(folder / "us_lexicon_cache.json", R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
    LexiconAssetCache cache;
    cache.ensureLoaded(folder.path(), allowed);
    writeFile(folder / "us_lexicon_cache.json", R"({"lower": {"hello": ["h"], "dee": ["d"]}, "caseSensitive": {}})");
    cache.ensureLoaded(folder.path(), allowed);
    EXPECT_EQ(cache.lexicons().wordToPhonemes->size(), 2u);
}

// Missing files and lower tables left empty by filtering throw but keep the previous tables. Files
// that cannot be decoded throw and empty both tables, naming the JSON path that failed.
TEST(LexiconAssetCache, FailuresKeepOrEmptyTheTablesAsTheyShould) {
    TemporaryFolder folder;
    const auto file = folder / "us_lexicon_cache.json";
    LexiconAssetCache cache;
    writeFile(file, R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
    cache.ensureLoaded(folder.path(), allowed);

    // Nothing changes when the file is missing or its "lower" table is empty.
    TemporaryFolder empty;
    EXPECT_EQ(describeFailure(cache, empty.path()),
              "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");
    writeFile(file, R"({"lower": {}, "caseSensitive": {"A": ["eɪ"]}})");
    EXPECT_EQ(describeFailure(cache, folder.path()),
              "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
    // The one-word table from the earlier load survives both failures.
    EXPECT_EQ(cache.lexicons().wordToPhonemes->size(), 1u);

    // A file that does not read empties both tables.
    const std::vector<std::pair<std::string, std::string>> undecodable = {
        {R"({"lower": {"hello": ["h"]}})", "caseSensitive: missing required key"},
        {R"({"lower": {"hello": ["h", 7]}, "caseSensitive": {}})", "lower.hello[1]: expected a string"},
        {R"({"lower": {"hello": "h"}, "caseSensitive": {}})", "lower.hello: expected an array of strings"},
        {R"({"lower": [], "caseSensitive": {}})", "lower: expected an object"},
        {R"(["lower"])", "top level: expected an object"},
        {R"({"lower": {)", "top level: not valid JSON: "},
    };
    for (const auto& [text, description] : undecodable) {
        // Each round first reloads a good one-word file, so the emptying is visible.
        writeFile(file, R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
        cache.ensureLoaded(folder.path(), allowed);
        ASSERT_EQ(cache.lexicons().wordToPhonemes->size(), 1u);
        writeFile(file, text);
        const std::string failure = describeFailure(cache, folder.path());
        // rfind at position 0 checks a prefix, because the invalid-JSON message goes on with the
        // parser's detail.
        EXPECT_EQ(failure.rfind("Processing failed: Failed to load lexicon cache: " + description, 0), 0u) << failure;
        EXPECT_TRUE(cache.lexicons().wordToPhonemes->empty()) << text;
    }

    // So does a folder at the path, or a file over the read limit (refused before it is read).
    std::filesystem::remove(file);
    // A directory at the file's path fails with EISDIR.
    std::filesystem::create_directory(file);
    EXPECT_EQ(describeFailure(cache, folder.path()),
              std::string("Processing failed: Failed to load lexicon cache: ") + platform::PosixError(EISDIR).what());
    std::filesystem::remove(file);
    const int descriptor = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(descriptor, 0);
    // ftruncate extends the file to 300 MiB without writing any data, which is past the read limit
    // and gives EFBIG.
    ASSERT_EQ(::ftruncate(descriptor, 300LL * 1024 * 1024), 0);
    ::close(descriptor);
    EXPECT_EQ(describeFailure(cache, folder.path()),
              std::string("Processing failed: Failed to load lexicon cache: ") + platform::PosixError(EFBIG).what());

    // After all these failures a good file loads normally again.
    writeFile(file, goodLexicon);
    cache.ensureLoaded(folder.path(), allowed);
    EXPECT_EQ(cache.lexicons().wordToPhonemes->size(), 4u);
}

TEST(LexiconAssetCache, ConcurrentCallsReadTheFileOnce) {
    TemporaryFolder folder;
    writeFile(folder / "us_lexicon_cache.json", goodLexicon);
    LexiconAssetCache cache;
    platform::ScopedSystemLogRecorder log;
    std::vector<std::future<void>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [&] { cache.ensureLoaded(folder.path(), allowed); }));
    for (auto& call : calls) call.get();
    EXPECT_EQ(log->messages("LexiconAssetCache"), std::vector<std::string>{"Loaded lexicon cache: 4 entries"});
}
