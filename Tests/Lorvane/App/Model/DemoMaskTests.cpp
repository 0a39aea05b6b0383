/*
 * Tests the demo mask. The mask turns on only when LORVANE_DEMO is exactly "1", and that decision
 * is cached until forgetDecision. While on, peers get demo names in the interface language, chosen
 * by position. Positions past the names, and all chat ids, become "100000" followed by the
 * position's digits, and the bot name is replaced. While off, stored values pass through.
 */
#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Support/TestEnvironment.h"

#include <limits>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// The mask reads LORVANE_DEMO once, on its first use in each test (the test
// main forgets the decision between tests), so each test below sets the
// variable before that use.

TEST(DemoMask, OnlyExactlyOneTurnsTheMaskOn) {
    // Any spacing, leading zero or word other than exactly "1" leaves the mask off.
    const struct {
        std::optional<std::string> value;
        bool on;
    } cases[] = {
        {"1", true},    {std::nullopt, false}, {"", false},   {"0", false},  {"true", false},
        {"yes", false}, {"01", false},         {"1 ", false}, {" 1", false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.value.value_or("(absent)"));
        EXPECT_EQ(DemoMask::isOnFor(entry.value), entry.on);
    }
}

TEST(DemoMask, TheVariableIsReadOnceUntilTheDecisionIsForgotten) {
    {
        // The variable is restored at the end of this block, but the cached decision stays on.
        testing::ScopedEnvironment demo("LORVANE_DEMO", "1");
        ASSERT_TRUE(DemoMask::isOn()) << "the mask was decided earlier in this test";
    }
    EXPECT_TRUE(DemoMask::isOn());
    // Forgetting makes the next use read the environment again, where the variable is now absent.
    DemoMask::forgetDecision();
    EXPECT_FALSE(DemoMask::isOn());
}

TEST(DemoMask, OnItShowsDemoNamesInTheInterfaceLanguageAndPositionedIds) {
    testing::ScopedEnvironment demo("LORVANE_DEMO", "1");
    ASSERT_TRUE(DemoMask::isOn()) << "the mask was decided earlier in this process";
    Localizer& localizer = Localizer::shared();

    localizer.setLanguage(InterfaceLanguage::english);
    // The name depends on position alone: 0, 1 and 2 give three fixed names whatever was stored,
    // and the chat is ignored.
    EXPECT_EQ(DemoMask::peer("Иван Петров", 42, 0), QStringLiteral("Anna Sokolova"));
    EXPECT_EQ(DemoMask::peer(std::nullopt, 42, 2), QStringLiteral("Olga Lebedeva"));
    localizer.setLanguage(InterfaceLanguage::russian);
    EXPECT_EQ(DemoMask::peer("Ivan Petrov", 42, 0), QStringLiteral("Анна Соколова"));
    EXPECT_EQ(DemoMask::peer("", 42, 1), QStringLiteral("Михаил Орлов"));

    // Position 3 gives "1000003": the position's digits follow "100000" as text, so even the
    // largest int64 builds without overflow.
    const int64_t huge = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t chat;
        int64_t position;
        QString peer;
        QString chatId;
    } ids[] = {
        {42, 3, "id 1000003", "1000003"},
        {-100123, 3, "id 1000003", "1000003"},
        {-100123, 2, "Ольга Лебедева", "1000002"},
        {42, huge, "id 100000" + QString::number(huge), "100000" + QString::number(huge)},
    };
    for (const auto& entry : ids) {
        SCOPED_TRACE(entry.position);
        EXPECT_EQ(DemoMask::peer("Stored", entry.chat, entry.position), entry.peer);
        EXPECT_EQ(DemoMask::chatIdText(entry.chat, entry.position), entry.chatId);
    }
    EXPECT_EQ(DemoMask::botUserName("my_real_bot"), QStringLiteral("grellow_notes_bot"));
}

TEST(DemoMask, OffItShowsWhatIsStored) {
    // "yes" is not exactly "1", so the mask is off.
    testing::ScopedEnvironment demo("LORVANE_DEMO", "yes");
    ASSERT_FALSE(DemoMask::isOn()) << "the mask was decided earlier in this process";
    // An empty stored name stays empty. Only an absent name becomes "id" plus the chat, keeping
    // any minus sign.
    const struct {
        std::optional<std::string> name;
        int64_t chat;
        QString peer;
        QString chatId;
    } cases[] = {
        {"Иван Петров", 42, "Иван Петров", "42"},
        {"", 42, "", "42"},
        {std::nullopt, 42, "id 42", "42"},
        {std::nullopt, -100123, "id -100123", "-100123"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.chat);
        EXPECT_EQ(DemoMask::peer(entry.name, entry.chat, 0), entry.peer);
        EXPECT_EQ(DemoMask::chatIdText(entry.chat, 0), entry.chatId);
    }
    EXPECT_EQ(DemoMask::botUserName("my_real_bot"), QStringLiteral("my_real_bot"));
}

}  // namespace
}  // namespace lorvane
