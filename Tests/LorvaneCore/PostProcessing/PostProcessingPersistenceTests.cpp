/*
 * Tests PostProcessingPersistence, which saves a PersistedPostProcessing, its queued jobs and
 * awaiting rows, as pretty-printed JSON with sorted keys and "version": 1 in post-processing.json
 * under the support folder. The file is written with mode 0600 and the folder with 0700. Saving an
 * empty state deletes the file, and loading a missing file returns nullopt silently. A newer
 * version is refused without a log line. A malformed file yields nullopt with one log line, and
 * bad elements are skipped one log line each. A failed save logs and leaves the previous file in
 * place.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/PostProcessing/PostProcessingPersistence.h"
#include "Support/TestEnvironment.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::readFile;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
using PersistedState = PersistedPostProcessing;

namespace {

// Parsed from lower case but written in upper case, as the expected JSON shows.
const platform::UUID RECORD = *platform::UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");

class PostProcessingPersistenceTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::filesystem::path support = folder / "Lorvane";
    PostProcessingPersistence persistence{support};
    std::filesystem::path file = support / "post-processing.json";

    PersistedState sample() const {
        PersistedState state;
        // Job fields are {recordID, kind, templateID, backend}. An empty templateID is written as
        // "", while a nullopt one is left out.
        state.jobs = {{RECORD, "summary", "", "local"}, {RECORD, "polish", std::nullopt, "default"}};
        // Awaiting fields are {recordID, chatID, wanted, status}. The large negative chatID checks
        // that 64-bit values round-trip, and a nullopt status is left out.
        state.awaiting = {{RECORD, -1001234567890, "readable", std::nullopt}, {RECORD, 42, "summary", 7}};
        return state;
    }
};

}  // namespace

TEST_F(PostProcessingPersistenceTest, WritesPrettySortedAndReadsItBack) {
    persistence.save(sample());
    EXPECT_EQ(readFile(file), R"({
  "awaiting": [
    {
      "chatID": -1001234567890,
      "recordID": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
      "wanted": "readable"
    },
    {
      "chatID": 42,
      "recordID": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
      "status": 7,
      "wanted": "summary"
    }
  ],
  "jobs": [
    {
      "backend": "local",
      "kind": "summary",
      "recordID": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
      "templateID": ""
    },
    {
      "backend": "default",
      "kind": "polish",
      "recordID": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    }
  ],
  "version": 1
})");
    EXPECT_EQ(lorvane::testing::fileMode(file), 0600u);
    EXPECT_EQ(lorvane::testing::fileMode(support), 0700u);
    // Reading the saved file back gives a state equal to the one saved.
    EXPECT_EQ(persistence.load(), sample());

    // An empty state removes the file instead of writing empty arrays.
    persistence.save(PersistedState{});
    EXPECT_FALSE(std::filesystem::exists(file));
    LogCapture log;
    EXPECT_EQ(persistence.load(), std::nullopt);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PostProcessingPersistenceTest, ReadingTakesOldVersionsAndSkipsOnlyTheBadElements) {
    const std::string id = "\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\"";
    struct Case {
        std::string text;
        bool loads;
        size_t jobs;
        size_t awaiting;
        size_t lines;
    };
    // Version 2 is refused without a log line, while versions 0 and −3 load. Unknown keys and an
    // unknown kind string pass here. In the fourth case the bad UUID, the numeric kind, the bare 7
    // and the string chatID are skipped with 4 lines, and the job with a null templateID survives.
    // Any bad top-level structure gives nullopt and one line.
    const Case cases[] = {
        {R"({"version": 2, "jobs": [], "awaiting": []})", false, 0, 0, 0},
        {R"({"version": 0, "jobs": [{"recordID": )" + id +
             R"(, "kind": "odd", "backend": "x", "extra": 1}], "awaiting": []})",
         true, 1, 0, 0},
        {R"({"version": -3, "jobs": [], "awaiting": [{"recordID": )" + id +
             R"(, "chatID": 5, "wanted": "verbatim", "status": null}]})",
         true, 0, 1, 0},
        {R"({"version": 1, "jobs": [{"recordID": "nope", "kind": "polish", "backend": "default"},
                                    {"recordID": )" +
             id + R"(, "kind": "summary", "templateID": null, "backend": "default"},
                                    {"recordID": )" +
             id + R"(, "kind": 5, "backend": "default"}, 7],
            "awaiting": [{"recordID": )" +
             id + R"(, "chatID": "5", "wanted": "summary"}]})",
         true, 1, 0, 4},
        {"not JSON", false, 0, 0, 1},
        {R"([])", false, 0, 0, 1},
        {R"({"version": 1, "jobs": []})", false, 0, 0, 1},
        {R"({"version": "1", "jobs": [], "awaiting": []})", false, 0, 0, 1},
        {R"({"version": 1, "jobs": {}, "awaiting": []})", false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        writeFile(file, c.text);
        LogCapture log;
        const auto state = persistence.load();
        EXPECT_EQ(state.has_value(), c.loads) << c.text;
        if (state) {
            EXPECT_EQ(state->jobs.size(), c.jobs) << c.text;
            EXPECT_EQ(state->awaiting.size(), c.awaiting) << c.text;
        }
        EXPECT_EQ(log.messages().size(), c.lines) << c.text;
        for (const auto& line : log.messages())
            EXPECT_TRUE(line.starts_with("Постобработка: состояние не прочитано — ") ||
                        line.starts_with("Постобработка: пропускаю элемент "))
                << line;
        // Even a failed read never deletes the file.
        EXPECT_TRUE(std::filesystem::exists(file)) << "the file stays in place";
    }
    writeFile(file,
              R"({"version": 1, "jobs": [{"recordID": "x", "kind": "polish", "backend": "default"}], "awaiting": []})");
    LogCapture log;
    persistence.load();
    ASSERT_EQ(log.messages().size(), 1u);
    // A skip line names the element by its array and index.
    EXPECT_TRUE(log.messages()[0].starts_with("Постобработка: пропускаю элемент jobs[0] — ")) << log.messages()[0];
}

TEST_F(PostProcessingPersistenceTest, AFailedSaveLogsAndKeepsThePreviousFile) {
    persistence.save(sample());
    const std::string before = readFile(file);
    PersistedState unwritable = sample();
    // The encoder refuses to encode a lone 0xFF byte, so the save fails before the old file is
    // replaced.
    unwritable.jobs[0].templateID = "\xFF";  // not UTF-8: the encoder refuses it
    LogCapture log;
    persistence.save(unwritable);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(log.messages()[0].starts_with("Постобработка: состояние не сохранено — "));
    EXPECT_EQ(readFile(file), before);

    // A file where the support folder belongs: reading and writing log, deleting is silent.
    TemporaryFolder other;
    // A regular file sits where the support folder should be. Saving and loading each log one
    // line, and clearing logs nothing.
    writeFile(other / "Lorvane", "a file");
    PostProcessingPersistence blocked(other / "Lorvane");
    LogCapture blockedLog;
    blocked.save(sample());
    EXPECT_EQ(blocked.load(), std::nullopt);
    blocked.clear();
    ASSERT_EQ(blockedLog.messages().size(), 2u);
    EXPECT_TRUE(blockedLog.messages()[0].starts_with("Постобработка: состояние не сохранено — "));
    EXPECT_TRUE(blockedLog.messages()[1].starts_with("Постобработка: состояние не прочитано — "));
}
