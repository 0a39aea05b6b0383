#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/ApplicationFolders.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Files/Folders.h"
#include "Support/TestEnvironment.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

fs::path templatesFolder() { return platform::folders::home() / "templates"; }

void writeTemplate(const SummaryTemplateStore& store, const std::string& file, const std::string& id,
                   const std::string& title) {
    const SummaryTemplate value(id, title, "", 1, "prompt", {}, true, SummaryTemplate::Layout::rubrics);
    writeFile(store.directory() / file, value.toJSON().dump());
}

std::vector<std::string> titles(const std::vector<SummaryTemplate>& templates) {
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
    EXPECT_EQ(titles(store.all()), (std::vector<std::string>{"Планёрка", "Дайджест", "Альфа", "Бета"}));
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Шаблоны: пропускаю broken.json — ", 0), 0u) << messages[0];
}

TEST(SummaryTemplateStore, LookupIsExactAndTakesTheFirstListed) {
    const SummaryTemplateStore store(templatesFolder());
    writeTemplate(store, "one.json", "custom", "Бета");
    writeTemplate(store, "two.json", "custom", "Альфа");
    writeTemplate(store, "three.json", "Other", "Гамма");
    EXPECT_EQ(store.templateWithID("custom")->title(), "Альфа");
    EXPECT_EQ(store.templateWithID("Other")->title(), "Гамма");
    EXPECT_EQ(store.templateWithID("CUSTOM"), std::nullopt);
    EXPECT_EQ(store.templateWithID("other"), std::nullopt);

    // Seen at once: nothing is cached between lookups.
    writeTemplate(store, "four.json", "late", "Поздний");
    EXPECT_EQ(store.templateWithID("late")->title(), "Поздний");
    EXPECT_EQ(fs::status(store.directory()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(SummaryTemplateStore, AnUnusableFolderGivesNothingAndNeverThrows) {
    const SummaryTemplateStore store(templatesFolder());
    writeFile(templatesFolder(), "a file where the folder belongs");
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(store.templateWithID("meeting"), std::nullopt);
}

TEST(SummaryTemplateStore, TheSharedStoreReadsTheApplicationTemplatesFolder) {
    EXPECT_EQ(&SummaryTemplateStore::shared(), &SummaryTemplateStore::shared());
    const SummaryTemplate value("shared", "Общий", "", 1, "prompt", {}, true, SummaryTemplate::Layout::rubrics);
    writeFile(applicationSupportDirectory() / "Templates" / "shared.json", value.toJSON().dump());
    EXPECT_EQ(SummaryTemplateStore::shared().templateWithID("shared")->title(), "Общий");
}
