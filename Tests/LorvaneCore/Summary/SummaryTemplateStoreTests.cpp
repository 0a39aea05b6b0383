/*
 * Exercises SummaryTemplateStore against a templates folder under the test home. It covers how the
 * store lists and orders the JSON templates it finds, installs and upgrades the built-in ones,
 * looks templates up by identifier and handles files it cannot read. writeTemplate puts a minimal
 * rubric template straight into the store's directory. LogCapture checks which files are reported
 * as skipped or upgraded. Lookups reread the folder, so a file written between calls is seen by
 * the next call.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/ApplicationFolders.h"
#include "LorvaneCore/Summary/BuiltInSummaryTemplates.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Files/Folders.h"
#include "Platform/JSON/JsonStyle.h"
#include "Support/TestEnvironment.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

fs::path templatesFolder() { return platform::folders::home() / "templates"; }

// Writes a version-1 rubric template with the given identifier and title as compact JSON under the
// given file name, without going through the store.
void writeTemplate(const SummaryTemplateStore& store, const std::string& file, const std::string& id,
                   const std::string& title) {
    const SummaryTemplate value(id, title, "", 1, "prompt", {}, true, SummaryTemplate::Layout::rubrics);
    writeFile(store.directory() / file, value.toJSON().dump());
}

std::vector<std::string> templateTitles(const std::vector<SummaryTemplate>& templates) {
    std::vector<std::string> result;
    for (const SummaryTemplate& value : templates) result.push_back(value.title());
    return result;
}

}  // namespace

TEST(SummaryTemplateStore, ListsTheFolderBuiltInIdentifiersFirstThenByTitle) {
    const SummaryTemplateStore store(templatesFolder());
    writeTemplate(store, "zeta.json", "zeta", "Альфа");
    writeTemplate(store, "alpha.json", "alpha", "Бета");
    writeTemplate(store, "x.json", "digest", "Дайджест");
    writeTemplate(store, "y.json", "meeting", "Планёрка");
    writeTemplate(store, "upper.JSON", "upper", "Верхний");
    writeFile(templatesFolder() / "notes.txt", "{}");
    writeFile(templatesFolder() / "meeting-v5.json.txt", "{}");
    writeFile(templatesFolder() / "broken.json", "[1, 2]");

    LogCapture capture;
    // The built-in files written beside them stand next to the user's files of the same identifiers.
    const auto listed = templateTitles(store.all());
    // Ten entries: the six built-ins the store installs, plus zeta, alpha, x and y. upper.JSON is
    // not read, so the extension match is case-sensitive. The .txt files are passed over without a
    // log line, and only broken.json is reported.
    ASSERT_EQ(listed.size(), 10u);
    // Identifiers that are not built in come last, ordered by title: "Альфа" (from zeta.json)
    // before "Бета" (from alpha.json).
    EXPECT_EQ(std::vector<std::string>(listed.begin() + 8, listed.end()), (std::vector<std::string>{"Альфа", "Бета"}));
    // Built-in identifiers lead, in built-in order. Both meeting templates take the first two
    // places, and both digest templates take the next two, only one of them titled "Дайджест".
    EXPECT_EQ(std::count(listed.begin(), listed.begin() + 2, "Планёрка"), 2);
    EXPECT_EQ(std::count(listed.begin() + 2, listed.begin() + 4, "Дайджест"), 1);
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Шаблоны: пропускаю broken.json — ", 0), 0u) << messages[0];
}

TEST(SummaryTemplateStore, LookupIsExactAndTakesTheFirstListed) {
    const SummaryTemplateStore store(templatesFolder());
    writeTemplate(store, "one.json", "custom", "Бета");
    writeTemplate(store, "two.json", "custom", "Альфа");
    writeTemplate(store, "three.json", "Other", "Гамма");
    // Both files use "custom". Lookup returns the first in listing order, which sorts by title, so
    // "Альфа" wins over "Бета".
    EXPECT_EQ(store.templateWithID("custom")->title(), "Альфа");
    EXPECT_EQ(store.templateWithID("Other")->title(), "Гамма");
    // Identifiers match case-sensitively in both directions.
    EXPECT_EQ(store.templateWithID("CUSTOM"), std::nullopt);
    EXPECT_EQ(store.templateWithID("other"), std::nullopt);

    // Seen at once: nothing is cached between lookups.
    writeTemplate(store, "four.json", "late", "Поздний");
    EXPECT_EQ(store.templateWithID("late")->title(), "Поздний");
    // The store's folder ends up with permissions for its owner only.
    EXPECT_EQ(fs::status(store.directory()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A regular file sits where the folder should be. Listing falls back to the six built-ins in
// memory, logs nothing and leaves the file untouched.
TEST(SummaryTemplateStore, AnUnusableFolderGivesTheBuiltInsAndNeverThrows) {
    const SummaryTemplateStore store(templatesFolder());
    writeFile(templatesFolder(), "a file where the folder belongs");
    LogCapture capture;
    EXPECT_EQ(templateTitles(store.all()), (std::vector<std::string>{"Планёрка", "Разбор", "Лекция", "Интервью",
                                                             "Собеседование", "Просто конспект"}));
    EXPECT_EQ(store.templateWithID("meeting")->promptVersion(), 6);
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_TRUE(fs::is_regular_file(templatesFolder()));
}

TEST(SummaryTemplateStore, TheSharedStoreReadsTheApplicationTemplatesFolder) {
    // shared() returns one instance, and that instance reads the Templates folder inside the
    // application support directory.
    EXPECT_EQ(&SummaryTemplateStore::shared(), &SummaryTemplateStore::shared());
    const SummaryTemplate value("shared", "Общий", "", 1, "prompt", {}, true, SummaryTemplate::Layout::rubrics);
    writeFile(applicationSupportDirectory() / "Templates" / "shared.json", value.toJSON().dump());
    EXPECT_EQ(SummaryTemplateStore::shared().templateWithID("shared")->title(), "Общий");
}

// An empty folder receives the six built-ins. Each is written pretty-printed with sorted keys and
// unescaped slashes, with mode 0600, inside a 0700 folder.
TEST(SummaryTemplateStore, InstallsTheBuiltInsIntoAnEmptyFolder) {
    const SummaryTemplateStore store(templatesFolder());
    LogCapture capture;
    const auto listed = store.all();
    EXPECT_EQ(listed, BuiltInSummaryTemplates::all());
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_EQ(lorvane::testing::fileMode(templatesFolder()), 0700u);
    for (const char* id : {"meeting", "digest", "lecture", "interview", "hiring", "plain"}) {
        const fs::path file = templatesFolder() / (std::string(id) + ".json");
        EXPECT_EQ(lorvane::testing::fileMode(file), 0600u) << id;
        const std::string text = lorvane::testing::readFile(file);
        EXPECT_EQ(text, platform::json::encodePretty(nlohmann::json::parse(text))) << "pretty, keys sorted";
        EXPECT_EQ(text.find("\\/"), std::string::npos);
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(templatesFolder())) ++entries;
    EXPECT_EQ(entries, 6u) << "no temporary sibling is left";
}

// Version 5 on disk is older than the built-in meeting template (version 6). The store replaces
// it, saves the old text beside it as meeting-v5.json.txt (overwriting the stale file of that
// name) and logs one line.
TEST(SummaryTemplateStore, UpgradesOlderBuiltInsAndKeepsNewerEdits) {
    const SummaryTemplateStore store(templatesFolder());
    const SummaryTemplate older("meeting", "Планёрка", "", 5, "старый промпт", {}, true,
                                SummaryTemplate::Layout::rubrics);
    const std::string olderText = older.toJSON().dump(1);
    writeFile(store.directory() / "meeting.json", olderText);
    writeFile(store.directory() / "meeting-v5.json.txt", "stale backup");
    LogCapture capture;
    EXPECT_EQ(store.templateWithID("meeting")->promptVersion(), 6);
    EXPECT_EQ(lorvane::testing::readFile(templatesFolder() / "meeting-v5.json.txt"), olderText);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Шаблоны: «Планёрка» обновлён до версии 6, прежний оставлен "
                                                           "рядом как meeting-v5.json.txt"});

    // A file with a higher promptVersion than the built-in is returned as it stands and is left
    // byte for byte, with no backup.
    const SummaryTemplate edited("meeting", "Планёрка", "", 7, "мой промпт", {}, true,
                                 SummaryTemplate::Layout::rubrics);
    const std::string editedText = edited.toJSON().dump();
    writeFile(templatesFolder() / "meeting.json", editedText);
    EXPECT_EQ(store.templateWithID("meeting")->systemPrompt(), "мой промпт");
    EXPECT_EQ(lorvane::testing::readFile(templatesFolder() / "meeting.json"), editedText);
    EXPECT_FALSE(fs::exists(templatesFolder() / "meeting-v7.json.txt"));

    // An unreadable meeting.json is replaced by the built-in meeting template silently, so the v5
    // file stays the only backup.
    writeFile(templatesFolder() / "meeting.json", "not JSON");
    LogCapture quiet;
    EXPECT_EQ(store.templateWithID("meeting"), BuiltInSummaryTemplates::meeting());
    EXPECT_TRUE(quiet.messages().empty()) << "replaced without a backup or a line";
    size_t backups = 0;
    for (const auto& entry : fs::directory_iterator(templatesFolder()))
        backups += entry.path().filename().string().ends_with(".json.txt") ? 1 : 0;
    EXPECT_EQ(backups, 1u);
}

// Files whose names start with a dot are read. A missing layout falls back to rubrics, while a
// missing wantsQuotes makes the file skipped and logged.
TEST(SummaryTemplateStore, ReadsHiddenFilesAndSkipsTemplatesMissingRequiredKeys) {
    const SummaryTemplateStore store(templatesFolder());
    writeTemplate(store, ".extra.json", "extra", "Скрытый");
    nlohmann::json noLayout =
        SummaryTemplate("nolayout", "Без раскладки", "", 1, "p", {}, true, SummaryTemplate::Layout::thematic).toJSON();
    noLayout.erase("layout");
    writeFile(store.directory() / "nolayout.json", noLayout.dump());
    nlohmann::json noQuotes = noLayout;
    noQuotes.erase("wantsQuotes");
    writeFile(store.directory() / "noquotes.json", noQuotes.dump());
    LogCapture capture;
    EXPECT_EQ(store.templateWithID("extra")->title(), "Скрытый");
    EXPECT_EQ(store.templateWithID("nolayout")->layout(), SummaryTemplate::Layout::rubrics);
    EXPECT_EQ(store.templateWithID("noquotes"), std::nullopt);
    ASSERT_FALSE(capture.messages().empty());
    EXPECT_TRUE(capture.messages().front().starts_with("Шаблоны: пропускаю noquotes.json — "));
}
