#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/ApplicationFolders.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Support/TestEnvironment.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

void writeTemplate(const std::string& file, const std::string& id, const std::string& title) {
    const SummaryTemplate value(id, title, "", 1, "prompt", {}, true, SummaryTemplate::Layout::rubrics);
    writeFile(SummaryTemplateStore::directory() / file, value.toJSON().dump());
}

std::vector<std::string> titles(const std::vector<SummaryTemplate>& templates) {
    std::vector<std::string> result;
    for (const SummaryTemplate& value : templates) result.push_back(value.title());
    return result;
}

}  // namespace

TEST(SummaryTemplateStore, ListsTheFolderBuiltInIdentifiersFirstThenByTitle) {
    writeTemplate("zeta.json", "zeta", "Альфа");
    writeTemplate("alpha.json", "alpha", "Бета");
    writeTemplate("x.json", "digest", "Дайджест");
    writeTemplate("y.json", "meeting", "Планёрка");
    writeTemplate("upper.JSON", "upper", "Верхний");
    writeFile(SummaryTemplateStore::directory() / "notes.txt", "{}");
    writeFile(SummaryTemplateStore::directory() / "meeting-v5.json.txt", "{}");
    writeFile(SummaryTemplateStore::directory() / "broken.json", "[1, 2]");

    LogCapture capture;
    EXPECT_EQ(titles(SummaryTemplateStore::all()), (std::vector<std::string>{"Планёрка", "Дайджест", "Альфа", "Бета"}));
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Шаблоны: пропускаю broken.json — ", 0), 0u) << messages[0];
}

TEST(SummaryTemplateStore, LookupIsExactAndTakesTheFirstListed) {
    writeTemplate("one.json", "custom", "Бета");
    writeTemplate("two.json", "custom", "Альфа");
    writeTemplate("three.json", "Other", "Гамма");
    EXPECT_EQ(SummaryTemplateStore::templateWithID("custom")->title(), "Альфа");
    EXPECT_EQ(SummaryTemplateStore::templateWithID("Other")->title(), "Гамма");
    EXPECT_EQ(SummaryTemplateStore::templateWithID("CUSTOM"), std::nullopt);
    EXPECT_EQ(SummaryTemplateStore::templateWithID("other"), std::nullopt);

    // Seen at once: nothing is cached between lookups.
    writeTemplate("four.json", "late", "Поздний");
    EXPECT_EQ(SummaryTemplateStore::templateWithID("late")->title(), "Поздний");
    EXPECT_EQ(fs::status(SummaryTemplateStore::directory()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(SummaryTemplateStore, AnUnusableFolderGivesNothingAndNeverThrows) {
    writeFile(applicationSupportDirectory() / "Templates", "a file where the folder belongs");
    EXPECT_TRUE(SummaryTemplateStore::all().empty());
    EXPECT_EQ(SummaryTemplateStore::templateWithID("meeting"), std::nullopt);
}
